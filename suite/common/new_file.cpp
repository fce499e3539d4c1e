/*
 * Creates, fills and clears up files in a folder held open as a descriptor, so creation and
 * removal stay in that folder even if its path is renamed meanwhile.
 */
#include "new_file.h"

#include <cerrno>
#include <cstdint>

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

int createNewFile(int dirFd, const std::string &prefix, std::string &name, mode_t mode)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        uint64_t random = 0;
        if (getrandom(&random, sizeof random, 0) != sizeof random)
            return -1;
        static const char digits[] = "0123456789abcdef";
        name = prefix;
        // Sixteen digits of four bits each use up the 64 random bits.
        for (int i = 0; i < 16; ++i, random >>= 4)
            name += digits[random & 15];
        const int fd = openat(
            dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        // Only a name already taken is worth another try with new random digits.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

void removeLeftovers(int dirFd, const std::function<bool(const std::string &)> &isLeftover)
{
    // fdopendir takes its descriptor over and closedir closes it, so the caller's dirFd can't be
    // handed in. A fresh open also has a read position of its own.
    const int listFd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = listFd < 0 ? nullptr : fdopendir(listFd);
    if (!dir) {
        if (listFd >= 0)
            close(listFd);
        return;
    }
    while (const dirent *item = readdir(dir)) {
        const std::string name = item->d_name;
        struct stat st;
        if (!isLeftover(name) || fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
            continue;
        unlinkat(dirFd, name.c_str(), 0);
    }
    closedir(dir);
}

bool writeAll(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes counts as failure, or the loop could spin without progress.
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}
