#pragma once

#include "registry.h"

#include <string>
#include <vector>

// /var/lib/vek-tessavor: the change lock and the registry of blacklisted
// entries, which a package upgrade that replaces an entry is undone from.
class StateFolder {
public:
    static constexpr const char *path = "/var/lib/vek-tessavor";

    // Whether this user owns the folder, and so may change entries of its own
    // without pkexec.
    static bool ownedByCaller();

    // Opens the folder (root makes it), refusing one that anyone but its
    // owner, the caller, could change.
    StateFolder();
    ~StateFolder();
    StateFolder(const StateFolder &) = delete;
    StateFolder &operator=(const StateFolder &) = delete;

    // Takes the change lock, a file only its owner can open, waiting at most
    // lockWaitSeconds; held until the process ends.
    void lock();
    static constexpr int lockWaitSeconds = 10;

    // The registered desktop file names, in the registry's order.
    std::vector<std::string> registered() const;
    // The registry: each entry with the reasons it is blocked for.
    std::vector<RegistryRecord> records() const;
    // Adds the panel's reason to one entry, or takes the entry off the
    // registry with all its reasons; the registry is replaced as a whole.
    void setRegistered(const std::string &name, bool on);
    // Replaces the registry, unless it already holds exactly these records.
    void writeRecords(const std::vector<RegistryRecord> &records);

    // The registry as anyone may read it, without the lock (it is replaced
    // whole) and without making the folder: empty when there is none.
    static std::vector<RegistryRecord> readRecords();

private:
    void writeRegistry(const std::string &text);
    void removeStaleTemporaries() const;

    int dirFd = -1;
    int lockFd = -1;
};
