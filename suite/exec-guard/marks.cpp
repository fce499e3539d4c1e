/*
 * Keeps two kinds of marks in one fanotify group: file system marks for executions on local
 * mounts, and inode marks for opens and executions of the guarded files. markFileSystems picks the
 * mounts out of mountinfo and marks each device not marked before. markFiles compares the wanted
 * paths with the files held so far and changes only the difference, unless told to flush. Files
 * are told apart by device and inode, not by path.
 */
#include "marks.h"

#include "guard_log.h"
#include "small_file.h"

#include <cerrno>
#include <sstream>

#include <fcntl.h>
#include <sys/fanotify.h>
#include <unistd.h>

namespace {

// mountinfo writes blanks and backslashes in paths as octal escapes.
std::string unescapeMountPath(const std::string &field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // "\040" is octal for 32, a blank: the three digits are taken together and i moves past
        // them. A backslash without three octal digits after it is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string oct = field.substr(i + 1, 3);
            if (oct.size() == 3 && oct.find_first_not_of("01234567") == std::string::npos) {
                out += static_cast<char>(std::stoi(oct, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

}

Marks::Marks(int fanotifyFd)
    : fanFd(fanotifyFd)
{
}

// Closes the held files only; the fanotify descriptor stays with the caller.
Marks::~Marks()
{
    for (const auto &f : files)
        ::close(f.second);
}

bool Marks::localType(const std::string &type)
{
    static const char *const types[] = { "ext2", "ext3", "ext4", "xfs", "btrfs", "f2fs", "jfs",
        "reiserfs", "nilfs2", "bcachefs", "tmpfs", "ramfs", "vfat", "exfat", "ntfs3", "overlay" };
    for (const char *t : types) {
        if (type == t)
            return true;
    }
    return false;
}

std::vector<std::string> Marks::localMounts(const std::string &mountinfo)
{
    std::vector<std::string> out;
    std::istringstream in(mountinfo);
    std::string line;
    while (std::getline(in, line)) {
        // id parent major:minor root mountpoint options [optional...] - type source super
        std::istringstream fields(line);
        std::vector<std::string> f;
        std::string word;
        while (fields >> word)
            f.push_back(word);
        // The optional fields vary in number, so the type is found from the lone dash. In "30 1
        // 8:2 / /home rw shared:5 - ext4 /dev/sda2 rw", counted from 0, the mount point is field
        // 4, the dash 7 and the type 8.
        size_t dash = 0;
        while (dash < f.size() && f[dash] != "-")
            ++dash;
        if (f.size() < 5 || dash + 1 >= f.size())
            continue;
        const std::string point = unescapeMountPath(f[4]);
        // /proc and /sys hold no programs, whatever is mounted below them.
        if (point.rfind("/proc", 0) == 0 || point.rfind("/sys", 0) == 0)
            continue;
        if (localType(f[dash + 1]))
            out.push_back(point);
    }
    return out;
}

int Marks::markFileSystems()
{
    std::string mountinfo;
    if (!readSmallFile("/proc/self/mountinfo", 16 << 20, mountinfo))
        return errno;
    int failure = 0;
    for (const std::string &point : localMounts(mountinfo)) {
        struct stat st { };
        // One mark covers the whole file system, so a second mount of the same device needs none.
        if (::stat(point.c_str(), &st) != 0 || marked.count(st.st_dev))
            continue;
        if (::fanotify_mark(fanFd, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, FAN_OPEN_EXEC_PERM, AT_FDCWD,
                point.c_str())
            == 0)
            marked.insert(st.st_dev);
        else if ((failure = errno) != EINVAL)
            guardLog("cannot watch executions on " + point + ": " + errnoText());
    }
    // One marked file system is enough for success; otherwise the last error is returned.
    return marked.empty() ? failure : 0;
}

// fanotify_mark takes no O_PATH descriptor, but its /proc/self/fd link leads
// to that very file, whatever was renamed over its name since.
bool Marks::mark(unsigned int how, int fd)
{
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    return ::fanotify_mark(fanFd, how, FAN_OPEN_PERM | FAN_OPEN_EXEC_PERM, AT_FDCWD, link.c_str())
        == 0;
}

void Marks::markFiles(const std::vector<std::string> &paths, bool flush)
{
    // This flush leaves the file system marks in place. With files emptied, each path below is
    // marked anew.
    if (flush) {
        ::fanotify_mark(fanFd, FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr);
        for (const auto &f : files)
            ::close(f.second);
        files.clear();
    }
    // Becomes the new set; what is still in files after the loop is no longer wanted.
    std::unordered_map<FileId, int, FileIdHash> next;
    for (const std::string &path : paths) {
        const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
        struct stat st { };
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            if (fd >= 0)
                ::close(fd);
            continue;
        }
        const FileId id = fileIdOf(st);
        if (next.count(id)) {
            ::close(fd);
            continue;
        }
        const auto old = files.find(id);
        // Marked already: the older descriptor moves to next and must leave files, or the last
        // loop would unmark and close it.
        if (old != files.end()) {
            ::close(fd);
            next.emplace(id, old->second);
            files.erase(old);
            continue;
        }
        if (!mark(FAN_MARK_ADD, fd))
            guardLog("cannot watch opens of " + path + ": " + errnoText());
        // The open descriptor keeps the inode in being, so its number cannot pass to another file
        // while it serves as the key.
        next.emplace(id, fd);
    }
    for (const auto &gone : files) {
        mark(FAN_MARK_REMOVE, gone.second);
        ::close(gone.second);
    }
    files.swap(next);
}
