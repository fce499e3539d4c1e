#include "folder_listing.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

bool found(const QByteArray &path)
{
    struct stat info { };
    return stat(path.constData(), &info) == 0;
}

bool caseFolded(int fd)
{
    int flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0)
        return (flags & FS_CASEFOLD_FL) != 0;
    // A file system without the flags has no folders that fold case.
    return errno != ENOTTY && errno != EOPNOTSUPP && errno != EINVAL;
}

char turned(char c)
{
    if (c >= 'a' && c <= 'z')
        return char(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z')
        return char(c - 'A' + 'a');
    return c;
}

}

bool isPlainLocalFileSystem(unsigned long type)
{
    switch (type) {
    case EXT4_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
    case SQUASHFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case EROFS_SUPER_MAGIC_V1:
        return true;
    default:
        return false;
    }
}

FolderListing::FolderListing(const QByteArray &folder)
    : path(folder)
{
    // Whatever stops stat() at the folder itself stops it for every name
    // beneath: a missing part, a part that is no folder, a folder it may not
    // search, a loop of links.
    struct stat through { };
    if (stat((path + "/.").constData(), &through) != 0) {
        if (errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == ELOOP)
            from = Source::Nothing;
        return;
    }
    // A folder it may search but not read is asked name by name.
    const int fd = open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat listed { };
    struct statfs fs { };
    // The folder listed is the one that stat() passes through, on a file
    // system that matches names byte for byte.
    if (fstat(fd, &listed) != 0 || listed.st_dev != through.st_dev
        || listed.st_ino != through.st_ino || fstatfs(fd, &fs) != 0
        || !isPlainLocalFileSystem(static_cast<unsigned long>(fs.f_type)) || caseFolded(fd)) {
        close(fd);
        return;
    }
    if (list(fd) && !foldsCase()) {
        from = Source::Listing;
        return;
    }
    present.clear();
    followed.clear();
}

// Takes the descriptor; whether every entry was read.
bool FolderListing::list(int fd)
{
    DIR *dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return false;
    }
    bool complete = false;
    for (;;) {
        errno = 0;
        const struct dirent *entry = readdir(dir);
        if (!entry) {
            complete = errno == 0;
            break;
        }
        const QByteArray name(entry->d_name);
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN)
            followed.insert(name);
        else
            present.insert(name);
    }
    closedir(dir);
    return complete;
}

// A listed name with its ASCII letters turned to the other case, which the
// listing does not hold, found all the same: the folder matches names
// without regard to case (XFS's ASCII-ci mode, for one).
bool FolderListing::foldsCase() const
{
    for (const QByteArray &name : present) {
        QByteArray other = name;
        for (char &c : other)
            c = turned(c);
        if (other == name || present.contains(other) || followed.contains(other))
            continue;
        return found(path + '/' + other);
    }
    return false;
}

bool FolderListing::exists(const QByteArray &name) const
{
    switch (from) {
    case Source::Nothing:
        return false;
    case Source::Listing:
        if (present.contains(name))
            return true;
        if (!followed.contains(name))
            return false;
        break;
    case Source::Stat:
        break;
    }
    return found(path + '/' + name);
}
