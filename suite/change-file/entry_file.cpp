#include "entry_file.h"

#include "new_file.h"
#include "warn.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace {

// Shared by replaceEntry(), which names temporaries with it, and isTemporaryName(), which finds
// them again; the two must agree.
const std::string tempMark = ".tessavor-";

std::string folderPath(const Folder &folder, const std::string &name)
{
    return std::string(folder.where()) + '/' + name;
}

// Whether found is the file that was read, unchanged since (not the ctime:
// the swap itself sets it).
bool isFileRead(const struct stat &found, const EntryContent &read)
{
    // The file read is still open, so its inode number cannot pass to a new file: equal device and
    // inode mean the same file. Size and modification time then reveal one that was rewritten in
    // place.
    struct stat now;
    return fstat(read.file.get(), &now) == 0 && found.st_dev == now.st_dev
        && found.st_ino == now.st_ino && now.st_size == read.status.st_size
        && now.st_mtim.tv_sec == read.status.st_mtim.tv_sec
        && now.st_mtim.tv_nsec == read.status.st_mtim.tv_nsec;
}

// Ours, or the old script's: ".NAME.tessavor-" and a random tail.
bool isTemporaryName(const std::string &name)
{
    // The last mark counts, since an entry's own name may contain one.
    // ".a.desktop.tessavor-Ab12Cd" matches with the tail "Ab12Cd"; a tail of five characters would
    // not.
    const size_t at = name.rfind(tempMark);
    if (name[0] != '.' || at == std::string::npos || at == 0)
        return false;
    const std::string tail = name.substr(at + tempMark.size());
    if (tail.size() < 6)
        return false;
    for (char c : tail) {
        if (!isalnum(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

// Undoes a swap that took out a file written after the read: the file the
// last swap put in must come out of the next one, else a newer one took its
// place meanwhile and goes back in instead. Each round needs another
// writer's rename in a window of microseconds, so few rounds are ever run.
void putBack(const Folder &folder, const std::string &tmpName, const std::string &name, ino_t ours)
{
    const int dir = folder.fd();
    // Say our file A is in place and the newer B is under the temporary name. The swap brings out
    // A, as expected, so A is deleted and B stays. If C had replaced A, C comes out instead; the
    // next round expects B, puts C back and deletes B.
    ino_t expected = ours;
    for (int round = 0; round < 16; ++round) {
        struct stat putting;
        struct stat out;
        if (fstatat(dir, tmpName.c_str(), &putting, AT_SYMLINK_NOFOLLOW) != 0
            || renameat2(dir, tmpName.c_str(), dir, name.c_str(), RENAME_EXCHANGE) != 0
            || fstatat(dir, tmpName.c_str(), &out, AT_SYMLINK_NOFOLLOW) != 0)
            break;
        if (out.st_ino == expected) {
            unlinkat(dir, tmpName.c_str(), 0);
            fsync(dir);
            return;
        }
        expected = putting.st_ino;
    }
    // A failed call ends here as well as the last round. The temporary stays, since it may be the
    // only copy of somebody's version.
    fail("cannot put back " + folderPath(folder, name) + ", which keeps being replaced; "
        + folderPath(folder, tmpName) + " holds the other version");
}

}

Fd::~Fd()
{
    if (fd >= 0)
        close(fd);
}

Folder::Folder(const char *where, bool mayBeMissing)
    : folder(where)
    , dirFd(open(where, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))
{
    // dirFd stays negative here and the folder's status is not read, so a caller that allows a
    // missing folder has to test for it.
    if (dirFd < 0 && mayBeMissing && errno == ENOENT)
        return;
    if (dirFd < 0 || fstat(dirFd, &dirStat) != 0)
        fail(std::string("cannot open ") + where + ": " + strerror(errno));
}

Folder::~Folder()
{
    if (dirFd >= 0)
        close(dirFd);
}

void Folder::requireOwnedByCaller() const
{
    if (dirStat.st_uid != geteuid() || (dirStat.st_mode & (S_IWGRP | S_IWOTH)))
        fail(std::string("refusing to change entries: ") + folder
            + " can be changed by others than its owner root (it must be owned by root and "
              "writable by no one else)");
}

void Folder::removeStaleTemporaries() const
{
    removeLeftovers(dirFd, isTemporaryName);
}

std::string entryNameOf(std::string_view path)
{
    const std::string_view folder = AppsFolder::path;
    const std::string shown(path);
    // The slash is part of the comparison, so a sibling folder whose name merely starts with this
    // one's is refused.
    if (path.substr(0, folder.size() + 1) != std::string(folder) + '/')
        fail("not an entry in " + std::string(folder) + ": " + shown, rejected);
    const std::string name(path.substr(folder.size() + 1));
    // Only a single path component may remain: a slash or ".." would lead the later lookups out of
    // the folder.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        fail("not directly in " + std::string(folder) + ": " + shown, rejected);
    if (name.find('\n') != std::string::npos)
        fail("a name with a newline is no desktop entry: " + shown, rejected);
    // The size test keeps the subtraction from wrapping around. No dot is asked for, so the bare
    // name "desktop" passes.
    if (name.size() < 7 || name.compare(name.size() - 7, 7, "desktop") != 0)
        fail("name does not end in \"desktop\": " + shown, rejected);
    return name;
}

struct stat statEntry(const Folder &apps, const std::string &name)
{
    struct stat st;
    // Without AT_SYMLINK_NOFOLLOW a link would be judged by its target, and the test for links
    // below could not succeed.
    if (fstatat(apps.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            fail("no such entry: " + folderPath(apps, name), rejected);
        fail("cannot look at " + folderPath(apps, name) + ": " + strerror(errno), rejected);
    }
    if (S_ISLNK(st.st_mode))
        fail("refusing a symbolic link: " + folderPath(apps, name), rejected);
    if (!S_ISREG(st.st_mode))
        fail("not a regular file: " + folderPath(apps, name), rejected);
    return st;
}

EntryContent readEntry(const Folder &folder, const std::string &name)
{
    Fd fd(openat(folder.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ELOOP)
            fail("refusing a symbolic link: " + folderPath(folder, name), rejected);
        if (errno == ENOENT)
            fail("no such entry: " + folderPath(folder, name), rejected);
        fail("cannot read " + folderPath(folder, name) + ": " + strerror(errno));
    }
    EntryContent entry;
    if (fstat(fd.get(), &entry.status) != 0)
        fail("cannot look at " + folderPath(folder, name) + ": " + strerror(errno));
    if (!S_ISREG(entry.status.st_mode))
        fail("not a regular file: " + folderPath(folder, name), rejected);
    const auto tooLarge = [&] {
        fail(folderPath(folder, name)
                + " is larger than 1 MiB, far more than a desktop entry; "
                  "refusing to rewrite it",
            rejected);
    };
    if (size_t(entry.status.st_size) > maxEntrySize)
        tooLarge();
    // Read in pieces, not into a buffer of the largest size: zeroing a
    // mebibyte for each of reapply's reads of a few hundred bytes cost it
    // some 50 ms an entry under the VM test's emulator.
    entry.text.reserve(size_t(entry.status.st_size));
    char buffer[16384];
    for (;;) {
        const ssize_t n = read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail("cannot read " + folderPath(folder, name) + ": " + strerror(errno));
        if (n == 0)
            break;
        entry.text.append(buffer, size_t(n));
        if (entry.text.size() > maxEntrySize)
            tooLarge();
    }
    if (entry.text.find('\0') != std::string::npos)
        fail("holds NUL bytes, not a desktop entry: " + folderPath(folder, name), rejected);
    entry.file = std::move(fd);
    return entry;
}

bool replaceEntry(const Folder &folder, const std::string &name, const EntryContent &read,
    const std::string &text)
{
    const int dir = folder.fd();
    std::string tmpName;
    // Made in the entry's own folder, because a rename cannot cross file systems, and closed to
    // other users until the entry's owner and mode are applied.
    const Fd tmp(createNewFile(dir, "." + name + tempMark, tmpName, 0600));
    if (tmp.get() < 0)
        fail("cannot create a temporary file in " + std::string(folder.where()) + ": "
            + strerror(errno));
    const auto failRemoving = [&](const std::string &what) {
        // Taken first, since unlinkat() may overwrite errno.
        const std::string reason = strerror(errno);
        unlinkat(dir, tmpName.c_str(), 0);
        fail(what + ": " + reason);
    };
    const struct stat &st = read.status;
    if (!writeAll(tmp.get(), text))
        failRemoving("cannot write the temporary file");
    // Owner before mode: a change of owner can clear the set-user-ID and set-group-ID bits, which
    // fchmod() then sets again.
    if ((st.st_uid != geteuid() || st.st_gid != getegid())
        && fchown(tmp.get(), st.st_uid, st.st_gid) != 0)
        failRemoving("cannot give the temporary file the entry's owner");
    if (fchmod(tmp.get(), st.st_mode & 07777) != 0)
        failRemoving("cannot give the temporary file the entry's mode");
    // Flushed before it takes the entry's name, so that a crash does not leave that name on a file
    // whose data never reached the disk.
    if (fsync(tmp.get()) != 0)
        failRemoving("cannot flush the temporary file");
    struct stat ours;
    if (fstat(tmp.get(), &ours) != 0)
        failRemoving("cannot look at the temporary file");

    struct stat before;
    if (fstatat(dir, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0
        || !isFileRead(before, read)) {
        // Nothing but the temporary has to be undone at this point; the entry is untouched.
        unlinkat(dir, tmpName.c_str(), 0);
        return false;
    }
    // Swapped rather than renamed over: the file that comes out must still be
    // the one that was read, else someone (a package upgrade) replaced the
    // entry in between and the swap is undone.
    if (renameat2(dir, tmpName.c_str(), dir, name.c_str(), RENAME_EXCHANGE) == 0) {
        // The temporary name now stands for the file taken out of the entry's place.
        struct stat out;
        if (fstatat(dir, tmpName.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0
            && isFileRead(out, read)) {
            unlinkat(dir, tmpName.c_str(), 0);
            // Flushes the folder, so that the change of names lasts too.
            fsync(dir);
            return true;
        }
        putBack(folder, tmpName, name, ours.st_ino);
        return false;
    }
    // These two errors mean that the kernel or the file system lacks the exchange; others are
    // final.
    if (errno != EINVAL && errno != ENOSYS)
        failRemoving("cannot replace " + folderPath(folder, name));
    // A file system without the swap: only the look just before guards it.
    if (renameat(dir, tmpName.c_str(), dir, name.c_str()) != 0)
        failRemoving("cannot replace " + folderPath(folder, name));
    fsync(dir);
    return true;
}
