/*
 * Tells whether a user would be refused a desktop entry or a program, and why. checkProgram turns
 * the user into process ids, builds the policy and looks for a lockdown that covers those ids. An
 * entry is then traced to the files its guarded status lines name, a program to a single file, and
 * judgeFile weighs such a file against lockdown first and the blacklist rules second. Findings
 * gather in one Found, which is printed at the very end, so the two early returns leave only a
 * warning.
 */
#include "check.h"

#include "entry_commands.h"
#include "entry_file.h"
#include "guard_policy.h"
#include "scope_rules.h"
#include "small_file.h"
#include "started_program.h"
#include "status.h"
#include "warn.h"

#include <cstdio>
#include <set>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// Time allowed for comparing one file's contents. judgeFile starts it afresh for each file, so an
// entry with three files has up to 180 seconds.
constexpr auto hashTime = std::chrono::seconds(60);

// A process of the user as the guard sees one started from a login: real
// and effective uid, the login group and every group the user is a member of.
bool idsOf(const char *name, ProcessIds &ids, std::string &login)
{
    uid_t uid = getuid();
    if (name && !resolveUser(name, uid))
        return false;
    const passwd *pw = getpwuid(uid);
    ids.known = true;
    ids.realUid = ids.effectiveUid = uid;
    // An account's own name comes first, then the name as the caller typed it, then the bare
    // number.
    login = pw ? pw->pw_name : (name ? name : std::to_string(uid));
    // A uid without an account has no groups that a rule could name.
    if (!pw) {
        ids.realGid = ids.effectiveGid = static_cast<gid_t>(-1);
        return true;
    }
    ids.realGid = ids.effectiveGid = pw->pw_gid;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // When the buffer is too small, getgrouplist fails and puts the number needed in count. For a
    // user in 70 groups the first call leaves count at 70, and the second, with room for 70,
    // succeeds.
    while (getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &count) < 0)
        groups.resize(static_cast<size_t>(count));
    // On success count is the number found. Without this cut, a user in 3 groups would keep 61
    // zeros, which read as membership of group 0.
    groups.resize(static_cast<size_t>(count));
    ids.groups = groups;
    return true;
}

std::string ruleWords(const GuardRule &rule)
{
    const std::string where
        = rule.source == "panel" ? "the panel" : rule.source + ':' + std::to_string(rule.line);
    return rule.entry + ", " + modeWord(rule.mode) + ", set by " + where;
}

// What one question has found so far, over all its files. One refused file makes the status 0, and
// no file judged later takes that back.
struct Found {
    int status = checkNotRefused;
    std::vector<std::string> lines;
};

// The rule's names that match no one now, as the guard holds them too
// until they resolve.
std::string unknownWords(const GuardRule &rule)
{
    // Empty text lets callers append the result without asking whether there is anything to say.
    if (rule.unknown.empty())
        return "";
    std::string names;
    for (const std::string &n : rule.unknown)
        names += (names.empty() ? "" : ", ") + n;
    return " (not known now, so matching no one: " + names + ")";
}

std::string placeOf(const GuardRule &rule)
{
    return rule.source + ':' + std::to_string(rule.line);
}

// The first lockdown scope the user is in, as the kernel program finds it.
const GuardRule *lockdownOf(const Policy &policy, const ProcessIds &ids)
{
    // The order of the scopes matters, as the first match is the one named in the answer. The
    // pointer returned leads into the policy and is good only while the policy lives.
    for (const GuardRule &rule : policy.lockdown) {
        if (inScope(rule, ids))
            return &rule;
    }
    return nullptr;
}

// A lockdown member's refusal of a file the kernel program would refuse
// whatever the blacklist says.
bool lockdownRefuses(const GuardRule *lockdown, int fd, const struct stat &st,
    const std::string &path, const std::string &who, Found &found)
{
    if (!lockdown)
        return false;
    struct statfs fs { };
    // The file system's type counts along with owner and mode. If it cannot be read, the file is
    // taken as refused.
    if (fstatfs(fd, &fs) == 0 && lockdownMayRun(st, static_cast<long>(fs.f_type)))
        return false;
    found.lines.push_back(path + ": refused to " + who
        + " by lockdown (not a file only root can change): set by " + placeOf(*lockdown));
    found.status = 0;
    return true;
}

std::string whoOf(const std::string &login, const ProcessIds &ids)
{
    return "user " + login + " (uid " + std::to_string(ids.realUid) + ")";
}

std::string scopeWords(const GuardRule &rule)
{
    std::string who;
    for (const std::string &u : rule.users)
        who += (who.empty() ? "" : " ") + u;
    std::string groups;
    for (const std::string &g : rule.groups)
        groups += (groups.empty() ? "" : " ") + g;
    if (!who.empty())
        who = "users " + who;
    // The comma is there only when users came first: users a and b with group c give "users a b,
    // groups c".
    if (!groups.empty())
        who += (who.empty() ? "" : ", ") + std::string("groups ") + groups;
    return rule.scope == PolicyScope::Only ? "only for " + who : "for everyone except " + who;
}

// The answer for one program file, by the guard's policy and rules.
void judgeFile(const Policy &policy, const std::string &path, const ProcessIds &ids,
    const std::string &login, const GuardRule *lockdown, Found &found)
{
    // O_NONBLOCK keeps a FIFO from holding up the open until a writer comes. Type, lockdown and
    // contents are then all asked of this one descriptor, so a file renamed into the path
    // meanwhile cannot mix the answers.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat st { };
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            close(fd);
        found.lines.push_back(path + ": cannot be looked at");
        found.status = std::min(found.status, checkUnknown);
        return;
    }
    const std::string who = whoOf(login, ids);
    // The kernel program asks the lockdown first.
    if (lockdownRefuses(lockdown, fd, st, path, who, found)) {
        close(fd);
        return;
    }
    bool timedOut = false;
    const long index
        = guardedFileOf(policy, fd, st, file_digest::Clock::now() + hashTime, timedOut);
    close(fd);
    if (timedOut) {
        found.lines.push_back(path + ": unknown (it could not be compared in time)");
        found.status = std::min(found.status, checkUnknown);
        return;
    }
    // The status stays as it is, so an earlier file's refusal still stands.
    if (index < 0) {
        found.lines.push_back(path + ": not refused (no blacklisted entry starts it)");
        return;
    }
    const GuardedFile &file = policy.files[static_cast<size_t>(index)];
    // The match can lie under another path: /tmp/x matched to the guarded /usr/bin/y is shown as
    // "/tmp/x (a copy of /usr/bin/y)".
    const std::string copy = file.path == path ? "" : " (a copy of " + file.path + ")";
    const std::vector<const GuardRule *> rules = PolicyBuilder::rulesOf(policy, file);
    const ScopeVerdict verdict = judge(rules, ids);
    if (verdict.judgement == Judgement::Refuse) {
        found.lines.push_back(path + copy + ": refused to " + who + ": " + ruleWords(*verdict.rule)
            + unknownWords(*verdict.rule));
        found.status = 0;
        return;
    }
    if (verdict.judgement == Judgement::Audit) {
        found.lines.push_back(path + copy + ": let through and recorded for " + who
            + " (audit): " + ruleWords(*verdict.rule) + unknownWords(*verdict.rule));
        // A refusal of another file outweighs an audit, so 0 is kept.
        if (found.status != 0)
            found.status = checkAudited;
        return;
    }
    // Root gets a reason of its own, because the words "for everyone except" in the lines below
    // would seem to include it.
    if (ids.root()) {
        found.lines.push_back(path + copy + ": not refused to " + who + ": root is never in scope");
        return;
    }
    for (const GuardRule *rule : rules)
        found.lines.push_back(path + copy + ": not refused to " + who + ": " + ruleWords(*rule)
            + " holds " + scopeWords(*rule) + unknownWords(*rule));
}

}

int checkProgram(const char *user, const std::string &target)
{
    ProcessIds ids;
    std::string login;
    // This fails only for a name that was given, so user is not null in the message.
    if (!idsOf(user, ids, login)) {
        warn(std::string("no user ") + user);
        return checkUnknown;
    }
    PolicyBuilder builder;
    const std::shared_ptr<Policy> policy = builder.build();
    Found found;
    const GuardRule *lockdown = lockdownOf(*policy, ids);
    // Only the kernel program holds a lockdown; a guard of fanotify alone
    // says so in its status.
    if (lockdown) {
        const bool held = guardEngine() != "fanotify";
        found.lines.push_back(whoOf(login, ids) + " is in lockdown, set by " + placeOf(*lockdown)
            + unknownWords(*lockdown)
            + (held ? ": only files that root owns and no one else can write run"
                    : ": not held here (it needs the kernel program, the BPF LSM)"));
        // From here on the blacklist alone decides, while the line about the lockdown stays in the
        // answer.
        if (!held)
            lockdown = nullptr;
    }
    // Something must stand before the suffix: "a.desktop" is an entry, a bare ".desktop" is looked
    // up as a program.
    const bool isEntry = target.size() > 8 && target.compare(target.size() - 8, 8, ".desktop") == 0;
    if (isEntry) {
        const std::string name = target.find('/') == std::string::npos
            ? entryNameOf(std::string(AppsFolder::path) + '/' + target)
            : entryNameOf(target);
        bool listed = false;
        // A set, so that a file named by several status lines is judged and printed once.
        std::set<std::string> files;
        for (const StatusLine &line : policy->status) {
            if (line.entry != name)
                continue;
            listed = true;
            // The detail of a guarded line is the file's path; in other states it is the reason
            // shown to the user.
            if (line.state == "guarded")
                files.insert(line.detail);
            else
                found.lines.push_back(name + ": not refused: " + line.detail);
        }
        if (!listed) {
            found.lines.push_back(name + ": not on the blacklist");
        }
        for (const std::string &path : files)
            judgeFile(*policy, path, ids, login, lockdown, found);
        if (listed && files.empty() && found.lines.size() == (lockdown ? 2U : 1U)
            && found.lines.back().find("entry not found") != std::string::npos)
            found.status = checkUnknown;
    } else {
        const StartedProgram program = startedProgram(target, true);
        if (!program.found) {
            warn("program not found: " + target);
            return checkUnknown;
        }
        NeverBlock never;
        never.refresh();
        const std::string why = never.reason(program.path, program.id);
        if (why.empty()) {
            judgeFile(*policy, program.path, ids, login, lockdown, found);
        } else {
            // Never blacklisted, but a lockdown asks every file.
            const int fd = open(program.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
            struct stat st { };
            const bool seen = fd >= 0 && fstat(fd, &st) == 0;
            // The order of the tests keeps an unopened descriptor and an unfilled st away from
            // lockdownRefuses, which adds its own line when it refuses.
            if (!seen || !lockdownRefuses(lockdown, fd, st, program.path, whoOf(login, ids), found))
                found.lines.push_back(program.path + ": not refused: " + why);
            if (fd >= 0)
                close(fd);
        }
    }
    std::string out;
    for (const std::string &line : found.lines) {
        std::string shown;
        // A newline in a file name would otherwise split one finding into two lines. The cast
        // matters where char is signed: the byte 0xC3 of a UTF-8 letter would be -61, below 0x20,
        // and turn into a question mark.
        for (const char c : line)
            shown += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
        out += shown + '\n';
    }
    fputs(out.c_str(), stdout);
    // Flushed here so that a failed write is noticed. Otherwise a full disk could lose the answer
    // and still exit with 0, which means refused.
    return fflush(stdout) == 0 ? found.status : 1;
}
