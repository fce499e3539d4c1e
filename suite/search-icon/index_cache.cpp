/*
 * Keeps one index file in a private cache folder. The constructor opens the folder and maps any
 * existing file; store() then works relative to that same descriptor, so both act on the folder
 * that was checked. A failure leaves the object without a folder or without an image, never half
 * set up.
 */
#include "index_cache.h"

#include "new_file.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *indexFile = "icons.index";

// mkdir -p for the folders above the cache folder.
bool makeParents(const std::string &path)
{
    // The search starts at 1 to skip the leading slash: /home/u/.cache makes /home, /home/u and
    // then, once find() returns npos, the whole path.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

int openCacheFolder()
{
    std::string base;
    const char *xdg = std::getenv("XDG_CACHE_HOME");
    const char *home = std::getenv("HOME");
    if (xdg && xdg[0] == '/')
        base = xdg;
    else if (home && home[0])
        base = std::string(home) + "/.cache";
    else
        return -1;
    const std::string path = base + "/vek-tessavor";
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        if (!makeParents(base) || (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST))
            return -1;
        fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    struct stat st;
    // Owner and mode are read from the open descriptor, so they describe the folder actually held.
    // One of the user's own with another mode is set to 0700 rather than refused.
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_uid != geteuid()
        || ((st.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0)) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

}

IndexCache::IndexCache()
    : m_dirFd(openCacheFolder())
{
    if (m_dirFd < 0)
        return;
    const int fd = openat(m_dirFd, indexFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_size > 0) {
        void *map = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (map != MAP_FAILED) {
            m_map = map;
            m_mapSize = size_t(st.st_size);
            m_image = std::string_view(static_cast<const char *>(map), m_mapSize);
        }
    }
    // The mapping stays valid after the descriptor is closed. It also keeps showing the old file
    // after store() renames a new one over it, so image() does not change.
    close(fd);
}

IndexCache::~IndexCache()
{
    if (m_map)
        munmap(m_map, m_mapSize);
    if (m_dirFd >= 0)
        close(m_dirFd);
}

bool IndexCache::store(const std::string &image)
{
    if (m_dirFd < 0)
        return false;
    std::string name;
    const int fd = createNewFile(m_dirFd, std::string(indexFile) + ".new.", name, 0644);
    if (fd < 0)
        return false;
    // No fsync: a cache lost in a crash is built again.
    const bool written = writeAll(fd, image);
    // close() comes first because it can still report a write error, and a file that failed must
    // not replace the good index.
    if (close(fd) == 0 && written && renameat(m_dirFd, name.c_str(), m_dirFd, indexFile) == 0)
        return true;
    unlinkat(m_dirFd, name.c_str(), 0);
    return false;
}
