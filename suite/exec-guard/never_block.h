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

    // The files named by the rules that a copy check can meet: shells and
    // the Essential packages' files, of those only the ones of a size in
    // sizes once they are known from kept lists.
    void addFiles(
        std::unordered_set<FileId, FileIdHash> &ids, const std::unordered_set<off_t> &sizes) const;

private:
    void readEssential();
    void takeEssential(const EssentialCache::Files &files);
    void takeKept(const EssentialCache::Files &files);
    std::string essentialPackageOf(const std::string &path, const FileId &id) const;

    std::unordered_map<FileId, std::string, FileIdHash> shells;
    std::unordered_map<FileId, std::string, FileIdHash> essential; // file -> package
    // From kept lists, instead of essential: the files each looked at again
    // only when an entry's program or a guarded file's size points at it,
    // which spares a start thousands of lookups on a cold disk. Indexes in
    // essentialFiles.
    bool fromKept = false;
    std::unordered_multimap<FileId, size_t, FileIdHash> keptById;
    std::unordered_multimap<std::string, size_t> keptByName;
    std::unordered_map<off_t, std::vector<size_t>> keptBySize;
    std::string essentialPackages; // dpkg-query's lines of them
    EssentialCache::Files essentialFiles; // as listed, to keep
    bool essentialComplete = false; // every package's files listed
    std::string keptStamp; // the status file's stamp the kept lists carry
};
