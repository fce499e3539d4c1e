#pragma once

#include "entry_file.h"

#include <functional>
#include <string>
#include <vector>

// A file that a dpkg package owns (a desktop entry, a D-Bus service file) is
// blocked through a dpkg diversion of this package's: the package's file
// moves to a folder of the suite's, the blocked file takes its place, and an
// upgrade of the owner writes its new file to the diverted place, never over
// the block. Removing the diversion puts the package's file back, byte for
// byte, so dpkg --verify and debsums find every package's files as shipped.
// A file no package owns (an administrator's own) is changed in place.

// Where the package's files of blocked entries and service files live while
// diverted, by the folder they come from.
namespace diverted {
constexpr const char *root = "/var/lib/vek-tessavor/diverted";
constexpr const char *applications = "/var/lib/vek-tessavor/diverted/applications";
constexpr const char *services = "/var/lib/vek-tessavor/diverted/dbus-1-services";
}

// What the change did.
enum class DivertResult {
    // Neither owned by a package nor diverted: the caller changes it in place.
    InPlace,
    // The blocked file is in place of the diverted one, or the package's file
    // is back.
    Done,
    // The owning package was removed: the block and its diversion are gone,
    // and so is the file.
    Gone,
};

// How a file is blocked and unblocked (markEntry and unmarkEntry, or the
// same for a service file).
struct Blocking {
    std::function<std::string(const std::string &)> mark;
    std::function<std::string(const std::string &)> unmark;
};

// Blocks (block) or restores the file name of folder through a diversion to
// divertedFolder when a package owns it or it is diverted already; with
// the change lock held. name must be one the caller validated as a file
// directly in folder. Only root's run changes diversions: a plain user's
// direct change (its own folders) is always in place, and so is everything
// on a machine without dpkg.
DivertResult changeThroughDiversion(const Folder &folder, const char *divertedFolder,
    const std::string &name, bool block, const Blocking &blocking);

// The same for a desktop entry, and for a service file of the entry
// entryName.
DivertResult changeEntryThroughDiversion(const Folder &apps, const std::string &name, bool block);
DivertResult changeServiceThroughDiversion(
    const Folder &services, const std::string &name, bool block, const std::string &entryName);

// Asks dpkg once which of paths a package owns, for a run that blocks many
// (reapply); changeThroughDiversion then knows it for each without asking
// again. Paths that dpkg diverts need no answer and are left out. Nothing
// when not root or without dpkg; should dpkg-query fail, each is asked on
// its own later, as without this.
void learnOwners(const std::vector<std::string> &paths);

// Waits a bounded time for dpkg's locks (a package run holds them from start
// to end) and holds them until the process ends, so no upgrade writes to
// the diverted files while add or delete changes them. Nothing on a machine
// without dpkg.
void holdDpkgLock();
constexpr int dpkgLockWaitSeconds = 10;
