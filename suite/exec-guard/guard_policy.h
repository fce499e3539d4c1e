#pragma once

#include "file_digest.h"
#include "file_id.h"
#include "never_block.h"
#include "policy_folder.h"
#include "scope_rules.h"

#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// What the guard blocks: the files that the registered entries start, with
// their chunk digests to know a copy by, and a line of status for each.
struct GuardedFile {
    std::string path;
    std::string entry; // the first registered entry that starts it
    // Indexes in Policy::rules of the rules of every entry that starts it.
    std::vector<size_t> rules;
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
    std::vector<GuardRule> rules;
    // The scopes in lockdown (entry empty, line the mode line); only the
    // kernel program holds them.
    std::vector<GuardRule> lockdown;
    // The programs a lockdown member may mount with in a user namespace:
    // the system's bwrap, which flatpak runs, while root alone can change it.
    std::vector<FileId> mounters;
    std::unordered_map<FileId, size_t, FileIdHash> byId;
    std::unordered_map<off_t, std::vector<size_t>> bySize; // files with digests
    // Files never refused, though a copy of a guarded one: a shell, a file of
    // an Essential package, a program another entry starts.
    std::unordered_set<FileId, FileIdHash> exempt;
    std::vector<StatusLine> status;
    // Every user and group name of the policy as it answered, and a line
    // for each place of one that did not ("FILE:LINE: no user NAME ...").
    std::vector<NameAnswer> names;
    std::vector<std::string> unresolved;
    // Folders whose changes can change the policy.
    std::vector<std::string> watchFolders;
    unsigned long generation = 0;
};

class PolicyBuilder {
public:
    static constexpr const char *registryFile = "/var/lib/vek-tessavor/blacklist";
    static constexpr const char *entryFolder = "/usr/share/applications";

    std::shared_ptr<Policy> build();

    // The rules of a file's entries, for judge().
    static std::vector<const GuardRule *> rulesOf(const Policy &policy, const GuardedFile &file);

private:
    std::vector<GuardRule> rulesFor(const RegistryRecord &record, const PolicyFolder &folder);
    std::vector<GuardRule> lockdownRules(const PolicyFolder &folder);
    // The file's mode and scope, its names resolved.
    void scopeOf(const PolicyFile &file, GuardRule &rule);
    void tell(const std::string &line);

    const std::vector<file_digest::Digest> *digestsOf(const std::string &path, const FileKey &key);

    NeverBlock never;
    std::unordered_map<FileKey, std::vector<file_digest::Digest>, FileKeyHash> digestCache;
    std::unordered_map<FileKey, bool, FileKeyHash> digestUsed;
    // Each policy file as last read well: a file refused now keeps the
    // rules it gave before; one refused since the start holds for everyone.
    std::unordered_map<std::string, PolicyFile> lastGood;
    // Complaints of the last build, so each is logged once.
    std::unordered_set<std::string> told, telling;
    // Names looked up once a computation: whether each resolved, and to what.
    std::unordered_map<std::string, std::pair<bool, uid_t>> users;
    std::unordered_map<std::string, std::pair<bool, gid_t>> groups;
    // The places of names that did not resolve in the last computation and
    // in this one, so that one resolved since is logged once.
    std::set<std::string> unresolvedBefore, unresolvedNow;
    unsigned long generation = 0;
};

// The guard's status for change-file status: written beside the target and
// renamed over it. Its first line names the engine that holds ("bpf" with the
// kernel program, "fanotify" without), with an empty entry field that older
// readers skip.
bool writeStatus(const Policy &policy, const std::string &engine);
constexpr const char *guardRunFolder = "/run/vek-tessavor/guard";
constexpr const char *statusFile = "/run/vek-tessavor/guard/status";

// The guarded file that the open file fd (of status st) is or is a copy of,
// as the guard finds it for an execution: its index in policy.files, or -1.
// The digests are compared until deadline (then -1 and timedOut set).
long guardedFileOf(const Policy &policy, int fd, const struct stat &st,
    file_digest::Clock::time_point deadline, bool &timedOut);
