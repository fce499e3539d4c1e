#pragma once

#include <string>

#include <sys/types.h>

// One refused execution or open, or one audit rules would have refused, as
// the log, the journal and the session agent see it.
struct Denial {
    pid_t pid = 0;
    uid_t uid = 0; // the real uid, the user the process runs for
    // The parent's command, read while the refused process still waits: a
    // shell that ends at once takes it along.
    std::string parentCommand;
    bool open = false; // an open for reading, not an execution
    bool mapping = false; // an executable mapping (the loader on a file)
    // Refused for a guarded file's size before its hash was known, and
    // never reached for one (a process that let go of it at once).
    bool unhashed = false;
    std::string program; // the file the process tried
    std::string guarded; // the guarded file it is, or a copy of
    std::string entry; // the registered entry that guards it
    // Only audit rules hold: let through, recorded as what would have been
    // refused, and no agent told.
    bool audit = false;
    // A lockdown member's execution or mapping of a file root alone cannot
    // change, or its mount in a user namespace: no entry, no agent told.
    bool lockdown = false;
    bool mount = false;
    std::string mode; // "enforce", "audit" or "lockdown"
    std::string source; // "panel", or the policy file that set the rule
    int line = 0; // the entry's line in that file
};
