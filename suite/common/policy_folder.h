#pragma once

#include "registry.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// /etc/vek-tessavor/blacklist.d: blacklist policy that a configuration manager
// delivers, *.list files of one desktop file name a line, with # comments and
// blank lines, read alike by the change program and the execution guard. A
// file may begin with directives that say for whom its entries are blocked
// and how (vek-tessavor-policy(5)).

// How a rule holds: refused, or let through with a record that it would
// have been refused. More modes may come.
enum class PolicyMode { Enforce, Audit };

// For whom: everyone but root, only the listed users and groups, or everyone
// but root and the listed ones.
enum class PolicyScope { Everyone, Only, Except };

const char *modeWord(PolicyMode mode);
const char *scopeWord(PolicyScope scope);

// A user or group name as written, with its line.
struct PolicyName {
    std::string name;
    int line = 0;
};

struct PolicyEntry {
    std::string name;
    int line = 0;
};

struct PolicyFile {
    std::string path;
    std::vector<PolicyEntry> entries;
    PolicyMode mode = PolicyMode::Enforce;
    PolicyScope scope = PolicyScope::Everyone;
    std::vector<PolicyName> users;
    std::vector<PolicyName> groups;
    // "mode lockdown": its scope's members run only what root alone can
    // change (the execution guard's kernel program holds it); its entries
    // are refused them as under enforce.
    bool lockdown = false;
    int modeLine = 0;

    // The line that lists entry, or 0.
    int lineOf(const std::string &entry) const;
    // Everyone but root, enforced: the panel's kind of block, which the menu
    // entry carries.
    bool everyoneEnforced() const
    {
        return mode == PolicyMode::Enforce && scope == PolicyScope::Everyone;
    }
};

// One file's text read: the file, or the one line that refuses it (with
// file and line). Lines that name no desktop file are left out, each with a
// complaint of its own.
struct ParsedPolicyFile {
    PolicyFile file;
    std::string error;
    std::vector<std::string> complaints;
};
ParsedPolicyFile parsePolicyFile(const std::string &path, std::string_view text);

// A line of complaint, for standard error or the guard's log.
using PolicyReport = std::function<void(const std::string &)>;

struct PolicyFolder {
    static constexpr const char *path = "/etc/vek-tessavor/blacklist.d";

    // The files read, in the order of their names.
    std::vector<PolicyFile> files;
    // Files that were not read: not root's, writable by others, no regular
    // file, too large, malformed. What they asked for before stays asked for.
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
    const PolicyFile *file(const std::string &path) const;
    // Whether the file at path was refused, so its earlier lines still hold.
    bool isRefused(const std::string &path) const;
};

// What a change of the folder changes: its files' names, inodes, sizes,
// modes, owners and times, and those of the folder and its parent. A file
// written while reapply ran shows as a new stamp after it.
std::string policyStamp();

// Reads the folder; a missing folder is an empty policy. Each refusal and each
// line that names no desktop file is told to report, when there is one.
PolicyFolder readPolicy(const PolicyReport &report);

// The registry that reapply writes: every block the registry holds and every
// entry a policy file lists, each with its reasons. A policy reason holds
// while its file lists the entry, or while its file or the folder is refused;
// the panel's and unknown reasons always hold. An entry left without a reason
// drops out, to be restored.
std::vector<RegistryRecord> unionWithPolicy(
    const std::vector<RegistryRecord> &records, const PolicyFolder &policy);

// What one reason of a record asks for, as the folder reads now.
struct ReasonRule {
    enum class Kind {
        Panel, // the panel's or an unknown reason: everyone, enforced
        File, // a policy file read now that lists the entry
        Refused, // its file is refused now: what it asked for before holds
        Gone, // its file no longer lists the entry (reapply drops it)
    } kind
        = Kind::Panel;
    std::string reason;
    std::string path; // the policy file, for File, Refused and Gone
    const PolicyFile *file = nullptr; // for File
};
std::vector<ReasonRule> reasonRules(const RegistryRecord &record, const PolicyFolder &policy);

// Whether an entry's menu entry is rewritten to warning_dialog: some reason
// blocks it for everyone, enforced. keep is set when no reason does but a
// refused file's might have: the menu entry is then left as it is.
bool menuBlocked(const std::vector<ReasonRule> &rules, bool &keep);
