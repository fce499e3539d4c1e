/*
 * Decides which guard rules hold for a process and turns user and group names into ids. judge asks
 * inScope about each rule until one refuses; answersChanged repeats the lookups of resolveUser and
 * resolveGroup and compares them with stored answers.
 */
#include "scope_rules.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {

template <typename T> bool has(const std::vector<T> &list, T value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

bool inAnyGroup(const GuardRule &rule, const ProcessIds &ids)
{
    if (has(rule.gids, ids.realGid) || has(rule.gids, ids.effectiveGid))
        return true;
    return std::any_of(
        ids.groups.begin(), ids.groups.end(), [&rule](gid_t g) { return has(rule.gids, g); });
}

// The digit test comes first because strtoul would also accept signs and leading spaces. "1000"
// gives 1000; 4294967295 is refused.
bool decimalId(const std::string &name, unsigned long &id)
{
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    char *end = nullptr;
    id = std::strtoul(name.c_str(), &end, 10);
    // (uid_t) -1 is no one's.
    return errno == 0 && *end == '\0' && id < UINT_MAX;
}

long bufferSize(int which)
{
    // sysconf gives -1 when the system names no size; the callers grow the buffer if this start is
    // too small.
    const long size = ::sysconf(which);
    return size > 0 ? size : 16384;
}

}

bool inScope(const GuardRule &rule, const ProcessIds &ids)
{
    // Ids that are not known do not count as root, so such a process is still held to the rules.
    if (ids.root())
        return false;
    switch (rule.scope) {
    case PolicyScope::Everyone:
        return true;
    case PolicyScope::Only:
        return has(rule.uids, ids.realUid) || has(rule.uids, ids.effectiveUid)
            || inAnyGroup(rule, ids);
    case PolicyScope::Except:
        // One exempt uid and one not: in scope, so a set-uid program cannot
        // carry a user out of it.
        return !inAnyGroup(rule, ids)
            && !(has(rule.uids, ids.realUid) && has(rule.uids, ids.effectiveUid));
    }
    return true;
}

bool lockdownMayRun(const struct stat &st, long fsType)
{
    // 022 are the write bits of group and others: mode 0755 passes, 0775 does not. On FUSE the
    // owner and mode are whatever the serving process reports, so they prove nothing.
    return st.st_uid == 0 && !(st.st_mode & 022) && fsType != fuseMagic;
}

ScopeVerdict judge(const std::vector<const GuardRule *> &rules, const ProcessIds &ids)
{
    ScopeVerdict verdict;
    for (const GuardRule *rule : rules) {
        if (!inScope(*rule, ids))
            continue;
        // An enforcing rule ends the search wherever it stands in the list. Of several auditing
        // ones the first is kept. The verdict points to the caller's rule, which must outlive it.
        if (rule->mode == PolicyMode::Enforce)
            return ScopeVerdict { Judgement::Refuse, rule };
        if (verdict.judgement == Judgement::Allow)
            verdict = ScopeVerdict { Judgement::Audit, rule };
    }
    return verdict;
}

bool resolveUser(const std::string &name, uid_t &uid)
{
    unsigned long id = 0;
    // A decimal name is taken as the id itself, whether or not an account has it.
    if (decimalId(name, id)) {
        uid = static_cast<uid_t>(id);
        return true;
    }
    std::vector<char> buffer(static_cast<size_t>(bufferSize(_SC_GETPW_R_SIZE_MAX)));
    passwd entry {};
    passwd *found = nullptr;
    while (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == ERANGE
        && buffer.size() < (1U << 20))
        buffer.resize(buffer.size() * 2);
    // No such user and a failed lookup look the same to the caller; uid is then left untouched.
    if (!found)
        return false;
    uid = found->pw_uid;
    return true;
}

bool resolveGroup(const std::string &name, gid_t &gid)
{
    unsigned long id = 0;
    if (decimalId(name, id)) {
        gid = static_cast<gid_t>(id);
        return true;
    }
    std::vector<char> buffer(static_cast<size_t>(bufferSize(_SC_GETGR_R_SIZE_MAX)));
    group entry {};
    group *found = nullptr;
    // The entry includes the member list, so a large group may need far more room than a user;
    // doubling stops at 16 MiB.
    while (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == ERANGE
        && buffer.size() < (1U << 24))
        buffer.resize(buffer.size() * 2);
    if (!found)
        return false;
    gid = found->gr_gid;
    return true;
}

bool answersChanged(const std::vector<NameAnswer> &answers)
{
    for (const NameAnswer &answer : answers) {
        bool found = false;
        unsigned id = 0;
        if (answer.group) {
            gid_t gid = 0;
            found = resolveGroup(answer.name, gid);
            id = gid;
        } else {
            uid_t uid = 0;
            found = resolveUser(answer.name, uid);
            id = uid;
        }
        // Ids are compared only when the name resolves; one that still fails to resolve is no
        // change.
        if (found != answer.found || (found && id != answer.id))
            return true;
    }
    return false;
}
