#pragma once

#include "policy_folder.h"
#include "process_info.h"

#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

// One entry's rule as the guard holds it: for whom and how, with the names
// of its file resolved to ids. A name that does not resolve matches nobody
// until it does.
struct GuardRule {
    std::string entry;
    std::string source; // "panel", or the policy file's path
    int line = 0; // the entry's line in the policy file
    PolicyMode mode = PolicyMode::Enforce;
    PolicyScope scope = PolicyScope::Everyone;
    std::vector<uid_t> uids;
    std::vector<gid_t> gids;
    // The names as written, for reports.
    std::vector<std::string> users;
    std::vector<std::string> groups;
    // Those of them that did not resolve ("user NAME", "group NAME").
    std::vector<std::string> unknown;
};

// Whether the process is one the rule holds for. Root (real and effective
// uid 0) never is. An "only" rule holds for a process whose real or
// effective uid is listed or any of whose groups (real, effective and
// supplementary) is; an "except" rule exempts a process in a listed group,
// or whose real and effective uids are both listed.
bool inScope(const GuardRule &rule, const ProcessIds &ids);

enum class Judgement { Allow, Audit, Refuse };

struct ScopeVerdict {
    Judgement judgement = Judgement::Allow;
    const GuardRule *rule = nullptr; // the first rule that decided
};

// Refused when an enforce rule holds for the process; an audit hit when only
// audit rules do.
ScopeVerdict judge(const std::vector<const GuardRule *> &rules, const ProcessIds &ids);

// Whether a lockdown member may execute or map the file (fstat's st and
// fstatfs's f_type): the kernel program's rule, root's file that neither
// its group nor others can write, on no FUSE file system. (The kernel
// program also refuses a file system mounted in a user namespace, which
// no stat shows.)
bool lockdownMayRun(const struct stat &st, long fsType);
constexpr long fuseMagic = 0x65735546;

// A user or group as a policy file names it: a name (looked up through NSS)
// or a decimal id.
bool resolveUser(const std::string &name, uid_t &uid);
bool resolveGroup(const std::string &name, gid_t &gid);

// One name's answer when the policy was computed.
struct NameAnswer {
    bool group = false;
    std::string name;
    bool found = false;
    unsigned id = 0;
};

// Whether any of the names answers otherwise now (an NSS source such as
// LDAP that was not up yet, or a user added since).
bool answersChanged(const std::vector<NameAnswer> &answers);
