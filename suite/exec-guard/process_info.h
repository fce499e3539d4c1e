#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

// What the guard learns of the process behind an event, from /proc.
struct ProcessIds {
    bool known = false;
    uid_t realUid = 0;
    uid_t effectiveUid = 0;
    pid_t parent = 0;
    gid_t realGid = 0;
    gid_t effectiveGid = 0;
    // The supplementary groups (Groups:).
    std::vector<gid_t> groups;
    // Root alone runs everything as before; a process with either uid not 0
    // is held to the blacklist.
    bool root() const
    {
        return known && realUid == 0 && effectiveUid == 0;
    }
};

// From /proc/PID/status: a small read of procfs, which no disk can stall.
ProcessIds processIds(pid_t pid);

// /proc/PID/cmdline with its words joined by spaces, cut at limit bytes;
// the process name in brackets when it has none (a kernel thread).
std::string commandLine(pid_t pid, size_t limit = 256);

// The start time in /proc/PID/stat (field 22, clock ticks since boot), -1
// where the line has none. The name before it may hold spaces and ')'.
long long startTicks(const std::string &statLine);
// How long ago this process began (its fork), in milliseconds of the boot
// clock, at the clock's tick granularity; -1 if /proc does not say.
long long millisecondsSinceStart();

// Where descriptor fd of this process leads.
std::string pathOfDescriptor(int fd);
