// SPDX-License-Identifier: GPL-2.0-or-later
/* The execution guard's kernel side, a BPF LSM program: it refuses a process
 * that is not root the execution, the executable mapping and the open of the
 * guarded files, and the execution or mapping of an unhashed file of a
 * guarded file's size where fanotify cannot see it. Every decision is a map
 * lookup; the guard fills the maps and hears each refusal on the ring
 * buffer. Only the kernel structs read here are declared, each relocated
 * against the running kernel's BTF. */
#include <linux/bpf.h>
#include <linux/types.h>

#include <bpf/bpf_core_read.h>
#include <bpf/bpf_helpers.h>
#include <bpf/bpf_tracing.h>

#include "exec_guard_shared.h"

#define EPERM 1
#define PROT_EXEC 0x4
#define S_IFMT 00170000
#define S_IFREG 0100000
#define FMODE_EXEC 0x20
#define FUSE_SUPER_MAGIC 0x65735546

typedef struct {
    __u32 val;
} kuid_t;

struct timespec64 {
    __s64 tv_sec;
    long tv_nsec;
} __attribute__((preserve_access_index));

struct user_namespace {
    int level;
} __attribute__((preserve_access_index));

struct super_block {
    __u32 s_dev;
    unsigned long s_magic;
    struct user_namespace *s_user_ns;
} __attribute__((preserve_access_index));

struct inode {
    __u16 i_mode;
    kuid_t i_uid;
    unsigned int i_nlink;
    long long i_size;
    unsigned long i_ino;
    struct super_block *i_sb;
} __attribute__((preserve_access_index));

/* The change time as 6.1 (i_ctime), 6.6 (__i_ctime) and 6.11 on (two
 * fields) keep it. */
struct inode___timespec {
    struct timespec64 i_ctime;
} __attribute__((preserve_access_index));
struct inode___hidden {
    struct timespec64 __i_ctime;
} __attribute__((preserve_access_index));
struct inode___split {
    __s64 i_ctime_sec;
    __u32 i_ctime_nsec;
} __attribute__((preserve_access_index));

struct file {
    struct inode *f_inode;
    unsigned int f_flags;
    unsigned int f_mode;
} __attribute__((preserve_access_index));

struct linux_binprm {
    struct file *file;
} __attribute__((preserve_access_index));

struct vm_area_struct {
    struct file *vm_file;
} __attribute__((preserve_access_index));

struct cred {
    kuid_t uid;
    kuid_t euid;
} __attribute__((preserve_access_index));

struct task_struct {
    const struct cred *real_cred;
} __attribute__((preserve_access_index));

/* The maps are not preallocated: at boot, creating a preallocated map of
 * this size could take seconds while the rest of early boot ran. The guard
 * alone adds to them, from user space. */

/* The guarded files: value, the guarded file's index in the guard's
 * policy. */
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(map_flags, BPF_F_NO_PREALLOC);
    __uint(max_entries, 16384);
    __type(key, struct guard_file_id);
    __type(value, __u32);
} guarded SEC(".maps");

/* The sizes of the guarded files that have a hash: value, the first of
 * that size. */
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(map_flags, BPF_F_NO_PREALLOC);
    __uint(max_entries, 16384);
    __type(key, __u64);
    __type(value, __u32);
} sizes SEC(".maps");

/* Files of a guarded size that the guard hashed and found no copy. Not an
 * LRU map, which is always preallocated: the guard empties it when full. */
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(map_flags, BPF_F_NO_PREALLOC);
    __uint(max_entries, 65536);
    __type(key, struct guard_file_key);
    __type(value, __u8);
} allowed SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_RINGBUF);
    __uint(max_entries, 256 * 1024);
} events SEC(".maps");

static __always_inline void change_time(struct inode *inode, struct guard_file_key *key)
{
    if (bpf_core_field_exists(((struct inode___split *)inode)->i_ctime_sec)) {
        key->ctime_sec = BPF_CORE_READ((struct inode___split *)inode, i_ctime_sec);
        key->ctime_nsec = BPF_CORE_READ((struct inode___split *)inode, i_ctime_nsec);
    } else if (bpf_core_field_exists(((struct inode___hidden *)inode)->__i_ctime)) {
        key->ctime_sec = BPF_CORE_READ((struct inode___hidden *)inode, __i_ctime.tv_sec);
        key->ctime_nsec = BPF_CORE_READ((struct inode___hidden *)inode, __i_ctime.tv_nsec);
    } else {
        key->ctime_sec = BPF_CORE_READ((struct inode___timespec *)inode, i_ctime.tv_sec);
        key->ctime_nsec = BPF_CORE_READ((struct inode___timespec *)inode, i_ctime.tv_nsec);
    }
}

static __always_inline int refuse(__u32 uid, __u32 euid, __u32 kind, __u32 reason, __u32 index,
    const struct guard_file_key *key)
{
    struct guard_event *e = bpf_ringbuf_reserve(&events, sizeof(*e), 0);
    if (e) {
        e->pid = bpf_get_current_pid_tgid() >> 32;
        e->uid = uid;
        e->euid = euid;
        e->kind = kind;
        e->reason = reason;
        e->index = index;
        e->key = *key;
        bpf_ringbuf_submit(e, 0);
    }
    return -EPERM;
}

static __always_inline int judge(struct file *file, __u32 kind)
{
    if (!file)
        return 0;
    struct task_struct *task = (struct task_struct *)bpf_get_current_task();
    /* The process's own credentials, not those a file system put on for a
     * moment (overlayfs opens its lower file as the mounter). */
    const __u32 uid = BPF_CORE_READ(task, real_cred, uid.val);
    const __u32 euid = BPF_CORE_READ(task, real_cred, euid.val);
    if (uid == 0 && euid == 0)
        return 0;
    struct inode *inode = BPF_CORE_READ(file, f_inode);
    if (!inode)
        return 0;
    const __u16 mode = BPF_CORE_READ(inode, i_mode);
    if ((mode & S_IFMT) != S_IFREG)
        return 0;
    /* An execution opens its file with __FMODE_EXEC in the flags. */
    if (kind == GUARD_OPEN && ((BPF_CORE_READ(file, f_flags) | BPF_CORE_READ(file, f_mode)) & FMODE_EXEC))
        kind = GUARD_EXEC;

    struct guard_file_key key = {};
    key.dev = BPF_CORE_READ(inode, i_sb, s_dev);
    key.ino = BPF_CORE_READ(inode, i_ino);
    const struct guard_file_id id = { key.dev, key.ino };
    __u32 *index = bpf_map_lookup_elem(&guarded, &id);
    if (index)
        return refuse(uid, euid, kind, GUARD_GUARDED, *index, &key);
    if (kind == GUARD_OPEN)
        return 0;

    key.size = BPF_CORE_READ(inode, i_size);
    index = bpf_map_lookup_elem(&sizes, &key.size);
    if (!index)
        return 0;
    /* fanotify sees, and hashes, the executions on the file systems of the
     * guard's own mount namespace; not those on a file system mounted in a
     * user namespace, on FUSE, or in a memfd (no name, no mark). */
    struct super_block *sb = BPF_CORE_READ(inode, i_sb);
    const int fuse = BPF_CORE_READ(sb, s_magic) == FUSE_SUPER_MAGIC;
    const int unmarked
        = fuse || BPF_CORE_READ(sb, s_user_ns, level) > 0 || BPF_CORE_READ(inode, i_nlink) == 0;
    /* No execution event comes of a mapping (the loader on a copy): a file
     * that a user could have made is judged here too. */
    const int users = BPF_CORE_READ(inode, i_uid.val) != 0 || (mode & 022);
    if (!unmarked && (kind == GUARD_EXEC || !users))
        return 0;
    change_time(inode, &key);
    /* A FUSE daemon can hand other bytes under the same change time. */
    if (!fuse && bpf_map_lookup_elem(&allowed, &key))
        return 0;
    return refuse(uid, euid, kind, GUARD_SAME_SIZE, *index, &key);
}

SEC("lsm/bprm_check_security")
int BPF_PROG(guard_exec, struct linux_binprm *bprm, int ret)
{
    if (ret)
        return ret;
    return judge(BPF_CORE_READ(bprm, file), GUARD_EXEC);
}

SEC("lsm/mmap_file")
int BPF_PROG(guard_mmap, struct file *file, unsigned long reqprot, unsigned long prot,
    unsigned long flags, int ret)
{
    if (ret)
        return ret;
    if (!(prot & PROT_EXEC))
        return 0;
    return judge(file, GUARD_MAP);
}

SEC("lsm/file_mprotect")
int BPF_PROG(guard_mprotect, struct vm_area_struct *vma, unsigned long reqprot,
    unsigned long prot, int ret)
{
    if (ret)
        return ret;
    if (!(prot & PROT_EXEC))
        return 0;
    return judge(BPF_CORE_READ(vma, vm_file), GUARD_MAP);
}

/* The open of the guarded file itself, whatever path reached it: reading
 * through an overlay opens the real file below, which comes here too. The
 * execution of an overlay's file comes to bprm_check_security with the
 * overlay's own inode (Debian's 6.1 and 6.12 alike), which the size rule
 * judges. */
SEC("lsm/file_open")
int BPF_PROG(guard_open, struct file *file, int ret)
{
    if (ret)
        return ret;
    return judge(file, GUARD_OPEN);
}

char LICENSE[] SEC("license") = "GPL";
