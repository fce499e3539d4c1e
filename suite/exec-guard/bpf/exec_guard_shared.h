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
};

enum guard_reason {
    GUARD_GUARDED = 1, /* the guarded file itself */
    GUARD_SAME_SIZE = 2, /* a guarded file's size, not hashed yet */
};

struct guard_event {
    __u32 pid;
    __u32 uid;
    __u32 euid;
    __u32 kind;
    __u32 reason;
    __u32 index; /* the guarded file it is, or the first of its size */
    struct guard_file_key key;
};
