#pragma once

#include "registry.h"

#include <string>
#include <vector>

// /etc/vek-tessavor/blacklist.d: blacklist policy that a configuration manager
// delivers, *.list files of one desktop file name a line, with # comments and
// blank lines.
struct PolicyFile {
    std::string path;
    std::vector<std::string> entries;
};

struct Policy {
    static constexpr const char *path = "/etc/vek-tessavor/blacklist.d";

    // The files read, in the order of their names.
    std::vector<PolicyFile> files;
    // Files that were not read: not root's, writable by others, no regular
    // file, too large. What they asked for before stays asked for.
    std::vector<std::string> refused;
    // The folder itself was refused (or had too many files): no file of it counts.
    bool folderRefused = false;
    // Something was refused or a line left out: reapply then fails, after
    // doing all it can.
    bool complaints = false;
    // policyStamp() from before the folder was read.
    std::string stamp;

    // The files listing entry.
    std::vector<std::string> filesListing(const std::string &entry) const;
    // Whether the file at path was refused, so its earlier lines still hold.
    bool isRefused(const std::string &path) const;
};

// What a change of the folder changes: its files' names, inodes, sizes,
// modes, owners and times, and those of the folder and its parent. A file
// written while reapply ran shows as a new stamp after it.
std::string policyStamp();

// Reads the folder; a missing folder is an empty policy. Each refusal and each
// line that names no desktop file is reported on standard error when report
// is set.
Policy readPolicy(bool report);

// The registry that reapply writes: every block the registry holds and every
// entry a policy file lists, each with its reasons. A policy reason holds
// while its file lists the entry, or while its file or the folder is refused;
// the panel's and unknown reasons always hold. An entry left without a reason
// drops out, to be restored.
std::vector<RegistryRecord> unionWithPolicy(
    const std::vector<RegistryRecord> &records, const Policy &policy);
