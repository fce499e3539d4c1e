/*
 * Turns the registry, the policy folder and the desktop entries into one Policy: which files are
 * guarded, by which rules, and which files are exempt. A build reads the policy files first, then
 * notes the programs that unregistered entries start, and only then resolves each record to a
 * file, because a shared program must not be guarded. Digests, last good policy files and lines
 * already logged live on in the builder from one build to the next. The finished Policy is then
 * written out as a status file and asked, for an open file, which guarded file it is or copies.
 */
#include "guard_policy.h"

#include "entry_commands.h"
#include "guard_log.h"
#include "registry.h"
#include "small_file.h"
#include "started_program.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr size_t entryLimit = 1 << 20;
constexpr size_t registryLimit = 16 << 20;
// A guarded file is hashed when the policy is computed, off the decision
// path; a file that takes longer is guarded by itself only.
constexpr auto guardedHashTime = std::chrono::seconds(60);
const char *const applicationFolders[]
    = { "/usr/local/share/applications", "/usr/share/applications" };

// "/usr/bin/tool" gives "/usr/bin"; "/tool" and a name without a slash both give "/".
std::string parentOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// Desktop file name of an entry below an applications folder, as menus
// name it: subfolders joined with "-".
void scanEntries(const std::string &folder, const std::string &prefix, int depth,
    std::vector<std::pair<std::string, std::string>> &out)
{
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent *e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = folder + '/' + name;
        // stat follows symbolic links, so a linked entry or folder counts like a real one; the
        // depth limit is what ends a loop of linked folders.
        struct stat st { };
        if (::stat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode) && depth > 0)
            scanEntries(path, prefix + name + '-', depth - 1, out);
        else if (S_ISREG(st.st_mode) && name.size() > 8
            && name.compare(name.size() - 8, 8, ".desktop") == 0)
            out.emplace_back(prefix + name, path);
    }
    ::closedir(dir);
}

// Programs are keyed by device and inode, so another path to the same file still matches. emplace
// keeps the first entry noted, which is the one named in the status.
struct Shared {
    std::unordered_map<FileId, std::string, FileIdHash> byFile;
    void note(const StartedProgram &p, const std::string &entry)
    {
        if (p.found)
            byFile.emplace(p.id, entry);
        if (p.hasScript)
            byFile.emplace(p.scriptId, entry);
    }
};

// Every program that an entry off the registry starts.
Shared sharedPrograms(const std::set<std::string> &registered)
{
    Shared shared;
    for (const char *folder : applicationFolders) {
        std::vector<std::pair<std::string, std::string>> entries;
        scanEntries(folder, "", 3, entries);
        for (const auto &[name, path] : entries) {
            // Only the entry folder's own copy of a registered name is skipped. An entry of the
            // same name in the other applications folder still counts as unregistered, and its
            // program as shared.
            if (std::string(folder) == PolicyBuilder::entryFolder && registered.count(name))
                continue;
            std::string text;
            if (!readSmallFile(path, entryLimit, text))
                continue;
            // The lines as they stand are wanted here: what matters is what this entry starts now.
            const EntryCommands commands = currentCommands(text);
            if (commands.exec)
                shared.note(startedProgram(*commands.exec, false), name);
            if (commands.tryExec)
                shared.note(startedProgram(*commands.tryExec, true), name);
        }
    }
    return shared;
}

}

// Gives the chunk digests of a file, hashing it only when its key is new. The pointer leads into
// digestCache, so copy the list if it must outlive the entry there. Null means the file could not
// be hashed, and the file is then guarded by its identity alone.
const std::vector<file_digest::Digest> *PolicyBuilder::digestsOf(
    const std::string &path, const FileKey &key)
{
    // Marks the key for the end of build, which drops the digests that no guarded file asked for.
    digestUsed[key] = true;
    const auto known = digestCache.find(key);
    if (known != digestCache.end())
        return known->second.empty() ? nullptr : &known->second;
    std::vector<file_digest::Digest> digests;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat st { };
    // The path may lead to another file by now; hashing that one would store its content under the
    // wrong key.
    if (fd >= 0 && ::fstat(fd, &st) == 0 && fileKeyOf(st) == key) {
        if (!file_digest::digests(
                fd, key.size, file_digest::Clock::now() + guardedHashTime, digests))
            digests.clear();
    }
    if (fd >= 0)
        ::close(fd);
    // A failure is kept too, as an empty list, so the file is not hashed again until its key
    // changes.
    auto &slot = digestCache[key];
    slot = std::move(digests);
    return slot.empty() ? nullptr : &slot;
}

// Logs a line only if the build before did not have it. told holds that build's lines and telling
// gathers this one's; build swaps them at its end, so a problem that goes away and returns is
// logged again.
void PolicyBuilder::tell(const std::string &line)
{
    if (!told.count(line))
        guardLog(line);
    telling.insert(line);
}

// The pointers lead into policy.rules, so they hold only while that policy lives and its rules are
// not added to.
std::vector<const GuardRule *> PolicyBuilder::rulesOf(const Policy &policy, const GuardedFile &file)
{
    std::vector<const GuardRule *> rules;
    rules.reserve(file.rules.size());
    for (size_t i : file.rules)
        rules.push_back(&policy.rules[i]);
    return rules;
}

// Copies a policy file's mode, scope and names into a rule, with the names resolved to ids. Each
// name is looked up once a build, through the users and groups maps, so all rules of one build
// agree on it, and build later copies the same answers into policy->names.
void PolicyBuilder::scopeOf(const PolicyFile &file, GuardRule &rule)
{
    const auto userId = [this](const std::string &name) {
        auto known = users.find(name);
        if (known == users.end()) {
            uid_t id = 0;
            const bool found = resolveUser(name, id);
            known = users.emplace(name, std::make_pair(found, id)).first;
        }
        return known->second;
    };
    const auto groupId = [this](const std::string &name) {
        auto known = groups.find(name);
        if (known == groups.end()) {
            gid_t id = 0;
            const bool found = resolveGroup(name, id);
            known = groups.emplace(name, std::make_pair(found, id)).first;
        }
        return known->second;
    };
    rule.mode = file.mode;
    rule.scope = file.scope;
    // A name that did not resolve is logged once with its place, and once
    // again when it does.
    const auto answer = [&](const char *kind, const PolicyName &name,
                            const std::pair<bool, unsigned> &found, std::vector<unsigned> &ids) {
        const std::string place = file.path + ':' + std::to_string(name.line) + ": ";
        // The full text is also the key in the unresolved sets, for example "FILE:7: no user kiosk
        // (it matches no one until it is known)". A name moved to another line therefore counts as
        // a new one.
        const std::string missing
            = place + "no " + kind + ' ' + name.name + " (it matches no one until it is known)";
        if (found.first) {
            ids.push_back(found.second);
            if (unresolvedBefore.count(missing) && !unresolvedNow.count(missing)) {
                guardLog(place + kind + ' ' + name.name + " is known now ("
                    + (kind[0] == 'u' ? "uid " : "gid ") + std::to_string(found.second) + ')');
                // Erased so that the same place is not announced again later in this build.
                unresolvedBefore.erase(missing);
            }
            return;
        }
        // The name adds no id but stays listed in the rule as unknown.
        rule.unknown.push_back(std::string(kind) + ' ' + name.name);
        tell(missing);
        unresolvedNow.insert(missing);
    };
    for (const PolicyName &user : file.users) {
        rule.users.push_back(user.name);
        answer("user", user, userId(user.name), rule.uids);
    }
    for (const PolicyName &group : file.groups) {
        rule.groups.push_back(group.name);
        answer("group", group, groupId(group.name), rule.gids);
    }
}

// Makes one rule for each reason that the entry is blocked, so one record can bring several. A
// reason without a policy file gets a rule with no line or scope filled in.
std::vector<GuardRule> PolicyBuilder::rulesFor(
    const RegistryRecord &record, const PolicyFolder &folder)
{
    std::vector<GuardRule> rules;
    for (const ReasonRule &reason : reasonRules(record, folder)) {
        GuardRule rule;
        rule.entry = record.entry;
        rule.source = reason.kind == ReasonRule::Kind::Panel ? "panel" : reason.path;
        const PolicyFile *file = reason.file;
        // A file that is refused now still counts as last read well, provided that version named
        // the entry (lineOf gives 0 if not). A file that is gone gives no rule.
        if (reason.kind == ReasonRule::Kind::Refused) {
            const auto known = lastGood.find(reason.path);
            if (known != lastGood.end() && known->second.lineOf(record.entry) != 0)
                file = &known->second;
        } else if (reason.kind == ReasonRule::Kind::Gone)
            continue;
        if (file) {
            rule.line = file->lineOf(record.entry);
            scopeOf(*file, rule);
        }
        rules.push_back(std::move(rule));
    }
    return rules;
}

std::vector<GuardRule> PolicyBuilder::lockdownRules(const PolicyFolder &folder)
{
    std::vector<GuardRule> rules;
    // A refused file keeps the lockdown it gave when last read well.
    std::vector<const PolicyFile *> files;
    for (const PolicyFile &file : folder.files)
        files.push_back(&file);
    // lastGood holds the well-read files as well, so only refused ones are taken from it;
    // otherwise a file would give its lockdown twice.
    for (const auto &[path, file] : lastGood) {
        if (folder.isRefused(path))
            files.push_back(&file);
    }
    // Sorting by path keeps the order of the rules the same whether a file was read now or comes
    // from lastGood.
    std::sort(files.begin(), files.end(),
        [](const PolicyFile *a, const PolicyFile *b) { return a->path < b->path; });
    for (const PolicyFile *file : files) {
        if (!file->lockdown)
            continue;
        GuardRule rule;
        rule.source = file->path;
        rule.line = file->modeLine;
        scopeOf(*file, rule);
        rules.push_back(std::move(rule));
    }
    return rules;
}

std::shared_ptr<Policy> PolicyBuilder::build()
{
    auto policy = std::make_shared<Policy>();
    // The number goes up with every build, so two policies of one builder can be told apart.
    policy->generation = ++generation;
    never.refresh();
    digestUsed.clear();

    std::string registryText;
    readSmallFile(registryFile, registryLimit, registryText);
    // The policy folder as the change program reads it: what reapply is
    // about to write holds already.
    telling.clear();
    users.clear();
    groups.clear();
    unresolvedNow.clear();
    const PolicyFolder folder = readPolicy([this](const std::string &line) { tell(line); });
    const std::vector<RegistryRecord> records
        = unionWithPolicy(parseRegistry(registryText), folder);
    // Only refused files keep their older version; the rest are dropped and the files read well
    // now are put in anew. This must come before lockdownRules and rulesFor, which both read
    // lastGood. Deleting a policy file thus ends its effect, while breaking one does not.
    for (auto it = lastGood.begin(); it != lastGood.end();)
        it = folder.isRefused(it->first) ? std::next(it) : lastGood.erase(it);
    for (const PolicyFile &file : folder.files)
        lastGood[file.path] = file;
    policy->lockdown = lockdownRules(folder);
    // flatpak runs the system's bwrap, which mounts in a user namespace of
    // its own. A dpkg upgrade renames a new one over it, in a watched folder.
    if (!policy->lockdown.empty()) {
        struct stat st { };
        // Taken only as a regular file of root's that group and others cannot write (022), since
        // its identity goes on the policy's list of mounters.
        if (::stat("/usr/bin/bwrap", &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0
            && !(st.st_mode & 022))
            policy->mounters.push_back(fileIdOf(st));
    }
    // All records must be in this set before the scan, or a registered entry would make its own
    // program look shared.
    std::set<std::string> registered;
    for (const RegistryRecord &r : records)
        registered.insert(r.entry);
    const Shared shared = sharedPrograms(registered);

    // Folders where a change can alter the outcome. The set keeps each once, however many entries
    // lead to it.
    std::set<std::string> folders
        = { parentOf(registryFile), "/etc", parentOf(PolicyFolder::path), PolicyFolder::path };
    for (const char *f : applicationFolders)
        folders.insert(f);
    // The folders of exec_line::systemPath: a program added to one can change which file a bare
    // name finds.
    for (const char *p :
        { "/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin" })
        folders.insert(p);

    auto line = [&](const std::string &entry, const char *state, const std::string &detail) {
        policy->status.push_back({ entry, state, detail });
    };
    // The record being looked at has its rules from here on in policy->rules.
    size_t firstRule = 0;
    // Puts a file under the current record's rules, creating its GuardedFile when first met. Later
    // records that reach the same file add their rules to it, while its path and entry stay those
    // of the first.
    auto guard = [&](const std::string &entry, const std::string &path, const FileId &id) {
        folders.insert(parentOf(path));
        const auto known = policy->byId.find(id);
        if (known == policy->byId.end()) {
            struct stat st { };
            // The file is looked at again because the path may lead elsewhere since the program
            // was resolved; then nothing is guarded.
            if (::stat(path.c_str(), &st) != 0 || !(fileIdOf(st) == id))
                return;
            GuardedFile file { path, entry, {}, fileKeyOf(st), {} };
            if (const auto *d = digestsOf(path, file.key))
                file.digests = *d;
            // The index is the size before push_back, so both maps must be filled before the file
            // is added.
            policy->byId.emplace(id, policy->files.size());
            // Only a hashed file can be matched by content, so one without digests stays out of
            // bySize.
            if (!file.digests.empty())
                policy->bySize[file.key.size].push_back(policy->files.size());
            policy->files.push_back(std::move(file));
        }
        GuardedFile &file = policy->files[policy->byId.at(id)];
        // If one record brought rules 0 and 1 and the next brings rule 2, a file that both start
        // ends with 0, 1 and 2. The search keeps a record that reaches the file twice from adding
        // its rules twice.
        for (size_t i = firstRule; i < policy->rules.size(); ++i) {
            if (std::find(file.rules.begin(), file.rules.end(), i) == file.rules.end())
                file.rules.push_back(i);
        }
        line(entry, "guarded", path);
    };
    // One program, checked against the rules that keep it unblocked.
    auto consider = [&](const std::string &entry, const StartedProgram &p) {
        if (!p.found) {
            line(entry, "not guarded", "program not found: " + p.word);
            // An absolute path names the one place where the program could turn up, so its folder
            // is watched.
            if (!p.word.empty() && p.word[0] == '/')
                folders.insert(parentOf(p.word));
            return;
        }
        folders.insert(parentOf(p.path));
        const std::string why = never.reason(p.path, p.id);
        if (!why.empty()) {
            line(entry, "not guarded", why);
            return;
        }
        // An interpreter runs many other scripts, so it is not guarded itself; its script is,
        // unless that must stay unblocked or another entry starts it too.
        if (p.interpreter) {
            if (!p.hasScript) {
                line(entry, "not guarded", "interpreter");
                return;
            }
            const std::string scriptWhy = never.reason(p.scriptPath, p.scriptId);
            const auto other = shared.byFile.find(p.scriptId);
            if (!scriptWhy.empty()) {
                line(entry, "not guarded",
                    "interpreter (the script " + p.scriptPath + ": " + scriptWhy + ")");
            } else if (other != shared.byFile.end()) {
                line(entry, "not guarded",
                    "interpreter (the script " + p.scriptPath + " is also started by "
                        + other->second + ")");
            } else {
                line(entry, "not guarded",
                    "interpreter (the script " + p.scriptPath + " is guarded)");
                guard(entry, p.scriptPath, p.scriptId);
            }
            return;
        }
        const auto other = shared.byFile.find(p.id);
        // Guarding it would also stop an entry that is not on the registry.
        if (other != shared.byFile.end()) {
            line(entry, "not guarded", "also started by " + other->second);
            return;
        }
        guard(entry, p.path, p.id);
    };

    for (const RegistryRecord &record : records) {
        // Set before the record's rules are added, so guard takes exactly the rules from here to
        // the end. The rules stay in the policy even when no file is found for them.
        firstRule = policy->rules.size();
        for (GuardRule &rule : rulesFor(record, folder))
            policy->rules.push_back(std::move(rule));
        std::string text;
        const std::string path = std::string(entryFolder) + '/' + record.entry;
        // A name with a slash could lead out of the entry folder, so it is not read.
        if (record.entry.find('/') != std::string::npos || !readSmallFile(path, entryLimit, text)) {
            line(record.entry, "not guarded", "entry not found: " + path);
            continue;
        }
        // A blocked entry's present lines no longer show what it started, so the kept originals
        // are used.
        const EntryCommands commands = originalCommands(text);
        if (!commands.exec && !commands.tryExec) {
            line(record.entry, "not guarded", "no Exec line to guard");
            continue;
        }
        // Stays not found when there is no Exec, and the TryExec program is then considered by
        // itself.
        StartedProgram execProgram;
        if (commands.exec) {
            execProgram = startedProgram(*commands.exec, false);
            consider(record.entry, execProgram);
        }
        if (commands.tryExec) {
            const StartedProgram p = startedProgram(*commands.tryExec, true);
            // The usual TryExec names the Exec's program again: one line.
            if (!(p.found && execProgram.found && p.id == execProgram.id))
                consider(record.entry, p);
        }
    }
    for (auto it = digestCache.begin(); it != digestCache.end();) {
        it = digestUsed.count(it->first) ? std::next(it) : digestCache.erase(it);
    }
    // guardedFileOf asks for exemptions only to decide on a comparison by content, so addFiles is
    // given just the sizes that a guarded file with digests has.
    std::unordered_set<off_t> guardedSizes;
    for (const auto &same : policy->bySize)
        guardedSizes.insert(same.first);
    never.addFiles(policy->exempt, guardedSizes);
    // A shared program may be a byte-for-byte copy of a guarded file; exempting it keeps the
    // content match from catching it.
    for (const auto &s : shared.byFile)
        policy->exempt.insert(s.first);
    policy->watchFolders.assign(folders.begin(), folders.end());
    // Names that were not found go in too, with found false and id 0; the id means something only
    // when found is true.
    for (const auto &[name, found] : users)
        policy->names.push_back({ false, name, found.first, found.second });
    for (const auto &[name, found] : groups)
        policy->names.push_back({ true, name, found.first, found.second });
    policy->unresolved.assign(unresolvedNow.begin(), unresolvedNow.end());
    // The next build compares with this set to tell which names have become known.
    unresolvedBefore = unresolvedNow;
    told.swap(telling);
    return policy;
}

// Writes the policy's state as lines of three fields split by tabs. Lines about the guard as a
// whole have an empty first field, as in "\tengine\tbpf"; the others begin with the entry. False
// means that the new status was not put in place.
bool writeStatus(const Policy &policy, const std::string &engine)
{
    ::mkdir("/run/vek-tessavor", 0755);
    ::mkdir(guardRunFolder, 0755);
    std::string text = "\tengine\t" + engine + '\n';
    for (const GuardRule &rule : policy.lockdown) {
        std::string where = rule.source + ':' + std::to_string(rule.line);
        // A tab or newline inside a value would start a new field or line, so each becomes a
        // space.
        for (char &c : where) {
            if (c == '\t' || c == '\n')
                c = ' ';
        }
        text += "\tlockdown\t" + where
            + (engine == "bpf" ? ": held by the kernel program"
                               : ": not held (it needs the kernel program, the BPF LSM)")
            + '\n';
    }
    for (std::string line : policy.unresolved) {
        for (char &c : line) {
            if (c == '\t' || c == '\n')
                c = ' ';
        }
        text += "\tunresolved\t" + line + '\n';
    }
    for (const StatusLine &s : policy.status) {
        std::string detail = s.detail;
        for (char &c : detail) {
            if (c == '\t' || c == '\n')
                c = ' ';
        }
        text += s.entry + '\t' + s.state + '\t' + detail + '\n';
    }
    const std::string temporary = std::string(statusFile) + ".new";
    const int fd
        = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return false;
    ::fchmod(fd, 0644);
    // A single write must take the whole text; a short one counts as failed.
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close stands first so that the descriptor is closed even after a failed write.
    ok = ::close(fd) == 0 && ok;
    // The rename puts the text in place in one step, so a reader meets the earlier status or the
    // new one, not half of one.
    return ok && ::rename(temporary.c_str(), statusFile) == 0;
}

// Gives the index in policy.files of the guarded file that fd is, or is a copy of, and -1 for
// neither. The cheap checks come first: identity, then exemption and size, and only a file of a
// guarded size is read. With -1 the caller must look at timedOut, which tells an unfinished
// comparison from a real difference.
long guardedFileOf(const Policy &policy, int fd, const struct stat &st,
    file_digest::Clock::time_point deadline, bool &timedOut)
{
    timedOut = false;
    const auto guarded = policy.byId.find(fileIdOf(st));
    if (guarded != policy.byId.end())
        return static_cast<long>(guarded->second);
    const auto same = policy.bySize.find(st.st_size);
    if (policy.exempt.count(fileIdOf(st)) || same == policy.bySize.end())
        return -1;
    std::vector<const std::vector<file_digest::Digest> *> candidates;
    // Candidates stand in the order of same->second, so which leads back to the file: with indexes
    // 4 and 9, which 1 means file 9.
    for (size_t i : same->second)
        candidates.push_back(&policy.files[i].digests);
    size_t which = 0;
    const file_digest::Match match
        = file_digest::compare(fd, st.st_size, candidates, deadline, which);
    timedOut = match == file_digest::Match::TimedOut;
    return match == file_digest::Match::Copy ? static_cast<long>(same->second[which]) : -1;
}
