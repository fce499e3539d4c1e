#include "result_file.h"

#include "new_file.h"
#include "warn.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr const char *resultFolder = "/usr/share/vek-tessavor/tmp";
constexpr const char *resultName = ".find_icon";

}

// The folder is writable by everyone and sticky. The answer goes to a new
// file of our own, renamed over the result: a link planted at the result path
// is replaced, never followed, and one that another user planted cannot be
// replaced at all.
int writeResult(const std::optional<std::string> &path)
{
    const int dirFd = open(resultFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) {
        warn(std::string("no folder ") + resultFolder);
        return 2;
    }
    std::string name;
    const int fd = createNewFile(dirFd, std::string(resultName) + '.', name);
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
