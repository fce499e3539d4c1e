// SPDX-License-Identifier: GPL-2.0-or-later
/* The execution guard's kernel side, a BPF LSM program: it refuses a process
 * in scope of a guarded file's rules the execution, the executable mapping
 * and the open of that file, and the execution or mapping of an unhashed
 * file of a guarded file's size where fanotify cannot see it; under audit
 * rules it lets them go on and tells. A lockdown member runs and maps only
 * files root alone can change on the machine's own file systems, and mounts
 * nothing in a user namespace but through the system's bwrap. Every
 * decision is a map lookup; the guard fills the maps and hears each refusal
 * on the ring buffer. Only the kernel structs read here are declared, each
 * relocated against the running kernel's BTF. The hooks' arguments and the
 * current task are typed pointers the verifier knows, so their fields are
 * read with plain loads: a bpf_probe_read_kernel() call for each costs the
 * hot path, every open, several times as much. */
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
#define OVERLAYFS_SUPER_MAGIC 0x794c7630
#define MS_REC 0x4000
#define MS_SILENT 0x8000
#define MS_PROPAGATION (0x20000 | 0x40000 | 0x80000 | 0x100000)
#define NGROUPS_MAX 65536

typedef struct {
    __u32 val;
} kuid_t;
typedef struct {
    __u32 val;
} kgid_t;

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
    /* The change time as 6.1 (i_ctime), 6.6 (__i_ctime) and 6.11 on (two
     * fields) keep it; the kernel has one of them. All in the one type
     * rather than a type for each: libbpf searches the kernel's whole BTF
     * once for each type a relocation starts from. */
    struct timespec64 i_ctime;
    struct timespec64 __i_ctime;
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

struct group_info {
    int ngroups;
    kgid_t gid[];
} __attribute__((preserve_access_index));

struct cred {
    kuid_t uid;
    kgid_t gid;
    kuid_t euid;
    kgid_t egid;
    struct user_namespace *user_ns;
    struct group_info *group_info;
} __attribute__((preserve_access_index));

struct mm_struct {
    struct file *exe_file;
} __attribute__((preserve_access_index));

struct task_struct {
    const struct cred *real_cred;
    struct mm_struct *mm;
} __attribute__((preserve_access_index));

struct path;

/* The hash maps are not preallocated: at boot, creating a preallocated map
 * of this size could take seconds while the rest of early boot ran. The
 * guard alone adds to them, from user space. */

/* The guarded files: value, the guarded file's index in the guard's
 * policy. */
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(map_flags, BPF_F_NO_PREALLOC);
    __uint(max_entries, GUARD_FILES);
    __type(key, struct guard_file_id);
    __type(value, __u32);
} guarded SEC(".maps");

/* Each guarded file's scopes, by its index. */
struct {
    __uint(type, BPF_MAP_TYPE_ARRAY);
    __uint(max_entries, GUARD_FILES);
    __type(key, __u32);
    __type(value, struct guard_scopes);
} files SEC(".maps");

/* The sizes of the guarded files that have a hash: value, the first of
 * that size and the scopes of them all. */
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(map_flags, BPF_F_NO_PREALLOC);
    __uint(max_entries, GUARD_FILES);
    __type(key, __u64);
    __type(value, struct guard_scopes);
} sizes SEC(".maps");

/* Files of a guarded size that the guard hashed: 0 for no copy, or the
 * index of the guarded file it copies plus one. Not an LRU map, which is
 * always preallocated: the guard empties it when full. */
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(map_flags, BPF_F_NO_PREALLOC);
    __uint(max_entries, 65536);
    __type(key, struct guard_file_key);
    __type(value, __u32);
} hashed SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_ARRAY);
    __uint(max_entries, GUARD_SCOPES);
    __type(key, __u32);
    __type(value, struct guard_scope);
} scopes SEC(".maps");

/* The uids and gids each scope lists. */
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(map_flags, BPF_F_NO_PREALLOC);
    __uint(max_entries, 65536);
    __type(key, struct guard_member);
    __type(value, __u8);
} members SEC(".maps");

/* The scopes of the lockdown, one entry. */
struct {
    __uint(type, BPF_MAP_TYPE_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, struct guard_scopes);
} lockdown SEC(".maps");

/* The programs a lockdown member may still mount with in a user namespace:
 * the system's bwrap, which flatpak runs. What it mounts there runs for a
 * member only if root's on the machine's own file systems. */
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(map_flags, BPF_F_NO_PREALLOC);
    __uint(max_entries, GUARD_MOUNTERS);
    __type(key, struct guard_file_id);
    __type(value, __u8);
} mounters SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_RINGBUF);
    __uint(max_entries, 256 * 1024);
} events SEC(".maps");

/* The ids a scope is judged by, from the task's own credentials. */
struct ids {
    __u32 uid;
    __u32 euid;
    __u32 gid;
    __u32 egid;
    __u64 groups; /* the group_info's address */
    __u32 ngroups;
    __u32 offset; /* of its gid array */
};

enum { NONE = 0, AUDIT = 1, REFUSE = 2 };

static __always_inline int listed(__u32 scope, __u32 kind, __u32 id)
{
    const struct guard_member member = { scope, kind, id };
    return bpf_map_lookup_elem(&members, &member) != 0;
}

struct group_walk {
    __u64 groups;
    __u32 offset;
    __u32 scope;
    int found;
};

static long group_step(__u32 i, void *data)
{
    struct group_walk *walk = data;
    __u32 gid = 0;
    if (bpf_probe_read_kernel(
            &gid, sizeof gid, (void *)(walk->groups + walk->offset + (__u64)i * 4)))
        return 1;
    if (listed(walk->scope, GUARD_GID, gid)) {
        walk->found = 1;
        return 1;
    }
    return 0;
}

/* Real, effective or supplementary: any group listed. Global, as is
 * scopes_verdict(), so that the verifier checks it once, not at each call. */
__noinline int in_group(__u32 scope, const struct ids *ids)
{
    if (!ids)
        return 0;
    if (listed(scope, GUARD_GID, ids->gid) || listed(scope, GUARD_GID, ids->egid))
        return 1;
    struct group_walk walk = { ids->groups, ids->offset, scope, 0 };
    if (ids->groups && ids->ngroups)
        bpf_loop(ids->ngroups, group_step, &walk, 0);
    return walk.found;
}

/* As the guard's inScope(): an "except" scope exempts a listed group, or
 * real and effective uids both listed, so a set-uid program cannot carry a
 * user out of it. */
static __always_inline int in_scope(__u32 id, const struct ids *ids)
{
    const struct guard_scope *scope = bpf_map_lookup_elem(&scopes, &id);
    if (!scope)
        return 0;
    switch (scope->kind) {
    case GUARD_EVERYONE:
        return 1;
    case GUARD_ONLY:
        return listed(id, GUARD_UID, ids->uid) || listed(id, GUARD_UID, ids->euid)
            || in_group(id, ids);
    case GUARD_EXCEPT:
        return !in_group(id, ids)
            && !(listed(id, GUARD_UID, ids->uid) && listed(id, GUARD_UID, ids->euid));
    }
    return 0;
}

struct scope_walk {
    struct guard_scopes list;
    struct ids ids;
    int verdict;
    __u32 which;
};

static long scope_step(__u32 i, void *data)
{
    struct scope_walk *walk = data;
    if (i >= GUARD_MAX_SCOPES)
        return 1;
    const __u32 id = walk->list.scope[i];
    if (!in_scope(id, &walk->ids))
        return 0;
    const struct guard_scope *scope = bpf_map_lookup_elem(&scopes, &id);
    if (scope && !scope->audit) {
        walk->verdict = REFUSE;
        walk->which = i;
        return 1;
    }
    walk->verdict = AUDIT;
    return 0;
}

/* Refused when an enforce scope holds, told when only audit ones do: the
 * verdict in the low byte, the refusing scope's place above it. */
__noinline int scopes_verdict(const struct guard_scopes *list, const struct ids *ids)
{
    if (!list || !ids)
        return NONE;
    struct scope_walk walk = {};
    walk.list = *list;
    walk.ids = *ids;
    const __u32 count = list->count < GUARD_MAX_SCOPES ? list->count : GUARD_MAX_SCOPES;
    bpf_loop(count, scope_step, &walk, 0);
    return walk.verdict | (int)(walk.which << 8);
}

static __always_inline int judge_scopes(
    const struct guard_scopes *list, const struct ids *ids, __u32 *which)
{
    const int r = scopes_verdict(list, ids);
    if (which)
        *which = (__u32)r >> 8;
    return r & 0xff;
}

/* The process's own credentials, not those a file system put on for a
 * moment (overlayfs opens its lower file as the mounter). Root (real and
 * effective uid 0) is never in scope. */
static __always_inline int ids_of_task(struct ids *ids)
{
    const struct cred *cred = bpf_get_current_task_btf()->real_cred;
    ids->uid = cred->uid.val;
    ids->euid = cred->euid.val;
    if (ids->uid == 0 && ids->euid == 0)
        return 0;
    ids->gid = cred->gid.val;
    ids->egid = cred->egid.val;
    struct group_info *groups = cred->group_info;
    ids->groups = (__u64)groups;
    ids->ngroups = groups ? groups->ngroups : 0;
    if (ids->ngroups > NGROUPS_MAX)
        ids->ngroups = NGROUPS_MAX;
    ids->offset = bpf_core_field_offset(struct group_info, gid);
    return 1;
}

static __always_inline int lockdown_member(const struct ids *ids, __u32 *which)
{
    const __u32 zero = 0;
    const struct guard_scopes *list = bpf_map_lookup_elem(&lockdown, &zero);
    if (!list || list->count == 0)
        return 0;
    return judge_scopes(list, ids, which) == REFUSE;
}

static __always_inline void change_time(const struct inode *inode, struct guard_file_key *key)
{
    if (bpf_core_field_exists(inode->i_ctime_sec)) {
        key->ctime_sec = inode->i_ctime_sec;
        key->ctime_nsec = inode->i_ctime_nsec;
    } else if (bpf_core_field_exists(inode->__i_ctime)) {
        key->ctime_sec = inode->__i_ctime.tv_sec;
        key->ctime_nsec = inode->__i_ctime.tv_nsec;
    } else {
        key->ctime_sec = inode->i_ctime.tv_sec;
        key->ctime_nsec = inode->i_ctime.tv_nsec;
    }
}

/* Tells the guard; a refusal is EPERM, an audit hit goes on. */
static __always_inline int tell(const struct ids *ids, __u32 kind, __u32 reason, __u32 index,
    const struct guard_file_key *key, int verdict)
{
    struct guard_event *e = bpf_ringbuf_reserve(&events, sizeof(*e), 0);
    if (e) {
        e->pid = bpf_get_current_pid_tgid() >> 32;
        e->uid = ids->uid;
        e->euid = ids->euid;
        e->gid = ids->gid;
        e->egid = ids->egid;
        e->kind = kind;
        e->reason = reason;
        e->index = index;
        e->key = *key;
        e->audit = verdict == AUDIT;
        e->ngroups = ids->ngroups;
        for (__u32 i = 0; i < GUARD_EVENT_GROUPS; i++) {
            if (i >= ids->ngroups)
                break;
            __u32 gid = 0;
            bpf_probe_read_kernel(
                &gid, sizeof gid, (void *)(ids->groups + ids->offset + (__u64)i * 4));
            e->groups[i] = gid;
        }
        bpf_ringbuf_submit(e, 0);
    }
    return verdict == REFUSE ? -EPERM : 0;
}

/* A file a lockdown member may run or map: root's, written by no one else,
 * on a file system of the machine's own (not one mounted in a user
 * namespace, not FUSE). A memfd is its maker's. check's lockdownMayRun()
 * says the same of what it can see. */
static __always_inline int trusted(struct inode *inode, __u16 mode)
{
    const struct super_block *sb = inode->i_sb;
    return inode->i_uid.val == 0 && !(mode & 022) && sb->s_user_ns->level == 0
        && sb->s_magic != FUSE_SUPER_MAGIC;
}

static __always_inline int judge(struct file *file, __u32 kind)
{
    if (!file)
        return 0;
    struct ids ids = {};
    if (!ids_of_task(&ids))
        return 0;
    struct inode *inode = file->f_inode;
    if (!inode)
        return 0;
    const __u16 mode = inode->i_mode;
    if ((mode & S_IFMT) != S_IFREG)
        return 0;
    /* An execution opens its file with __FMODE_EXEC in the flags. */
    if (kind == GUARD_OPEN && ((file->f_flags | file->f_mode) & FMODE_EXEC)) {
        /* An overlay's file: the overlay opens the real file below next,
         * with the same flags, and that open is judged as the real file
         * itself; the execution's own check still judges the overlay's. */
        if (inode->i_sb->s_magic == OVERLAYFS_SUPER_MAGIC)
            return 0;
        kind = GUARD_EXEC;
    }

    struct guard_file_key key = {};
    key.dev = inode->i_sb->s_dev;
    key.ino = inode->i_ino;
    __u32 which = 0;
    if (kind != GUARD_OPEN && !trusted(inode, mode) && lockdown_member(&ids, &which)) {
        key.size = inode->i_size;
        change_time(inode, &key);
        return tell(&ids, kind, GUARD_LOCKDOWN, which, &key, REFUSE);
    }
    const struct guard_file_id id = { key.dev, key.ino };
    __u32 *index = bpf_map_lookup_elem(&guarded, &id);
    if (index) {
        const __u32 i = *index;
        const struct guard_scopes *list = bpf_map_lookup_elem(&files, &i);
        const int verdict = list ? judge_scopes(list, &ids, 0) : NONE;
        return verdict == NONE ? 0 : tell(&ids, kind, GUARD_GUARDED, i, &key, verdict);
    }
    if (kind == GUARD_OPEN)
        return 0;

    /* fanotify sees, and hashes, the executions on the file systems of the
     * guard's own mount namespace; not those on a file system mounted in a
     * user namespace, on FUSE, or in a memfd (no name, no mark). */
    const struct super_block *sb = inode->i_sb;
    const int fuse = sb->s_magic == FUSE_SUPER_MAGIC;
    const int unmarked = fuse || sb->s_user_ns->level > 0 || inode->i_nlink == 0;
    /* No execution event comes of a mapping (the loader on a copy): a file
     * that a user could have made is judged here too. Before the size's
     * lookup, which most executions and mappings (a system library's) so
     * skip. */
    const int users = inode->i_uid.val != 0 || (mode & 022);
    if (!unmarked && (kind == GUARD_EXEC || !users))
        return 0;
    key.size = inode->i_size;
    const struct guard_scopes *same = bpf_map_lookup_elem(&sizes, &key.size);
    if (!same)
        return 0;
    const __u32 first = same->index;
    int verdict = judge_scopes(same, &ids, 0);
    if (verdict == NONE)
        return 0;
    change_time(inode, &key);
    /* A FUSE daemon can hand other bytes under the same change time. */
    const __u32 *copy = fuse ? 0 : bpf_map_lookup_elem(&hashed, &key);
    if (copy) {
        if (*copy == 0)
            return 0;
        const __u32 i = *copy - 1;
        const struct guard_scopes *list = bpf_map_lookup_elem(&files, &i);
        verdict = list ? judge_scopes(list, &ids, 0) : NONE;
        return verdict == NONE ? 0 : tell(&ids, kind, GUARD_COPY, i, &key, verdict);
    }
    return tell(&ids, kind, GUARD_SAME_SIZE, first, &key, verdict);
}

SEC("lsm/bprm_check_security")
int BPF_PROG(guard_exec, struct linux_binprm *bprm, int ret)
{
    if (ret)
        return ret;
    return judge(bprm->file, GUARD_EXEC);
}

SEC("lsm/mmap_file")
int BPF_PROG(guard_mmap, struct file *file, unsigned long reqprot, unsigned long prot,
    unsigned long flags, int ret)
{
    if (ret)
        return ret;
    /* Anonymous memory (a JIT's) has no file and stays open. */
    if (!(prot & PROT_EXEC))
        return 0;
    return judge(file, GUARD_MAP);
}

SEC("lsm/file_mprotect")
int BPF_PROG(
    guard_mprotect, struct vm_area_struct *vma, unsigned long reqprot, unsigned long prot, int ret)
{
    if (ret)
        return ret;
    if (!(prot & PROT_EXEC))
        return 0;
    return judge(vma->vm_file, GUARD_MAP);
}

/* The open of the guarded file itself, whatever path reached it: reading
 * or executing through an overlay opens the real file below, which comes
 * here too, so a guarded file is refused as itself there. The execution of
 * an overlay's file comes to bprm_check_security with the overlay's own
 * inode (Debian's 6.1 and 6.12 alike), which the size rule judges when the
 * file below is not guarded. */
SEC("lsm/file_open")
int BPF_PROG(guard_open, struct file *file, int ret)
{
    if (ret)
        return ret;
    return judge(file, GUARD_OPEN);
}

/* A lockdown member mounting from inside a user namespace, but for the
 * mounters (a process that its executable file names, which the member
 * could also ptrace: that reaches no more than the program itself does). */
static __always_inline int judge_mount(void)
{
    struct ids ids = {};
    if (!ids_of_task(&ids))
        return 0;
    const struct task_struct *task = bpf_get_current_task_btf();
    if (task->real_cred->user_ns->level == 0)
        return 0;
    __u32 which = 0;
    if (!lockdown_member(&ids, &which))
        return 0;
    const struct mm_struct *mm = task->mm;
    const struct file *exe = mm ? mm->exe_file : 0;
    struct inode *inode = exe ? exe->f_inode : 0;
    if (inode && trusted(inode, inode->i_mode)) {
        const struct guard_file_id id = { inode->i_sb->s_dev, inode->i_ino };
        if (bpf_map_lookup_elem(&mounters, &id))
            return 0;
    }
    const struct guard_file_key none = {};
    return tell(&ids, GUARD_MOUNT, GUARD_LOCKDOWN, which, &none, REFUSE);
}

SEC("lsm/sb_mount")
int BPF_PROG(guard_sb_mount, const char *dev_name, const struct path *path, const char *type,
    unsigned long flags, void *data, int ret)
{
    if (ret)
        return ret;
    /* A change of propagation alone mounts nothing (unshare -m makes one). */
    const unsigned long rest = flags & ~(unsigned long)(MS_REC | MS_SILENT);
    if ((rest & MS_PROPAGATION) && !(rest & ~(unsigned long)MS_PROPAGATION))
        return 0;
    return judge_mount();
}

/* Attaching a mount made with fsmount(2) or open_tree(2). */
SEC("lsm/move_mount")
int BPF_PROG(guard_move_mount, const struct path *from_path, const struct path *to_path, int ret)
{
    if (ret)
        return ret;
    return judge_mount();
}

char LICENSE[] SEC("license") = "GPL";
