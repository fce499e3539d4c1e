/*
 * Opens a file once and does every check and read on that one descriptor, so the file that was
 * checked is the file that is read, even if its name is replaced meanwhile. Only a return of Read
 * makes the text usable.
 */
#include "bounded_read.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

bool trustedOwner(const struct stat &st)
{
    return (st.st_uid == 0 || st.st_uid == geteuid()) && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

ReadResult readTrusted(
    int dirFd, const char *name, size_t limit, std::string &text, std::string &why)
{
    text.clear();
    const int fd = openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Only ENOENT is Missing; other open errors, such as a denied permission, are Refused so
        // that callers do not mistake them for absence.
        if (errno == ENOENT)
            return ReadResult::Missing;
        why = errno == ELOOP ? "a symbolic link" : strerror(errno);
        return ReadResult::Refused;
    }
    struct stat st;
    if (fstat(fd, &st) != 0)
        why = strerror(errno);
    else if (!S_ISREG(st.st_mode))
        why = "not a regular file";
    else if (st.st_uid != 0 && st.st_uid != geteuid())
        why = "not owned by root";
    else if (st.st_mode & (S_IWGRP | S_IWOTH))
        why = "others than its owner can write it";
    else if (size_t(st.st_size) > limit)
        why = "larger than " + std::to_string(limit / 1024) + " KiB";
    else
        why.clear();
    // The reason doubles as the verdict, hence the clear above: a reason left by an earlier call
    // would refuse a good file.
    if (!why.empty()) {
        close(fd);
        return ReadResult::Refused;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = strerror(errno);
            close(fd);
            return ReadResult::Refused;
        }
        if (n == 0)
            break;
        text.append(buffer, size_t(n));
        // Checked again because the file can grow after fstat.
        if (text.size() > limit) {
            why = "larger than " + std::to_string(limit / 1024) + " KiB";
            close(fd);
            return ReadResult::Refused;
        }
    }
    close(fd);
    return ReadResult::Read;
}
