// Puts a desktop entry on the Tessavor blacklist or takes it off again, for the
// panel, which runs it as change_file.sh, a link to this program; re-applies
// the registered blacklist after a package upgrade. See change-file.8.
#include "check.h"
#include "diversion.h"
#include "entry_file.h"
#include "entry_text.h"
#include "policy_folder.h"
#include "privilege.h"
#include "service_files.h"
#include "state_folder.h"
#include "status.h"
#include "warn.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

void warnRaw(const std::string &line)
{
    const std::string text = line + '\n';
    (void)!write(STDERR_FILENO, text.data(), text.size());
}

void warn(const std::string &message)
{
    warnRaw("change_file.sh: " + message);
}

namespace {

enum class Verb { Add, Delete };

// A package upgrade may keep replacing the entry; after this many changes
// under our hands the run gives up rather than hold the lock on.
constexpr int maxAttempts = 8;

const int endingSignals[] = { SIGTERM, SIGINT, SIGHUP, SIGQUIT };

sigset_t endingSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : endingSignals)
        sigaddset(&set, sig);
    return set;
}

// Nothing from the caller decides what runs or how files come out: no
// environment, the default signal actions, a fixed umask, and descriptors
// 0 to 2 open, so no file of ours takes the place of standard error.
void startClean()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0)
            open("/dev/null", O_RDWR);
    }
    clearenv();
    setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
    umask(022);
    for (int sig : endingSignals)
        signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// While a temporary file exists, an ending signal waits; at these points,
// with none left, it ends the run at once.
void blockEndingSignals()
{
    const sigset_t set = endingSignalSet();
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

void takePendingSignals()
{
    const sigset_t set = endingSignalSet();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

const char usageText[] = "usage: %1$s add|delete /usr/share/applications/NAME.desktop\n"
                         "       %1$s reapply|restore-all\n"
                         "       %1$s status [--json] [NAME.desktop]\n"
                         "       %1$s check [--user NAME] NAME.desktop|PROGRAM\n";

[[noreturn]] void usage()
{
    std::string text(usageText);
    text.pop_back();
    size_t at;
    while ((at = text.find("%1$s")) != std::string::npos)
        text.replace(at, 4, "change_file.sh");
    fail(text, rejected);
}

// --help and --version name the program as it was called: change_file.sh,
// change-file or vek-blacklist.
int showHelp(const char *called, bool version)
{
    const std::string name = called && *called ? called : "change-file";
    const size_t slash = name.rfind('/');
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (version)
        printf("%s (Tessavor) %s\n", base.c_str(), VEK_VERSION);
    else
        printf(usageText, base.c_str());
    return fflush(stdout) == 0 ? 0 : 1;
}

std::string entryPath(const std::string &name)
{
    return std::string(AppsFolder::path) + '/' + name;
}

// Reads, rewrites and reads back one entry, with the lock held; starts over
// when the entry was replaced between the read and the rename. False when the
// entry is gone: its package was removed while it was diverted.
bool changeEntry(const AppsFolder &apps, StateFolder &state, Verb verb, const std::string &name,
    bool keepRegistry)
{
    const std::string path = entryPath(name);
    for (int attempt = 0;; ++attempt) {
        if (attempt == maxAttempts)
            fail(path + " kept changing while it was being rewritten; try again later");
        takePendingSignals();
        const EntryContent entry = readEntry(apps, name);
        int dropped = 0;
        const std::string next
            = verb == Verb::Add ? markEntry(entry.text) : unmarkEntry(entry.text, dropped);
        if (keepRegistry && attempt == 0)
            state.setRegistered(name, verb == Verb::Add);
        if (attempt == 0) {
            const DivertResult diverted
                = changeEntryThroughDiversion(apps, name, verb == Verb::Add);
            if (diverted == DivertResult::Gone)
                return false;
            if (diverted == DivertResult::Done)
                break;
        }
        if (next == entry.text)
            break;
        if (replaceEntry(apps, name, entry, next)) {
            for (int i = 0; i < dropped; ++i)
                warn(path + ": no saved Exec line to restore; removing the marker line");
            break;
        }
        warn(path + " was replaced while it was being rewritten; starting over");
    }
    const EntryContent now = readEntry(apps, name);
    const bool done = verb == Verb::Add ? fullyBlocked(now.text) : !panelBlacklisted(now.text);
    if (!done)
        fail(path + " is not in the requested state after \""
            + (verb == Verb::Add ? "add" : "delete") + '"');
    return true;
}

// Root keeps the entry's owner and mode, but does not take the word of an
// entry that anyone could have written.
void requireOwnerAloneWrites(const struct stat &entry, const std::string &path)
{
    if (entry.st_mode & (S_IWGRP | S_IWOTH))
        fail("refusing " + path + ": others than its owner can write it");
}

bool canChangeDirectly(
    const AppsFolder &apps, const ServicesFolder &services, const struct stat &entry)
{
    return entry.st_uid == geteuid() && (entry.st_mode & S_IRUSR) && (entry.st_mode & S_IWUSR)
        && faccessat(apps.fd(), ".", W_OK, AT_EACCESS) == 0 && StateFolder::ownedByCaller()
        && (!services.exists() || faccessat(services.fd(), ".", W_OK, AT_EACCESS) == 0);
}

// Root changes only folders whose names no one else can swap.
void requireFoldersOwnedByRoot(const AppsFolder &apps, const ServicesFolder &services)
{
    apps.requireOwnedByCaller();
    if (services.exists())
        services.requireOwnedByCaller();
}

void removeStaleTemporaries(const AppsFolder &apps, const ServicesFolder &services)
{
    apps.removeStaleTemporaries();
    if (services.exists())
        services.removeStaleTemporaries();
}

std::string joined(const std::vector<std::string> &files)
{
    std::string named;
    for (const std::string &file : files)
        named += (named.empty() ? "" : ", ") + file;
    return named;
}

// An entry that a policy file lists stays blocked whoever asks: the
// administrator lifts it by taking its line out of the file. A file refused
// now keeps the block its line gave before, as in reapply: the registry's
// policy reasons (records) say which.
void refuseListedByPolicy(
    const std::string &name, const PolicyFolder &policy, const std::vector<RegistryRecord> &records)
{
    const std::vector<std::string> files = policy.filesListing(name);
    if (!files.empty())
        fail(entryPath(name) + " stays on the blacklist: the policy file"
                + (files.size() > 1 ? "s " : " ") + joined(files)
                + (files.size() > 1 ? " list" : " lists")
                + " it; nothing was changed, the line must be taken out of the policy",
            rejected);
    const std::string prefix(registryPolicyPrefix);
    std::vector<std::string> refused;
    for (const RegistryRecord &record : records) {
        for (const std::string &reason : record.reasons) {
            if (record.entry == name && reason.compare(0, prefix.size(), prefix) == 0
                && policy.isRefused(reason.substr(prefix.size())))
                refused.push_back(reason.substr(prefix.size()));
        }
    }
    if (!refused.empty())
        fail(entryPath(name) + " stays on the blacklist: the policy file"
                + (refused.size() > 1 ? "s " : " ") + joined(refused) + " listed it and "
                + (refused.size() > 1 ? "are" : "is")
                + " refused now; nothing was changed, a policy file must be root's and writable "
                  "by no one else, or its line taken out",
            rejected);
}

int changeOne(Verb verb, const std::string &verbWord, const std::string &path)
{
    const std::string name = entryNameOf(path);
    const AppsFolder apps;
    const ServicesFolder services;
    const struct stat st = statEntry(apps, name);
    // Told before any password is asked for; root's run below decides.
    if (verb == Verb::Delete && geteuid() != 0)
        refuseListedByPolicy(name, readPolicy(nullptr), {});
    if (geteuid() != 0 && !canChangeDirectly(apps, services, st))
        return runThroughPkexec(verbWord, path);
    if (geteuid() == 0)
        requireFoldersOwnedByRoot(apps, services);
    // Before the change lock: dpkg's own run takes the change lock for its
    // trigger while holding dpkg's.
    if (geteuid() == 0)
        holdDpkgLock();
    StateFolder state;
    state.lock();
    blockEndingSignals();
    removeStaleTemporaries(apps, services);
    if (geteuid() == 0)
        requireOwnerAloneWrites(statEntry(apps, name), path);
    if (verb == Verb::Delete)
        refuseListedByPolicy(name, readPolicy(warn), state.records());
    if (changeEntry(apps, state, verb, name, true))
        changeServices(apps, services, verb == Verb::Add, name, state.registered());
    return 0;
}

// One entry of the registry, blocked or restored with its service files, if
// it is there. blocked names the entries that stay blocked: a service file
// that one of them also needs stays blocked.
bool changeIfPresent(const AppsFolder &apps, const ServicesFolder &services, StateFolder &state,
    Verb verb, const std::string &name, const std::vector<std::string> &blocked)
{
    try {
        entryNameOf(entryPath(name));
        struct stat st;
        if (fstatat(apps.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return true;
        requireOwnerAloneWrites(statEntry(apps, name), entryPath(name));
        if (changeEntry(apps, state, verb, name, false))
            changeServices(apps, services, verb == Verb::Add, name, blocked);
        return true;
    } catch (const Failure &failure) {
        warn(failure.message);
        return false;
    }
}

// The registry's entries, one by one: a failure on one is reported and the
// others are still done. An entry that is not there stays registered.
// reapply first takes the policy folder into the registry: its entries join,
// and an entry that only a policy line asked for, now gone, is restored.
int changeRegistered(Verb verb)
{
    if (geteuid() != 0)
        fail("reapply and restore-all are run as root (by the package)");
    const AppsFolder apps;
    const ServicesFolder services;
    requireFoldersOwnedByRoot(apps, services);
    StateFolder state;
    state.lock();
    blockEndingSignals();
    removeStaleTemporaries(apps, services);
    // A policy file written meanwhile fired its path unit while this run was
    // active, which systemd folds into this run: so the folder is read again
    // until it stays as read. An entry that failed in an earlier round may not
    // come up again (a dropped one is off the registry), so failures stay.
    bool failed = false;
    for (int round = 0;; ++round) {
        const std::vector<RegistryRecord> before = state.records();
        std::vector<RegistryRecord> after = before;
        PolicyFolder policy;
        if (verb == Verb::Add) {
            policy = readPolicy(warn);
            after = unionWithPolicy(before, policy);
            state.writeRecords(after);
            std::vector<std::string> paths;
            for (const RegistryRecord &record : after)
                paths.push_back(entryPath(record.entry));
            learnOwners(paths);
        }
        // restore-all lifts every block: no entry keeps a service file blocked.
        // An entry blocked only for some users or only audited keeps its menu
        // entry (the guard refuses those in scope); one whose only say is a
        // refused file's keeps its menu entry as it is.
        std::vector<std::string> blocked;
        std::vector<Verb> menu(after.size(), verb);
        std::vector<bool> keep(after.size(), false);
        for (size_t i = 0; i < after.size() && verb == Verb::Add; ++i) {
            bool kept = false;
            if (!menuBlocked(reasonRules(after[i], policy), kept))
                menu[i] = Verb::Delete;
            keep[i] = kept;
            if (menu[i] == Verb::Add || kept)
                blocked.push_back(after[i].entry);
        }
        for (size_t i = 0; i < after.size(); ++i) {
            if (!keep[i]
                && !changeIfPresent(apps, services, state, menu[i], after[i].entry, blocked))
                failed = true;
        }
        for (const RegistryRecord &record : before) {
            const bool dropped = std::none_of(after.begin(), after.end(),
                [&record](const RegistryRecord &kept) { return kept.entry == record.entry; });
            if (dropped
                && !changeIfPresent(apps, services, state, Verb::Delete, record.entry, blocked))
                failed = true;
        }
        if (verb == Verb::Delete || policyStamp() == policy.stamp)
            return failed || policy.complaints ? 1 : 0;
        if (round + 1 == maxAttempts) {
            warn(std::string(PolicyFolder::path)
                + " kept changing while it was being applied; run reapply again");
            return 1;
        }
    }
}

int run(int argc, char **argv)
{
    const std::string verb = argc > 1 ? argv[1] : "";
    if (argc == 2 && verb == "reapply")
        return changeRegistered(Verb::Add);
    if (argc == 2 && verb == "restore-all")
        return changeRegistered(Verb::Delete);
    if (argc == 2 && (verb == "--help" || verb == "-h" || verb == "--version"))
        return showHelp(argv[0], verb == "--version");
    if (verb == "status") {
        const bool json = argc > 2 && std::string_view(argv[2]) == "--json";
        const int first = json ? 3 : 2;
        if (argc > first + 1)
            usage();
        return showStatus(argc == first + 1 ? argv[first] : nullptr, json);
    }
    if (verb == "check") {
        const bool named = argc > 2 && std::string_view(argv[2]) == "--user";
        if (argc != (named ? 5 : 3))
            usage();
        return checkProgram(named ? argv[3] : nullptr, argv[argc - 1]);
    }
    if (argc != 3 || (verb != "add" && verb != "delete"))
        usage();
    return changeOne(verb == "add" ? Verb::Add : Verb::Delete, verb, argv[2]);
}

}

int main(int argc, char **argv)
{
    startClean();
    try {
        return run(argc, argv);
    } catch (const Failure &failure) {
        warn(failure.message);
        return failure.status;
    }
}
