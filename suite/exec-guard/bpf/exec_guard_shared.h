/* The kernel program's maps and events, as both sides see them. */
#pragma once

#include <linux/types.h>

/* A file as the kernel names it: the superblock's device (the kernel's own
 * encoding, major << 20 | minor) and the inode number. */
struct guard_file_id {
    __u64 dev;
    __u64 ino;
};

/* A file with what tells one content of it from the next: a write changes
 * the change time, which no user can set back. */
struct guard_file_key {
    __u64 dev;
    __u64 ino;
    __u64 size;
    __s64 ctime_sec;
    __u64 ctime_nsec;
};

enum guard_kind {
    GUARD_EXEC = 1, /* an execution */
    GUARD_OPEN = 2, /* an open that is no execution */
    GUARD_MAP = 3, /* an executable mapping (mmap, mprotect) */
    GUARD_MOUNT = 4, /* a mount in a user namespace */
};

enum guard_reason {
    GUARD_GUARDED = 1, /* the guarded file itself */
    GUARD_SAME_SIZE = 2, /* a guarded file's size, not hashed yet */
    GUARD_COPY = 3, /* a file hashed and found a copy */
    GUARD_LOCKDOWN = 4, /* a lockdown member's file or mount */
};

/* Scopes a guarded file, a size or the lockdown has at most; the guard
 * leaves a file with more to fanotify. */
#define GUARD_MAX_SCOPES 16
/* Scopes in all, deduplicated. */
#define GUARD_SCOPES 1024
#define GUARD_FILES 16384
/* Programs a lockdown member may mount with. */
#define GUARD_MOUNTERS 16
/* Supplementary groups an event carries; the guard reads the rest from
 * /proc while the process is there. */
#define GUARD_EVENT_GROUPS 32

/* For whom a scope holds, as the policy's rules say. */
enum guard_scope_kind {
    GUARD_EVERYONE = 0, /* everyone but root */
    GUARD_ONLY = 1, /* the listed uids, and members of the listed groups */
    GUARD_EXCEPT = 2, /* everyone but root and the listed ones */
};

struct guard_scope {
    __u32 kind;
    __u32 audit; /* let through and told, not refused */
};

/* A scope's listed uid or gid: present or not. */
enum guard_member_kind { GUARD_UID = 1, GUARD_GID = 2 };
struct guard_member {
    __u32 scope;
    __u32 kind;
    __u32 id;
};

/* The scopes of one guarded file, of the files of one size, or of the
 * lockdown; index is the guarded file (for a size, the first of it). */
struct guard_scopes {
    __u32 index;
    __u32 count;
    __u32 scope[GUARD_MAX_SCOPES];
};

struct guard_event {
    __u32 pid;
    __u32 uid;
    __u32 euid;
    __u32 kind;
    __u32 reason;
    __u32 index; /* the guarded file it is, or the first of its size */
    struct guard_file_key key;
    __u32 audit; /* only audit scopes held: it went on */
    __u32 gid;
    __u32 egid;
    __u32 ngroups;
    __u32 groups[GUARD_EVENT_GROUPS];
};
