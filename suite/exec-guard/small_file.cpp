/*
 * Reads a file block by block and fails, rather than cutting it short, when it is not regular,
 * cannot be read or outgrows limit; after a failure text may hold the part read so far.
 */
#include "small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool readSmallFile(const std::string &path, size_t limit, std::string &text)
{
    text.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat st { };
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0)
                break;
            // Counts the bytes read, not st_size, so a file growing meanwhile is held to limit
            // too.
            if (text.size() + static_cast<size_t>(n) > limit) {
                ok = false;
                break;
            }
            text.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return ok;
}
