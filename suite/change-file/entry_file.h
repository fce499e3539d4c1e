#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <sys/stat.h>

// A folder of files the change program rewrites (desktop entries, D-Bus
// service files), opened once; every step afterwards works on its
// descriptor, so a name is never looked up through a swapped folder.
class Folder {
public:
    // Fails when the folder cannot be opened; with mayBeMissing, a folder
    // that does not exist gives one that exists() says is not there.
    explicit Folder(const char *where, bool mayBeMissing = false);
    ~Folder();
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;

    bool exists() const
    {
        return dirFd >= 0;
    }
    int fd() const
    {
        return dirFd;
    }
    const struct stat &status() const
    {
        return dirStat;
    }
    const char *where() const
    {
        return folder;
    }

    // Fails unless the caller alone can change the folder's names: root's run
    // must not follow names that someone else can swap.
    void requireOwnedByCaller() const;

    // Hidden temporary files left by a run that was killed; called under the
    // change lock, when no other run writes any.
    void removeStaleTemporaries() const;

private:
    const char *folder;
    int dirFd = -1;
    struct stat dirStat { };
};

// The folder of desktop entries.
class AppsFolder : public Folder {
public:
    static constexpr const char *path = "/usr/share/applications";

    AppsFolder()
        : Folder(path)
    {
    }
};

// The entry's name from a path directly in the folder: a bare file name
// ending in "desktop". Fails with rejected for anything else.
std::string entryNameOf(std::string_view path);

// fstatat without following a link; fails with rejected unless the name is a
// regular file.
struct stat statEntry(const Folder &apps, const std::string &name);

// An open descriptor, closed with its owner.
class Fd {
public:
    explicit Fd(int fd = -1)
        : fd(fd)
    {
    }
    ~Fd();
    Fd(Fd &&other) noexcept
        : fd(other.fd)
    {
        other.fd = -1;
    }
    Fd &operator=(Fd &&other) noexcept
    {
        std::swap(fd, other.fd);
        return *this;
    }
    int get() const
    {
        return fd;
    }

private:
    int fd;
};

// The entry as read, and the file it was read from, kept open: its inode
// cannot be reused for another file while the rewrite is compared with it.
struct EntryContent {
    std::string text;
    struct stat status;
    Fd file;
};

// An entry or a service file is a few kB; anything far larger is refused
// rather than rewritten with the lock held.
constexpr size_t maxEntrySize = 1024 * 1024;

// Opens the name once (no link, no FIFO wait) and reads it with a bound;
// refuses NUL bytes and entries over maxEntrySize.
EntryContent readEntry(const Folder &folder, const std::string &name);

// Writes text to a new hidden file beside the entry with the entry's owner
// and mode, syncs it and puts it in the entry's place. Returns false, with
// the entry as it was, when the entry is no longer the file that was read.
bool replaceEntry(const Folder &folder, const std::string &name, const EntryContent &read,
    const std::string &text);
