/*
 * Keeps a text copy of the Essential packages' file lists on disk and reads it back, so a restart
 * can skip the listing. A stamp made from the stat data of dpkg's status file goes in as the first
 * line and comes back in the stamp field, for a caller to compare with a fresh one. Saving and
 * loading share one line format, so a change to either needs the same change in the other.
 */
#include "essential_cache.h"

#include <cstdio>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *dpkgStatus = "/var/lib/dpkg/status";
// The unit's CacheDirectory=, which systemd makes.
constexpr const char *cachePath = "/var/cache/vek-tessavor/essential";
constexpr size_t cacheLimit = 32 << 20;

}

std::string EssentialCache::statusStamp()
{
    // dpkg replaces the status file by a rename for every change it makes.
    struct stat st { };
    if (::stat(dpkgStatus, &st) != 0)
        return {};
    // A replaced file gets a new inode and a change in place moves the size or the times, so
    // either gives another stamp.
    std::ostringstream out;
    out << st.st_dev << ':' << st.st_ino << ':' << st.st_size << ':' << st.st_mtim.tv_sec << '.'
        << st.st_mtim.tv_nsec << ':' << st.st_ctim.tv_sec << '.' << st.st_ctim.tv_nsec;
    return out.str();
}

bool EssentialCache::load()
{
    // A load that fails halfway leaves these partly filled, so they count only when load returns
    // true.
    stamp.clear();
    packages.clear();
    files.clear();
    // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOFOLLOW refuses a symbolic link.
    const int fd = ::open(cachePath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st { };
    std::string text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 && !(st.st_mode & 022)
        && static_cast<size_t>(st.st_size) <= cacheLimit) {
        text.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        // A read that came short leaves only the bytes that arrived, not a tail of zeros.
        text.resize(done);
    }
    ::close(fd);
    // The stamp, the package lines, an empty line, then package TAB path,
    // and TAB device TAB inode TAB size when it was looked at.
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, stamp) || stamp.empty())
        return false;
    bool ended = false;
    while (std::getline(in, line)) {
        if (line.empty()) {
            ended = true;
            break;
        }
        packages += line + '\n';
    }
    while (ended && std::getline(in, line)) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos)
            return false;
        File file { line.substr(0, tab), line.substr(tab + 1), {}, -1 };
        std::istringstream fields(file.path);
        std::string path;
        unsigned long long dev = 0, ino = 0;
        long long size = -1;
        // The path differs from the whole rest only when a tab was there: "/bin/a", 5, 77, 900
        // gives device 5, inode 77, size 900. Without three good numbers the rest stays the path
        // and the size -1.
        if (std::getline(fields, path, '\t') && path != file.path && fields >> dev >> ino >> size
            && size >= 0) {
            file.path = path;
            file.id = { static_cast<dev_t>(dev), static_cast<ino_t>(ino) };
            file.size = static_cast<off_t>(size);
        }
        files.push_back(std::move(file));
    }
    return ended && !packages.empty();
}

void EssentialCache::save(
    const std::string &stampThen, const std::string &packageLines, const Files &listed)
{
    std::string text = stampThen + '\n' + packageLines + '\n';
    for (const auto &file : listed) {
        // A newline would split the record in two, so such a path is left out.
        if (file.path.find('\n') != std::string::npos)
            continue;
        text += file.package + '\t' + file.path;
        if (file.size >= 0 && file.path.find('\t') == std::string::npos)
            text += '\t' + std::to_string(file.id.dev) + '\t' + std::to_string(file.id.ino) + '\t'
                + std::to_string(file.size);
        text += '\n';
    }
    const std::string target = cachePath;
    const std::string temporary = target + ".new";
    ::unlink(temporary.c_str());
    // O_EXCL fails on an existing name, hence the unlink of a leftover just before.
    const int fd
        = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    // The rename comes only after a complete write, so a failure leaves the earlier cache in
    // place.
    const bool ok = ::close(fd) == 0 && done == text.size();
    if (!ok || ::rename(temporary.c_str(), target.c_str()) != 0)
        ::unlink(temporary.c_str());
}
