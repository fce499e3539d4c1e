/*
 * Answers what state each blacklisted entry is in by joining four sources: the registry, the
 * policy folder, the entry file itself and the status file the execution guard leaves. showStatus
 * reads them all once, factsOf reduces them to one EntryFacts per entry, and the text or JSON
 * output is then built from those facts alone. The entry file is looked at first, and the guard's
 * lines decide only when the menu entry is not blocked. Nothing here takes the change lock or
 * writes a file. A source that cannot be read becomes words in the answer and does not end the
 * run.
 */
#include "status.h"

#include "bounded_read.h"
#include "entry_file.h"
#include "entry_text.h"
#include "policy_folder.h"
#include "state_folder.h"
#include "warn.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace {

const char guardFolder[] = "/run/vek-tessavor/guard";
const char notRunning[] = "execution guard not running";
const char guardName[] = "status";
constexpr size_t maxGuardSize = 4 * 1024 * 1024;

// Names and paths come from files; a control character must not reach the
// terminal as one.
std::string printable(const std::string &text)
{
    // Bytes from 0x80 up pass unchanged, so UTF-8 names stay readable; the cast to unsigned keeps
    // them from comparing as negative and so below 0x20. The backslash is escaped too, so that an
    // escape in the output is unambiguous: an ESC byte prints as \x1b, while a name that really
    // holds those four characters prints as \x5cx1b.
    std::string out;
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || c == '\\') {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", u);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

// The guard's lines by entry ("guarded /path", "not guarded: why"), or one
// line for every entry when the guard's file is absent or cannot be used.
struct GuardStatus {
    std::map<std::string, std::vector<std::string>> lines;
    // When this is set the guard's file gave nothing and the other members are empty, so readers
    // test it first. Its value matters as well: factsOf compares it with notRunning to tell an
    // absent guard from a refused file.
    std::string instead;
    std::string engine; // from the line without an entry; empty from an older guard
    std::vector<std::string> lockdown; // each lockdown file, and whether it holds
    std::vector<std::string> unresolved; // each place of a name that matches no one yet
};

GuardStatus readGuardStatus()
{
    GuardStatus guard;
    const std::string shown = std::string(guardFolder) + '/' + guardName;
    const int dirFd = open(guardFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string text;
    std::string why;
    // Missing is the starting value so that a folder that cannot be opened is treated like an
    // absent file: the guard is taken as not running.
    ReadResult result = ReadResult::Missing;
    if (dirFd >= 0) {
        result = readTrusted(dirFd, guardName, maxGuardSize, text, why);
        close(dirFd);
    }
    if (result == ReadResult::Missing) {
        guard.instead = notRunning;
        return guard;
    }
    if (result == ReadResult::Refused) {
        guard.instead = "refusing " + shown + ": " + why;
        return guard;
    }
    size_t start = 0;
    // A last line without a newline is still used: end becomes the text's size, and start then
    // passes it and ends the loop.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const size_t first = line.find('\t');
        if (first == std::string::npos)
            continue;
        const size_t second = line.find('\t', first + 1);
        // A line is entry, tab, state, and optionally a tab and detail. Without the second tab,
        // second is npos and the count wraps to a huge number, which substr cuts at the line's
        // end. "a.desktop\tguarded\t/usr/bin/a" gives first 9, second 17 and the state "guarded".
        const std::string state = line.substr(first + 1, second - first - 1);
        const std::string detail = second == std::string::npos ? "" : line.substr(second + 1);
        // A line that starts with a tab has no entry and speaks of the guard as a whole. An
        // unknown state word is skipped here, so it never ends up under an entry with an empty
        // name.
        if (first == 0) {
            if (state == "engine")
                guard.engine = detail;
            else if (state == "lockdown")
                guard.lockdown.push_back(detail);
            else if (state == "unresolved")
                guard.unresolved.push_back(detail);
            continue;
        }
        // The separator carries meaning: guarded() recognises a line by "guarded " with the space,
        // while other states get a colon before their detail. One entry can collect several lines,
        // kept in file order.
        guard.lines[line.substr(0, first)].push_back(state == "guarded"
                ? state + ' ' + detail
                : state + (detail.empty() ? "" : ": " + detail));
    }
    return guard;
}

}

std::string guardEngine()
{
    const GuardStatus guard = readGuardStatus();
    // Tested before the engine, because an unread status also leaves the engine empty and would
    // otherwise be reported as fanotify.
    if (!guard.instead.empty())
        return "";
    // A guard without the engine's line is one of fanotify alone.
    return guard.engine == "bpf" ? "bpf" : "fanotify";
}

namespace {

// What status tells of one entry, for the text and for JSON.
struct RuleFacts {
    bool panel = false;
    std::string file;
    int line = 0;
    // The defaults are enforce for everyone, which is what ruleText prints for the panel. A reason
    // that comes without a policy file keeps them, so factsOf must leave refused and gone reasons
    // out before it trusts mode and scope.
    PolicyMode mode = PolicyMode::Enforce;
    PolicyScope scope = PolicyScope::Everyone;
    bool lockdown = false;
    std::vector<std::string> users;
    std::vector<std::string> groups;
    bool refused = false; // its file is refused now; what it asked before holds
    bool gone = false; // its file no longer lists the entry; reapply drops the rule
};

struct EntryFacts {
    std::string name;
    std::string path;
    bool installed = false;
    bool menuBlocked = false;
    // One of these three words is both the JSON value and what showStatus turns into the exit
    // status; words may change freely, this may not.
    std::string state; // "blocked", "not-blocked", "unknown"
    std::string words; // the state as the text says it
    std::vector<RuleFacts> rules;
    std::vector<std::string> guardLines;
};

std::string namesText(const std::vector<std::string> &names)
{
    std::string text;
    for (const std::string &name : names)
        text += (text.empty() ? "" : " ") + name;
    return text;
}

std::string scopeText(const RuleFacts &rule)
{
    std::string who;
    if (!rule.users.empty())
        who += "users " + namesText(rule.users);
    // With users ann and bob and group staff this gives "users ann bob, groups staff", which the
    // switch below turns into "only users ann bob, groups staff" or the "everyone except" form.
    if (!rule.groups.empty())
        who += (who.empty() ? "" : ", ") + std::string("groups ") + namesText(rule.groups);
    switch (rule.scope) {
    case PolicyScope::Only:
        return "only " + who;
    case PolicyScope::Except:
        return "everyone except " + who;
    case PolicyScope::Everyone:
        break;
    }
    return "everyone";
}

std::string ruleText(const RuleFacts &rule)
{
    if (rule.panel)
        return "panel (everyone, enforce)";
    if (rule.refused)
        return "policy " + rule.file + " (refused now: what it asked for before holds)";
    if (rule.gone)
        return "policy " + rule.file + " (no longer lists it: reapply drops this reason)";
    return "policy " + rule.file + ':' + std::to_string(rule.line) + " (" + scopeText(rule) + ", "
        + (rule.lockdown ? "lockdown" : modeWord(rule.mode)) + ')';
}

bool guarded(const std::vector<std::string> &lines)
{
    // One guarded line is enough, even beside others that say "not guarded"; those do not match
    // because the comparison starts at the line's first character.
    for (const std::string &line : lines) {
        if (line.compare(0, 8, "guarded ") == 0)
            return true;
    }
    return false;
}

EntryFacts factsOf(const AppsFolder *apps, const RegistryRecord &record, const PolicyFolder &folder,
    const GuardStatus &guard)
{
    EntryFacts facts;
    facts.name = record.entry;
    facts.path = std::string(AppsFolder::path) + '/' + record.entry;
    // The loop below sums up the reasons in four flags: live when one still counts, refused when
    // the file of one is refused, enforced when a readable one blocks, and everyone when such a
    // one has no limit on users.
    const std::vector<ReasonRule> reasons = reasonRules(record, folder);
    bool enforced = false;
    bool everyone = false;
    bool refused = false;
    bool live = false;
    for (const ReasonRule &reason : reasons) {
        RuleFacts rule;
        rule.panel = reason.kind == ReasonRule::Kind::Panel;
        rule.file = reason.path;
        rule.refused = reason.kind == ReasonRule::Kind::Refused;
        if (reason.file) {
            rule.line = reason.file->lineOf(record.entry);
            rule.mode = reason.file->mode;
            rule.scope = reason.file->scope;
            rule.lockdown = reason.file->lockdown;
            for (const PolicyName &n : reason.file->users)
                rule.users.push_back(n.name);
            for (const PolicyName &n : reason.file->groups)
                rule.groups.push_back(n.name);
        }
        // A gone reason is still listed, but leaves before the flags are set. An entry with only
        // gone reasons is therefore not live, and is described as waiting for reapply.
        if (reason.kind == ReasonRule::Kind::Gone) {
            rule.gone = true;
            facts.rules.push_back(std::move(rule));
            continue;
        }
        live = true;
        refused = refused || rule.refused;
        // A refused rule may hold the default mode and scope, so it must not count as enforcing.
        // Audit rules set only live, which leads to the last branch of the chain below.
        if (!rule.refused && rule.mode == PolicyMode::Enforce) {
            enforced = true;
            everyone = everyone || rule.scope == PolicyScope::Everyone;
        }
        facts.rules.push_back(std::move(rule));
    }
    const auto lines = guard.lines.find(record.entry);
    if (lines != guard.lines.end())
        facts.guardLines = lines->second;

    const auto set = [&facts](const char *state, const std::string &words) {
        facts.state = state;
        facts.words = words;
    };
    if (!apps) {
        set("unknown", "cannot be looked at (no " + std::string(AppsFolder::path) + ")");
        return facts;
    }
    // Only ENOENT means not installed. The link itself is examined, so a dangling link does not
    // count as absent; it and other errors are left to readEntry, whose failure gives the reason.
    struct stat st;
    if (fstatat(apps->fd(), record.entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0
        && errno == ENOENT) {
        set("not-blocked", "not installed (blocked when it is)");
        return facts;
    }
    try {
        const EntryContent entry = readEntry(*apps, record.entry);
        // Set only after readEntry returned: an entry that exists but cannot be read is reported
        // as installed false with the state unknown.
        facts.installed = true;
        facts.menuBlocked = fullyBlocked(entry.text);
    } catch (const Failure &failure) {
        set("unknown", "cannot be looked at: " + failure.message);
        return facts;
    }
    // The order of these branches is the rule. A menu block decides alone, whatever the guard
    // says. Next, a rule for everyone calls for a menu block, so its absence is reported even when
    // the guard holds the program. Only rules for some users are judged by the guard: with an
    // enforced "only ann" rule, a "guarded /usr/bin/a" line gives blocked, no running guard gives
    // not-blocked, and a refused guard file gives unknown.
    if (facts.menuBlocked)
        set("blocked", live ? "blocked" : "blocked until reapply restores it");
    else if (!live)
        set("not-blocked", "not blocked (reapply drops it from the registry)");
    else if (everyone)
        set("not-blocked", "not blocked now (reapply blocks it again)");
    else if (enforced && !guard.instead.empty() && guard.instead != notRunning)
        set("unknown", "blocked for some users by the execution guard, whose status is unknown");
    else if (enforced && guarded(facts.guardLines))
        set("blocked", "blocked for some users (by the execution guard)");
    else if (enforced && guard.instead == notRunning)
        set("not-blocked", "not blocked now: the execution guard is not running");
    else if (enforced)
        set("not-blocked", "not blocked: the execution guard does not guard it");
    else if (refused)
        set("unknown", "its policy file is refused now");
    else
        set("not-blocked", "audit only (not blocked: the execution guard records the starts)");
    return facts;
}

std::string nameOf(const std::string &argument)
{
    // A bare name gets the applications folder put before it, so both forms go through entryNameOf
    // and yield a name comparable with the registry's.
    if (argument.find('/') == std::string::npos)
        return entryNameOf(std::string(AppsFolder::path) + '/' + argument);
    return entryNameOf(argument);
}

// JSON strings: the escapes JSON needs, and bytes that are no UTF-8 as U+FFFD.
std::string jsonString(const std::string &text)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char u = static_cast<unsigned char>(text[i]);
        if (u == '"' || u == '\\') {
            out += '\\';
            out += text[i++];
        } else if (u < 0x20 || u == 0x7f) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\u%04x", u);
            out += hex;
            ++i;
        } else if (u < 0x80) {
            out += text[i++];
        } else {
            // The lead byte gives the sequence length; continuation bytes and 0xc0 or 0xc1 give 0.
            // Bytes from 0xf5 up fall through to 3, which is why the next line excludes them
            // again.
            const size_t length = u >= 0xf0 && u < 0xf5 ? 4 : u >= 0xe0 ? 3 : u >= 0xc2 ? 2 : 0;
            // The length is checked against the text's end before the following bytes are looked
            // at, so a sequence cut short is never read past the end.
            bool valid = length > 0 && u < 0xf5 && i + length <= text.size();
            for (size_t k = 1; valid && k < length; ++k)
                valid = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
            if (valid) {
                out += text.substr(i, length);
                i += length;
            } else {
                out += "\\ufffd";
                ++i;
            }
        }
    }
    return out + '"';
}

std::string jsonNames(const std::vector<std::string> &names)
{
    std::string out = "[";
    for (size_t i = 0; i < names.size(); ++i)
        out += (i ? ", " : "") + jsonString(names[i]);
    return out + ']';
}

std::string jsonOf(const EntryFacts &facts)
{
    std::string out = "    {\"entry\": " + jsonString(facts.name) + ", \"path\": "
        + jsonString(facts.path) + ", \"installed\": " + (facts.installed ? "true" : "false")
        + ", \"menu_blocked\": " + (facts.menuBlocked ? "true" : "false")
        + ", \"state\": " + jsonString(facts.state) + ", \"rules\": [";
    for (size_t i = 0; i < facts.rules.size(); ++i) {
        const RuleFacts &rule = facts.rules[i];
        out += i ? ", " : "";
        // A panel rule carries only its source; readers of the JSON must not expect the policy
        // keys in it.
        if (rule.panel) {
            out += "{\"source\": \"panel\"}";
            continue;
        }
        out += "{\"source\": \"policy\", \"file\": " + jsonString(rule.file);
        // A refused file's scope and mode cannot be read now, and a file that
        // no longer lists the entry has none for it: null.
        if (rule.refused || rule.gone)
            out += std::string(", \"line\": null, \"mode\": null, \"scope\": null, \"users\": [], "
                               "\"groups\": [], \"refused\": ")
                + (rule.refused ? "true" : "false")
                + ", \"gone\": " + (rule.gone ? "true" : "false") + '}';
        else
            out += ", \"line\": " + std::to_string(rule.line) + ", \"mode\": \""
                + (rule.lockdown ? "lockdown" : modeWord(rule.mode)) + "\", \"scope\": \""
                + scopeWord(rule.scope) + "\", \"users\": " + jsonNames(rule.users)
                + ", \"groups\": " + jsonNames(rule.groups)
                + ", \"refused\": false, \"gone\": false}";
    }
    // The guard's lines become one string joined with "; ". Null covers both a guard that has no
    // line for the entry and one whose status was not read; the engine value "none" tells the
    // second case.
    std::string guardWords;
    for (const std::string &line : facts.guardLines)
        guardWords += (guardWords.empty() ? "" : "; ") + line;
    out += "], \"guard\": " + (facts.guardLines.empty() ? "null" : jsonString(guardWords)) + '}';
    return out;
}

}

int showStatus(const char *entry, bool json)
{
    const std::string wanted = entry ? nameOf(entry) : std::string();
    const PolicyFolder folder = readPolicy(nullptr);
    const std::vector<RegistryRecord> registered = StateFolder::readRecords();
    std::vector<RegistryRecord> records = unionWithPolicy(registered, folder);
    // An entry whose every policy file has let it go stays blocked until
    // reapply runs; status must still show it.
    for (const RegistryRecord &record : registered) {
        // Compared by entry name, so an entry that the union already holds is not listed twice.
        if (std::none_of(records.begin(), records.end(),
                [&record](const RegistryRecord &r) { return r.entry == record.entry; }))
            records.push_back(record);
    }
    // A null folder is passed on when it cannot be opened; factsOf then reports each entry as
    // unknown, with its rules still shown.
    std::unique_ptr<AppsFolder> apps;
    try {
        apps = std::make_unique<AppsFolder>();
    } catch (const Failure &) {
    }
    const GuardStatus guard = readGuardStatus();

    std::vector<EntryFacts> all;
    for (const RegistryRecord &record : records) {
        if (!entry || record.entry == wanted)
            all.push_back(factsOf(apps.get(), record, folder, guard));
    }
    std::string out;
    if (json) {
        // A guard without the engine's line is one of fanotify alone.
        const char *engine = !guard.instead.empty() ? "none"
            : guard.engine == "bpf"                 ? "bpf"
                                                    : "fanotify";
        out = "{\n  \"schema\": 1,\n  \"engine\": \"" + std::string(engine) + "\",\n";
        // The lockdown and unresolved keys are left out when they have nothing to list, so a
        // reader must take a missing key as an empty list.
        if (!guard.lockdown.empty()) {
            out += "  \"lockdown\": [";
            for (size_t i = 0; i < guard.lockdown.size(); ++i)
                out += (i ? ", " : "") + jsonString(guard.lockdown[i]);
            out += "],\n";
        }
        if (!guard.unresolved.empty()) {
            out += "  \"unresolved\": [";
            for (size_t i = 0; i < guard.unresolved.size(); ++i)
                out += (i ? ", " : "") + jsonString(guard.unresolved[i]);
            out += "],\n";
        }
        out += "  \"entries\": [";
        for (size_t i = 0; i < all.size(); ++i)
            out += (i ? ",\n" : "\n") + jsonOf(all[i]);
        out += all.empty() ? "]\n}\n" : "\n  ]\n}\n";
    } else {
        for (const EntryFacts &facts : all) {
            out += printable(facts.name) + ": " + printable(facts.words) + '\n';
            for (const RuleFacts &rule : facts.rules)
                out += "    reason: " + printable(ruleText(rule)) + '\n';
            if (!guard.instead.empty())
                out += "    guard: " + printable(guard.instead) + '\n';
            else if (facts.guardLines.empty())
                out += "    guard: no line for this entry\n";
            else {
                for (const std::string &line : facts.guardLines)
                    out += "    guard: " + printable(line) + '\n';
            }
        }
        // Tested before the guard's general lines are added, since those would make the output
        // non-empty and hide that no entry matched.
        if (out.empty())
            out = entry ? printable(wanted) + ": not on the blacklist\n"
                        : std::string("no entry is on the blacklist\n");
        for (const std::string &line : guard.lockdown)
            out += "guard lockdown: " + printable(line) + '\n';
        for (const std::string &line : guard.unresolved)
            out += "guard unresolved: " + printable(line) + '\n';
        if (!guard.engine.empty())
            out += "guard engine: " + printable(guard.engine) + '\n';
    }
    fputs(out.c_str(), stdout);
    // Output is buffered, so a full disk or closed pipe may show only at the flush. It returns 1,
    // ahead of the state, so that lost output does not pass for an answer.
    if (fflush(stdout) != 0)
        return 1;
    if (!entry)
        return 0;
    // Without a match front() would have no element, so emptiness is tested first; an entry not on
    // the blacklist counts as not blocked.
    if (all.empty() || all.front().state == "not-blocked")
        return statusNotBlocked;
    return all.front().state == "blocked" ? 0 : statusUnknown;
}
