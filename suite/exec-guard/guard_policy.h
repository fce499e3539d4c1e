#pragma once

#include "file_digest.h"
#include "file_id.h"
#include "never_block.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// What the guard blocks: the files that the registered entries start, with
// their chunk digests to know a copy by, and a line of status for each.
struct GuardedFile {
    std::string path;
    std::string entry; // the first registered entry that starts it
    FileKey key;
    // Every chunk's digest; empty when the file could not be read in time,
    // so only the file itself is guarded, not copies of it.
    std::vector<file_digest::Digest> digests;
};

struct StatusLine {
    std::string entry;
    std::string state; // "guarded" or "not guarded"
    std::string detail;
};

struct Policy {
    std::vector<GuardedFile> files;
    std::unordered_map<FileId, size_t, FileIdHash> byId;
    std::unordered_map<off_t, std::vector<size_t>> bySize; // files with digests
    // Files never refused, though a copy of a guarded one: a shell, a file of
    // an Essential package, a program another entry starts.
    std::unordered_set<FileId, FileIdHash> exempt;
    std::vector<StatusLine> status;
    // Folders whose changes can change the policy.
    std::vector<std::string> watchFolders;
    unsigned long generation = 0;
};

class PolicyBuilder {
public:
    static constexpr const char *registryFile = "/var/lib/vek-tessavor/blacklist";
    static constexpr const char *entryFolder = "/usr/share/applications";

    std::shared_ptr<Policy> build();

private:
    const std::vector<file_digest::Digest> *digestsOf(const std::string &path, const FileKey &key);

    NeverBlock never;
    std::unordered_map<FileKey, std::vector<file_digest::Digest>, FileKeyHash> digestCache;
    std::unordered_map<FileKey, bool, FileKeyHash> digestUsed;
    unsigned long generation = 0;
};

// The guard's status for change-file status: written beside the target and
// renamed over it. Its first line names the engine that holds ("bpf" with the
// kernel program, "fanotify" without), with an empty entry field that older
// readers skip.
bool writeStatus(const Policy &policy, const std::string &engine);
constexpr const char *guardRunFolder = "/run/vek-tessavor/guard";
constexpr const char *statusFile = "/run/vek-tessavor/guard/status";
