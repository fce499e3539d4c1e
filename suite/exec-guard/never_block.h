#pragma once

#include "essential_cache.h"
#include "file_id.h"

#include <string>
#include <unordered_map>
#include <unordered_set>

// Files the guard never blocks, whatever entry names them: blocking a shared
// launcher blocks everything behind it. Read when the guard recomputes, never
// on the decision path.
class NeverBlock {
public:
    // Reads /etc/shells and, when the installed Essential packages or their
    // versions changed since the last time, their files (dpkg-query).
    void refresh();

    // Why the program at path (links followed) is never blocked, or empty.
    // An interpreter is not among these: its script may be guarded instead.
    std::string reason(const std::string &path, const FileId &id) const;

    // Every file named by the rules: shells and the Essential packages' files.
    void addFiles(std::unordered_set<FileId, FileIdHash> &ids) const;

private:
    void readEssential();
    void takeEssential(const EssentialCache::Files &files);

    std::unordered_map<FileId, std::string, FileIdHash> shells;
    std::unordered_map<FileId, std::string, FileIdHash> essential; // file -> package
    std::string essentialPackages; // dpkg-query's lines of them
    EssentialCache::Files essentialFiles; // as listed, to keep
    bool essentialComplete = false; // every package's files listed
    std::string keptStamp; // the status file's stamp the kept lists carry
};
