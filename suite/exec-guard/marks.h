#pragma once

#include "file_id.h"

#include <set>
#include <string>
#include <unordered_map>
#include <vector>

// Which file systems and files the guard's fanotify group watches.
class Marks {
public:
    explicit Marks(int fanotifyFd);
    ~Marks();

    // Every local file system mounted in the guard's mount namespace gets a
    // file system mark for executions; one seen already is left as it is.
    // The error when none is marked (EINVAL: a kernel without execution
    // permission events), else 0.
    int markFileSystems();

    // Each guarded file also gets a mark for opens: the dynamic loader and an
    // interpreter read a program or script rather than execute it.
    // flush first drops every inode mark, the ignore marks too, when the
    // guarded files changed.
    void markFiles(const std::vector<std::string> &paths, bool flush);

    // The file system types the guard counts as local: where a user can put
    // a copy, or a program lies.
    static bool localType(const std::string &type);
    // The mount points of local file systems in /proc/self/mountinfo.
    static std::vector<std::string> localMounts(const std::string &mountinfo);

private:
    bool mark(unsigned int how, int fd);

    const int fanFd;
    std::set<dev_t> marked;
    std::unordered_map<FileId, int, FileIdHash> files; // O_PATH descriptors
};
