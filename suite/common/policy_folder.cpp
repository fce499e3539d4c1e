/*
 * Reads the folder of blacklist files, merges what it asks for into the registry's records, and
 * works out what each reason of a record now means. readPolicy() opens the folder step by step,
 * lists it and passes each file's text through parsePolicyFile(), while a Reader gathers files,
 * refusals and complaints in one PolicyFolder. unionWithPolicy(), reasonRules() and menuBlocked()
 * then work from that result without touching the disk. A refusal is kept apart from an absence
 * throughout: a refused file's earlier reasons stay, a missing file's drop out.
 */
#include "policy_folder.h"

#include "bounded_read.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char suiteFolder[] = "/etc/vek-tessavor";
const char folderName[] = "blacklist.d";
const std::string suffix = ".list";
// A list names a few hundred entries; these bound what one run reads.
constexpr size_t maxFileSize = 1024 * 1024;
// Exactly 1000 files still pass; the 1001st makes readPolicy() refuse the folder as a whole.
constexpr size_t maxFiles = 1000;

// The CR is among the blanks, so a file with CRLF endings reads like one with LF. For "
// gimp.desktop\r" first is 1 and the last kept position 12, which gives 12 characters.
std::string trimmed(const std::string &line)
{
    const char *blanks = " \t\r";
    const size_t first = line.find_first_not_of(blanks);
    if (first == std::string::npos)
        return std::string();
    return line.substr(first, line.find_last_not_of(blanks) - first + 1);
}

// What the change program accepts as an entry directly in the folder, and
// the registry can hold.
bool isEntryName(const std::string &name)
{
    // The length test keeps the subtraction from wrapping on a short name. A tab or newline is
    // turned down because the registry separates its reasons by tabs and its records by newlines.
    return name.size() >= 7 && name.compare(name.size() - 7, 7, "desktop") == 0
        && name.find_first_of("/\t\n") == std::string::npos;
}

// The list files, in name order; editors' and managers' hidden temporary
// files are not policy.
bool listNames(int dirFd, std::vector<std::string> &names)
{
    // closedir() also closes the descriptor given to fdopendir(), so a duplicate goes in and the
    // caller's dirFd stays open for reading the files. The two share one read position, so a
    // second listing through the same dirFd would start where this one ended.
    const int listFd = dup(dirFd);
    DIR *dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0)
            close(listFd);
        return false;
    }
    while (const dirent *d = readdir(dir)) {
        const std::string name = d->d_name;
        if (name[0] == '.' || name.size() <= suffix.size()
            || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        names.push_back(name);
        // Stops one past the limit, which is how the caller can tell too many files from exactly
        // enough.
        if (names.size() > maxFiles)
            break;
    }
    closedir(dir);
    // readdir() promises no order; sorting makes the files, the stamp and the reasons come out the
    // same way on each run.
    std::sort(names.begin(), names.end());
    return true;
}

std::vector<std::string> wordsOf(const std::string &line)
{
    std::vector<std::string> words;
    size_t start = 0;
    while ((start = line.find_first_not_of(" \t", start)) != std::string::npos) {
        // On the last word end is npos: substr() then takes the rest, and the next search from
        // npos finds nothing, which ends the loop. "users kiosk  guest" gives three words, the
        // double blank adding none.
        const size_t end = line.find_first_of(" \t", start);
        words.push_back(line.substr(start, end - start));
        start = end;
    }
    return words;
}

// Decides on a line's first word alone, by exact match, so "Mode" or "user" is no directive and is
// judged as an entry name.
bool isDirective(const std::string &word)
{
    return word == "mode" || word == "users" || word == "groups" || word == "except-users"
        || word == "except-groups";
}

// Gathers the outcome of one reading. It holds the report by reference, so it must not outlive the
// function object it was given.
class Reader {
public:
    explicit Reader(const PolicyReport &report)
        : report(report)
    {
    }

    void tell(const std::string &line)
    {
        // An empty std::function throws when called, so a caller without a report gets the same
        // policy and flags, only no text.
        if (report)
            report(line);
    }

    void refuseFolder(const std::string &shown, const std::string &why)
    {
        // With this flag isRefused() answers true for every path, so unionWithPolicy() drops no
        // policy reason from the registry.
        policy.folderRefused = true;
        policy.complaints = true;
        tell("refusing the policy folder " + shown + ": " + why
            + "; it must be root's and writable by no one else, and what it asked for "
              "before stays blocked");
    }

    void readFile(int dirFd, const std::string &name)
    {
        const std::string path = std::string(PolicyFolder::path) + '/' + name;
        std::string text;
        std::string why;
        const ReadResult result = readTrusted(dirFd, name.c_str(), maxFileSize, text, why);
        // A file that went away after the listing counts as deleted, not refused: nothing is
        // recorded, and its reasons can drop out of the registry.
        if (result == ReadResult::Missing)
            return;
        if (result == ReadResult::Read && text.find('\0') != std::string::npos) {
            // The path becomes part of a reason in the registry, where a tab or newline would
            // split the record.
            why = "holds NUL bytes";
        } else if (result == ReadResult::Read && name.find_first_of("\t\n") != std::string::npos) {
            why = "a tab or newline in its name";
        } else if (result == ReadResult::Read) {
            ParsedPolicyFile parsed = parsePolicyFile(path, text);
            for (const std::string &complaint : parsed.complaints)
                tell(complaint);
            // Complaints alone do not refuse a file: its good lines still count, and the flag
            // records that something was left out.
            if (!parsed.complaints.empty())
                policy.complaints = true;
            if (parsed.error.empty()) {
                policy.files.push_back(std::move(parsed.file));
                return;
            }
            // The parser's error already names the path and line, so this branch reports it by
            // itself and returns before the general message below.
            policy.refused.push_back(path);
            policy.complaints = true;
            tell(parsed.error + "; the file is refused, what it asked for before stays blocked");
            return;
        }
        policy.refused.push_back(path);
        policy.complaints = true;
        tell("refusing the policy file " + path + ": " + why
            + "; it must be a file of root's that no one else can write");
    }

    PolicyFolder policy;

private:
    const PolicyReport &report;
};

// Returns a descriptor the caller must close, or -1. A folder that does not exist gives -1 without
// a refusal, so it reads as an empty policy; other failures refuse the folder.
int openFolder(int at, const char *name, const std::string &shown, Reader &reader)
{
    // O_NOFOLLOW guards only the last part of a path. Opening the suite folder first and the
    // policy folder relative to it applies the check to both.
    const int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            reader.refuseFolder(shown, errno == ELOOP ? "a symbolic link" : strerror(errno));
        return -1;
    }
    struct stat st;
    // Examines the folder already open, so a swap of the name in between cannot change which
    // folder is judged.
    if (fstat(fd, &st) != 0 || !trustedOwner(st)) {
        reader.refuseFolder(shown, "others than root can change it");
        close(fd);
        return -1;
    }
    return fd;
}

}

std::vector<std::string> PolicyFolder::filesListing(const std::string &entry) const
{
    std::vector<std::string> paths;
    for (const PolicyFile &file : files) {
        if (file.lineOf(entry) != 0)
            paths.push_back(file.path);
    }
    return paths;
}

bool PolicyFolder::isRefused(const std::string &path) const
{
    return folderRefused || std::find(refused.begin(), refused.end(), path) != refused.end();
}

namespace {

// The inode number shows a file replaced by renaming another over it, and the change time shows an
// edit after which the modification time was set back.
void addStamp(std::string &stamp, const std::string &name, const struct stat &st)
{
    stamp += name + '\n' + std::to_string(st.st_ino) + ' ' + std::to_string(st.st_size) + ' '
        + std::to_string(st.st_mode) + ' ' + std::to_string(st.st_uid) + ' '
        + std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec) + ' '
        + std::to_string(st.st_ctim.tv_sec) + '.' + std::to_string(st.st_ctim.tv_nsec) + '\n';
}

}

std::string policyStamp()
{
    std::string stamp;
    struct stat st;
    for (const std::string &path : { std::string(suiteFolder), std::string(PolicyFolder::path) }) {
        // lstat() describes a link itself, not its target. If a folder is missing the stamp ends
        // here, so its later creation gives a different stamp.
        if (lstat(path.c_str(), &st) != 0)
            return stamp;
        addStamp(stamp, path, st);
    }
    const int dirFd = open(PolicyFolder::path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    std::vector<std::string> names;
    if (dirFd < 0 || !listNames(dirFd, names)) {
        if (dirFd >= 0)
            close(dirFd);
        return stamp;
    }
    for (const std::string &name : names) {
        if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            addStamp(stamp, name, st);
    }
    close(dirFd);
    return stamp;
}

PolicyFolder readPolicy(const PolicyReport &report)
{
    Reader reader(report);
    // Must come before any reading: a file written during the read then differs from this stamp
    // and shows up as a change afterwards.
    reader.policy.stamp = policyStamp();
    const int suite = openFolder(AT_FDCWD, suiteFolder, suiteFolder, reader);
    if (suite < 0)
        return reader.policy;
    const int dirFd = openFolder(suite, folderName, PolicyFolder::path, reader);
    close(suite);
    if (dirFd < 0)
        return reader.policy;
    std::vector<std::string> names;
    // All or nothing: reading only some of too many files would make entries of the others look
    // unlisted and lose their blocks.
    if (!listNames(dirFd, names))
        reader.refuseFolder(PolicyFolder::path, strerror(errno));
    else if (names.size() > maxFiles)
        reader.refuseFolder(PolicyFolder::path, "more than " + std::to_string(maxFiles) + " files");
    else {
        for (const std::string &name : names)
            reader.readFile(dirFd, name);
    }
    close(dirFd);
    return reader.policy;
}

// Works in two passes: the first filters and completes the existing records in their order, the
// second appends entries that only the policy lists. If gimp.desktop is held only by site.list and
// that file no longer lists it, the record goes; with "panel" as well, it stays with that reason;
// if site.list is refused, both reasons stay.
std::vector<RegistryRecord> unionWithPolicy(
    const std::vector<RegistryRecord> &records, const PolicyFolder &policy)
{
    const std::string prefix(registryPolicyPrefix);
    const auto reasonOf = [&prefix](const std::string &path) { return prefix + path; };
    const auto addReason = [](RegistryRecord &record, const std::string &reason) {
        if (std::find(record.reasons.begin(), record.reasons.end(), reason) == record.reasons.end())
            record.reasons.push_back(reason);
    };

    std::vector<RegistryRecord> out;
    for (const RegistryRecord &record : records) {
        RegistryRecord kept { record.entry, {} };
        const std::vector<std::string> listing = policy.filesListing(record.entry);
        for (const std::string &reason : record.reasons) {
            // The panel's reason and those of an unknown kind are passed on without a look at the
            // folder.
            if (reason.compare(0, prefix.size(), prefix) != 0) {
                kept.reasons.push_back(reason);
                continue;
            }
            const std::string path = reason.substr(prefix.size());
            if (policy.isRefused(path)
                || std::find(listing.begin(), listing.end(), path) != listing.end())
                kept.reasons.push_back(reason);
        }
        for (const std::string &path : listing)
            addReason(kept, reasonOf(path));
        if (!kept.reasons.empty())
            out.push_back(std::move(kept));
    }
    for (const PolicyFile &file : policy.files) {
        for (const PolicyEntry &listed : file.entries) {
            const std::string &entry = listed.name;
            auto found = std::find_if(out.begin(), out.end(),
                [&entry](const RegistryRecord &record) { return record.entry == entry; });
            if (found == out.end()) {
                out.push_back(RegistryRecord { entry, {} });
                // push_back() may move the vector's storage, so the position is taken anew.
                found = out.end() - 1;
            }
            addReason(*found, reasonOf(file.path));
        }
    }
    return out;
}

// A lockdown file has the mode Enforce and a separate flag, so it gives "enforce" here too.
const char *modeWord(PolicyMode mode)
{
    switch (mode) {
    case PolicyMode::Audit:
        return "audit";
    case PolicyMode::Enforce:
        break;
    }
    return "enforce";
}

const char *scopeWord(PolicyScope scope)
{
    switch (scope) {
    case PolicyScope::Only:
        return "only";
    case PolicyScope::Except:
        return "except";
    case PolicyScope::Everyone:
        break;
    }
    return "everyone";
}

// Lines count from 1, which leaves 0 free to mean not listed.
int PolicyFile::lineOf(const std::string &entry) const
{
    for (const PolicyEntry &e : entries) {
        if (e.name == entry)
            return e.line;
    }
    return 0;
}

// The pointer leads into files and holds only while that vector is neither changed nor destroyed.
const PolicyFile *PolicyFolder::file(const std::string &path) const
{
    for (const PolicyFile &f : files) {
        if (f.path == path)
            return &f;
    }
    return nullptr;
}

// Stops at the first error, with file filled only up to that point, so a caller must look at error
// before using it. Bad entry lines only add a complaint. Empty text is a valid file without
// entries.
ParsedPolicyFile parsePolicyFile(const std::string &path, std::string_view text)
{
    ParsedPolicyFile parsed;
    PolicyFile &file = parsed.file;
    file.path = path;
    bool entrySeen = false;
    int modeLine = 0;
    size_t start = 0;
    for (int number = 1; start < text.size(); ++number) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string line = trimmed(std::string(text.substr(start, end - start)));
        start = end + 1;
        // "#" starts a comment only at the start of a line; "gimp.desktop # note" is taken whole
        // and fails as an entry name. Skipped lines still count in the numbering.
        if (line.empty() || line[0] == '#')
            continue;
        const std::vector<std::string> words = wordsOf(line);
        const std::string at = path + ':' + std::to_string(number) + ": ";
        if (isDirective(words[0])) {
            const std::string &word = words[0];
            if (entrySeen) {
                parsed.error = at + "directive after the first entry (\"" + word
                    + "\" must come before every desktop file name)";
                return parsed;
            }
            if (word == "mode") {
                if (modeLine != 0) {
                    parsed.error = at + "a second mode line (the first is line "
                        + std::to_string(modeLine) + ")";
                    return parsed;
                }
                if (words.size() != 2
                    || (words[1] != "enforce" && words[1] != "audit" && words[1] != "lockdown")) {
                    parsed.error = at + "mode must be \"enforce\", \"audit\" or \"lockdown\"";
                    return parsed;
                }
                modeLine = number;
                file.modeLine = number;
                // "lockdown" is stored as Enforce plus the flag, so code that looks only at the
                // mode treats its entries as enforced.
                file.mode = words[1] == "audit" ? PolicyMode::Audit : PolicyMode::Enforce;
                file.lockdown = words[1] == "lockdown";
                continue;
            }
            if (words.size() < 2) {
                parsed.error = at + word + " names no one";
                return parsed;
            }
            const bool except = word.compare(0, 7, "except-") == 0;
            const PolicyScope scope = except ? PolicyScope::Except : PolicyScope::Only;
            // Everyone here means no scope line so far. "users kiosk" followed by "groups guests"
            // adds up under Only; an "except-users" line after them refuses the file.
            if (file.scope != PolicyScope::Everyone && file.scope != scope) {
                parsed.error = at + "users or groups and except-users or except-groups in one file";
                return parsed;
            }
            file.scope = scope;
            // The listed and the excepted names share the same two vectors; scope alone tells
            // which they are.
            std::vector<PolicyName> &names
                = word == "users" || word == "except-users" ? file.users : file.groups;
            for (size_t i = 1; i < words.size(); ++i)
                names.push_back(PolicyName { words[i], number });
            continue;
        }
        // Set before the name is checked, so a rejected line also ends the directives: "user
        // kiosk" followed by "mode audit" refuses the file at the second line.
        entrySeen = true;
        if (!isEntryName(line)) {
            parsed.complaints.push_back(
                at + "not a desktop file name (such as firefox-esr.desktop); line left out");
            continue;
        }
        if (file.lineOf(line) == 0)
            file.entries.push_back(PolicyEntry { line, number });
    }
    return parsed;
}

// Gives one rule for each reason, in the record's order. The rules point into policy, which must
// outlive them unchanged.
std::vector<ReasonRule> reasonRules(const RegistryRecord &record, const PolicyFolder &policy)
{
    const std::string prefix(registryPolicyPrefix);
    std::vector<ReasonRule> rules;
    for (const std::string &reason : record.reasons) {
        ReasonRule rule;
        rule.reason = reason;
        if (reason.compare(0, prefix.size(), prefix) == 0) {
            rule.path = reason.substr(prefix.size());
            const PolicyFile *file = policy.file(rule.path);
            // Asked before the listing, since a refused file is not among those read and would
            // otherwise pass for Gone.
            if (policy.isRefused(rule.path))
                rule.kind = ReasonRule::Kind::Refused;
            else if (file && file->lineOf(record.entry) != 0) {
                rule.kind = ReasonRule::Kind::File;
                rule.file = file;
            } else
                rule.kind = ReasonRule::Kind::Gone;
        }
        rules.push_back(std::move(rule));
    }
    return rules;
}

// Files that audit or apply to some users only leave the menu entry alone, as do Gone reasons.
// Read keep only when the result is false: Refused followed by Panel returns true with keep
// already set.
bool menuBlocked(const std::vector<ReasonRule> &rules, bool &keep)
{
    keep = false;
    for (const ReasonRule &rule : rules) {
        if (rule.kind == ReasonRule::Kind::Panel
            || (rule.kind == ReasonRule::Kind::File && rule.file->everyoneEnforced()))
            return true;
        if (rule.kind == ReasonRule::Kind::Refused)
            keep = true;
    }
    return false;
}
