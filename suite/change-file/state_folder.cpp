/*
 * Keeps the registry of blocked entries in one folder and guards changes to it with a file lock.
 * The constructor opens and checks the folder, and an object's later file operations go through
 * that descriptor, so they stay in the folder that was checked. A change reads the records, alters
 * them and replaces the registry file by a rename; the lock has to be taken before that reading,
 * or two runs could overwrite each other's changes. readRecords takes no lock and sees either the
 * old or the new registry whole.
 */
#include "state_folder.h"

#include "bounded_read.h"
#include "new_file.h"
#include "warn.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char lockName[] = "lock";
const char registryName[] = "blacklist";
constexpr size_t maxRegistrySize = 4 * 1024 * 1024;

std::string inFolder(const char *name)
{
    return std::string(StateFolder::path) + '/' + name;
}

std::vector<RegistryRecord> readRegistryIn(int dirFd)
{
    std::string text;
    std::string why;
    // A missing registry is an empty one, but a refused one ends in a failure: taking it as empty
    // would let the next write drop the records in it.
    switch (readTrusted(dirFd, registryName, maxRegistrySize, text, why)) {
    case ReadResult::Missing:
        return {};
    case ReadResult::Refused:
        fail("refusing the registry " + inFolder(registryName) + ": " + why);
    case ReadResult::Read:
        break;
    }
    return parseRegistry(text);
}

bool onlyOwnerWrites(const struct stat &st)
{
    return st.st_uid == geteuid() && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

}

bool StateFolder::ownedByCaller()
{
    struct stat st;
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && onlyOwnerWrites(st);
}

StateFolder::StateFolder()
{
    if (geteuid() == 0 && mkdir(path, 0755) != 0 && errno != EEXIST)
        fail(std::string("cannot make ") + path + ": " + strerror(errno));
    dirFd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (dirFd < 0 || fstat(dirFd, &st) != 0)
        fail(std::string("cannot open ") + path + ": " + strerror(errno));
    if (!onlyOwnerWrites(st))
        fail(std::string("refusing ") + path + ": others than its owner could change it");
}

StateFolder::~StateFolder()
{
    if (lockFd >= 0)
        close(lockFd);
    close(dirFd);
}

void StateFolder::lock()
{
    // O_NOFOLLOW refuses a link in place of the lock file, and O_NONBLOCK keeps the open from
    // waiting on a special file.
    lockFd = openat(dirFd, lockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat st;
    if (lockFd < 0 || fstat(lockFd, &st) != 0)
        fail("cannot open the change lock " + inFolder(lockName) + ": " + strerror(errno));
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid())
        fail("refusing the change lock " + inFolder(lockName) + ": not a file of its own");
    // Another user who could open the file could take the flock and hold up changes, so its mode
    // is forced to 0600.
    if ((st.st_mode & 07777) != 0600 && fchmod(lockFd, 0600) != 0)
        fail("cannot make the change lock private: " + std::string(strerror(errno)));

    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (flock(lockFd, LOCK_EX | LOCK_NB) == 0) {
            // Only the lock holder may clear these: without the lock, the temporary file of a
            // writer still at work could be removed.
            removeStaleTemporaries();
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            fail("cannot take the change lock: " + std::string(strerror(errno)));
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Whole seconds are compared, so the wait can end up to a second early: from 10.9 to 12.0
        // counts as 2.
        if (now.tv_sec - start.tv_sec >= lockWaitSeconds)
            fail("another change has held the change lock " + inFolder(lockName) + " for "
                + std::to_string(lockWaitSeconds) + " s; nothing was changed, try again later");
        const timespec pause { 0, 20 * 1000 * 1000 };
        nanosleep(&pause, nullptr);
    }
}

// A registry write killed before its rename leaves its file behind.
void StateFolder::removeStaleTemporaries() const
{
    const std::string prefix = std::string(".") + registryName + ".tmp-";
    removeLeftovers(dirFd,
        [&prefix](const std::string &name) { return name.compare(0, prefix.size(), prefix) == 0; });
}

std::vector<std::string> StateFolder::registered() const
{
    std::vector<std::string> names;
    for (const RegistryRecord &record : records())
        names.push_back(record.entry);
    return names;
}

std::vector<RegistryRecord> StateFolder::records() const
{
    return readRegistryIn(dirFd);
}

std::vector<RegistryRecord> StateFolder::readRecords()
{
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return {};
        fail(std::string("cannot open ") + path + ": " + strerror(errno));
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !trustedOwner(st)) {
        close(fd);
        fail(std::string("refusing ") + path + ": others than root can change it");
    }
    try {
        std::vector<RegistryRecord> records = readRegistryIn(fd);
        close(fd);
        return records;
    } catch (...) {
        close(fd);
        throw;
    }
}

// Switching on puts the panel's reason in front of the others; switching off drops the whole
// record with all its reasons. Repeating a call changes nothing.
void StateFolder::setRegistered(const std::string &name, bool on)
{
    std::vector<RegistryRecord> all = records();
    auto found = std::find_if(all.begin(), all.end(),
        [&name](const RegistryRecord &record) { return record.entry == name; });
    if (on && found == all.end())
        all.push_back(RegistryRecord { name, { std::string(registryPanelReason) } });
    else if (on
        && std::find(found->reasons.begin(), found->reasons.end(), registryPanelReason)
            == found->reasons.end())
        found->reasons.insert(found->reasons.begin(), std::string(registryPanelReason));
    else if (!on && found != all.end())
        all.erase(found);
    writeRecords(all);
}

void StateFolder::writeRecords(const std::vector<RegistryRecord> &records)
{
    const std::string text = formatRegistry(records);
    // Compares the formatted texts, so an unchanged registry is not rewritten.
    if (text != formatRegistry(this->records()))
        writeRegistry(text);
}

void StateFolder::writeRegistry(const std::string &text)
{
    std::string tmpName;
    const int fd = createNewFile(dirFd, std::string(".") + registryName + ".tmp-", tmpName, 0600);
    if (fd < 0)
        fail("cannot write the registry: " + std::string(strerror(errno)));
    // The data is synced before the rename, so a crash leaves the old or the new registry, not a
    // partial one. The mode opens to readers only once the text is complete.
    const bool written = writeAll(fd, text) && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
    const int error = errno;
    close(fd);
    if (!written || renameat(dirFd, tmpName.c_str(), dirFd, registryName) != 0) {
        // close may change errno, so a failed write uses the value saved before it; a failed
        // rename has set errno afresh.
        const std::string reason = strerror(written ? errno : error);
        unlinkat(dirFd, tmpName.c_str(), 0);
        fail("cannot write the registry " + inFolder(registryName) + ": " + reason);
    }
    fsync(dirFd);
}
