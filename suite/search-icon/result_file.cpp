#include "result_file.h"

#include "new_file.h"
#include "warn.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *resultFolder = "/usr/share/vek-tessavor/tmp";
constexpr const char *resultName = ".find_icon";

// Installed, the result folder is a link to a folder under /run, so it is
// opened through the path; what makes the work in it safe is the folder
// reached. Owned by root or by the caller, and sticky where anyone else may
// write: then nobody else can remove, replace or rename the caller's files
// in it. A folder someone else owns or can empty is refused, however it was
// reached.
int openResultFolder()
{
    const int fd = open(resultFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        warn(std::string("no folder ") + resultFolder + ": " + std::strerror(errno));
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || (st.st_uid != 0 && st.st_uid != geteuid())
        || ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))) {
        warn(std::string("refusing ") + resultFolder
            + ": not owned by root or by this user, or writable by others and not sticky");
        close(fd);
        return -1;
    }
    return fd;
}

}

// The answer goes to a new file of our own, renamed over the result: a link
// planted at the result path is replaced, never followed, and one that
// another user planted cannot be replaced at all.
int writeResult(const std::optional<std::string> &path)
{
    const int dirFd = openResultFolder();
    if (dirFd < 0)
        return 2;
    std::string name;
    const int fd = createNewFile(dirFd, std::string(resultName) + '.', name, 0644);
    int status = 2;
    int error = errno;
    if (fd >= 0) {
        const bool written = writeAll(fd, path ? *path + '\n' : std::string());
        // ext4 writes out a file renamed over another at once, which costs a
        // lookup several times its own work; so the old answer goes first
        // (unlinking never follows a link, and in the sticky folder fails
        // just where the rename would). Absent reads as not found.
        if (close(fd) == 0 && written) {
            unlinkat(dirFd, resultName, 0);
            if (renameat(dirFd, name.c_str(), dirFd, resultName) == 0)
                status = 0;
        }
        error = errno;
        if (status != 0)
            unlinkat(dirFd, name.c_str(), 0);
    }
    if (status != 0)
        warn(std::string("cannot replace ") + resultFolder + '/' + resultName + ": "
            + std::strerror(error));
    close(dirFd);
    return status;
}
