#pragma once

#include "file_id.h"

#include <string>
#include <vector>

// The Essential packages' files as the guard last read them, kept in its
// cache folder across restarts and reboots: listing them costs one
// dpkg-query a package, seconds on a slow machine, and the guard refuses
// nothing until it has its policy. A start reuses them while dpkg's status
// file is the same file, or its Essential packages and versions are the same.
class EssentialCache {
public:
    // Each listed file, with what it was when last looked at (size -1: not
    // known), so a start looks again only at the files that can matter.
    struct File {
        std::string package;
        std::string path;
        FileId id;
        off_t size = -1;
    };
    using Files = std::vector<File>;

    // What identifies dpkg's status file now; empty when it cannot be read.
    static std::string statusStamp();

    // Reads the kept lists; false when there are none or the file is not
    // root's alone.
    bool load();
    static void save(const std::string &stamp, const std::string &packages, const Files &files);

    std::string stamp; // statusStamp() when the packages were listed
    std::string packages; // the Essential packages' dpkg-query lines
    Files files;
};
