#include "diversion.h"

#include "bounded_read.h"
#include "entry_text.h"
#include "new_file.h"
#include "service_files.h"
#include "warn.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char *ourPackage = "vek-programcontrol";
constexpr const char *dpkgDivert = "/usr/bin/dpkg-divert";
constexpr const char *dpkgQuery = "/usr/bin/dpkg-query";
constexpr const char *dpkgAdmin = "/var/lib/dpkg";
// Named as entry_file.cpp names its temporary files, so a killed run's
// leftover is removed with theirs.
const std::string tempMark = ".tessavor-";

std::string inFolder(const char *folder, const std::string &name)
{
    return std::string(folder) + '/' + name;
}

bool haveDpkg()
{
    struct stat st;
    return access(dpkgDivert, X_OK) == 0 && access(dpkgQuery, X_OK) == 0
        && stat(dpkgAdmin, &st) == 0 && S_ISDIR(st.st_mode);
}

// Runs one of dpkg's programs by its fixed path with an argument vector and
// an environment of our own, no shell; its standard output is returned in
// out. Messages on standard error go to ours unless quiet. Returns the exit
// status, or -1 when it could not run or was killed.
int runDpkg(
    const char *program, const std::vector<std::string> &args, std::string &out, bool quiet = false)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        fail(std::string("cannot start ") + program + ": " + strerror(errno));
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program));
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char locale[] = "LC_ALL=C";
    char *const envp[] = { path, locale, nullptr };

    const pid_t pid = fork();
    if (pid < 0)
        fail(std::string("cannot start ") + program + ": " + strerror(errno));
    if (pid == 0) {
        // The ending signals are held back here; dpkg's programs get them.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        dup2(pipeFds[1], STDOUT_FILENO);
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        dup2(null, STDIN_FILENO);
        if (quiet)
            dup2(null, STDERR_FILENO);
        execve(program, argv.data(), envp);
        _exit(127);
    }
    close(pipeFds[1]);
    out.clear();
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // A few lines are expected; a runaway answer is cut, not kept whole.
        if (out.size() < 1024 * 1024)
            out.append(buffer, size_t(n));
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Diversion {
    std::string to;
    // As dpkg-divert --listpackage names it: LOCAL for an administrator's own.
    std::string package;
};

// dpkg's list of diversions, read from its file once a run and again after
// each change of ours. Asking dpkg-divert loads dpkg's database each time,
// some 0.3 s a call under the VM test's emulator, twice for each of
// reapply's entries. The file holds three lines a diversion: the path, where
// it goes, and the package or ":" for an administrator's own. One that does
// not read so leaves every question to dpkg-divert.
class DiversionList {
public:
    // False when dpkg-divert must be asked; otherwise diverted says whether
    // path is, and found where to and by whom.
    bool lookUp(const std::string &path, bool &diverted, Diversion &found)
    {
        if (!loaded)
            load();
        if (!usable)
            return false;
        const auto it = byPath.find(path);
        diverted = it != byPath.end();
        if (diverted)
            found = it->second;
        return true;
    }

    void forget()
    {
        loaded = false;
    }

private:
    void load()
    {
        loaded = true;
        usable = false;
        byPath.clear();
        const Fd admin(open(dpkgAdmin, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        std::string text;
        std::string why;
        const ReadResult read = admin.get() < 0
            ? ReadResult::Refused
            : readTrusted(admin.get(), "diversions", 64 * 1024 * 1024, text, why);
        // No file: dpkg has no diversions.
        if (read == ReadResult::Missing) {
            usable = true;
            return;
        }
        if (read != ReadResult::Read || (!text.empty() && text.back() != '\n')
            || text.find('\0') != std::string::npos)
            return;
        std::vector<std::string> lines;
        for (size_t start = 0; start < text.size();) {
            const size_t end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        if (lines.size() % 3 != 0)
            return;
        for (size_t i = 0; i < lines.size(); i += 3) {
            if (lines[i].empty() || lines[i + 1].empty() || lines[i + 2].empty())
                return;
            const std::string by = lines[i + 2] == ":" ? "LOCAL" : lines[i + 2];
            if (!byPath.emplace(lines[i], Diversion { lines[i + 1], by }).second)
                return;
        }
        usable = true;
    }

    bool loaded = false;
    bool usable = false;
    std::unordered_map<std::string, Diversion> byPath;
};

DiversionList &diversions()
{
    static DiversionList list;
    return list;
}

// Whether a package other than ours ships a path, as dpkg-query answered
// for a run that asked about many at once.
std::unordered_map<std::string, bool> &knownOwners()
{
    static std::unordered_map<std::string, bool> owners;
    return owners;
}

void runDpkgDivert(const std::vector<std::string> &args, const std::string &what)
{
    std::string out;
    const int status = runDpkg(dpkgDivert, args, out);
    diversions().forget();
    if (status != 0)
        fail("dpkg-divert could not " + what + "; see its message above");
}

std::string withoutNewline(std::string text)
{
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// The package that diverts path, "" for none (LOCAL for an
// administrator's own diversion).
std::string divertingPackage(const std::string &path)
{
    bool diverted = false;
    Diversion found;
    if (diversions().lookUp(path, diverted, found))
        return diverted ? found.package : "";
    std::string out;
    if (runDpkg(dpkgDivert, { "--listpackage", path }, out) != 0)
        fail("dpkg-divert cannot tell whether " + path + " is diverted");
    return withoutNewline(out);
}

// Where dpkg puts the package's file of a diverted path.
std::string trueName(const std::string &path)
{
    bool diverted = false;
    Diversion found;
    if (diversions().lookUp(path, diverted, found))
        return diverted ? found.to : path;
    std::string out;
    if (runDpkg(dpkgDivert, { "--truename", path }, out) != 0)
        fail("dpkg-divert cannot tell where " + path + " is diverted to");
    return withoutNewline(out);
}

// dpkg-query reads a name with a glob character as a pattern: each is
// escaped, so the pattern matches this one path.
std::string literalPattern(const std::string &path)
{
    std::string pattern;
    for (char c : path) {
        if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\')
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// Which of paths a package other than ours ships, from the lines
// "PACKAGE[, ...]: PATH" of dpkg-query --search for exactly these paths: a
// path that no line names has no package (exit status 1). False when
// dpkg-query could not answer.
bool askOwners(const std::vector<std::string> &paths, std::unordered_map<std::string, bool> &owned)
{
    std::vector<std::string> args { "--search" };
    for (const std::string &path : paths) {
        args.push_back(literalPattern(path));
        owned[path] = false;
    }
    std::string out;
    const int status = runDpkg(dpkgQuery, args, out, true);
    if (status != 0 && status != 1)
        return false;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos)
            end = out.size();
        const std::string line = out.substr(start, end - start);
        start = end + 1;
        // A package's name has no ": ", a path may.
        const size_t colon = line.find(": ");
        if (line.compare(0, 13, "diversion by ") == 0 || colon == std::string::npos)
            continue;
        const auto it = owned.find(line.substr(colon + 2));
        if (it != owned.end() && line.substr(0, colon) != ourPackage)
            it->second = true;
    }
    return true;
}

bool ownedByPackage(const std::string &path)
{
    const auto known = knownOwners().find(path);
    if (known != knownOwners().end())
        return known->second;
    std::unordered_map<std::string, bool> owned;
    if (!askOwners({ path }, owned))
        fail("dpkg-query cannot tell which package owns " + path);
    return owned[path];
}

// The folder of diverted files, made (root 0755) when making is asked for;
// refused unless root alone can change it.
void makeFolder(const char *where)
{
    if (mkdir(where, 0755) != 0 && errno != EEXIST)
        fail(std::string("cannot make ") + where + ": " + strerror(errno));
}

void requireRootsAlone(const Folder &folder)
{
    if (folder.exists())
        folder.requireOwnedByCaller();
}

// Writes text as a new file at name, where nothing is now, with the owner
// and mode of like: through a temporary file beside it, as every rewrite.
void writeNew(
    const Folder &folder, const std::string &name, const std::string &text, const struct stat &like)
{
    const int dir = folder.fd();
    std::string tmpName;
    const Fd tmp(createNewFile(dir, "." + name + tempMark, tmpName, 0600));
    if (tmp.get() < 0)
        fail("cannot create a temporary file in " + std::string(folder.where()) + ": "
            + strerror(errno));
    const bool written = writeAll(tmp.get(), text)
        && ((like.st_uid == geteuid() && like.st_gid == getegid())
            || fchown(tmp.get(), like.st_uid, like.st_gid) == 0)
        && fchmod(tmp.get(), like.st_mode & 07777) == 0 && fsync(tmp.get()) == 0;
    if (written && renameat2(dir, tmpName.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) {
        fsync(dir);
        return;
    }
    const std::string reason = strerror(errno);
    unlinkat(dir, tmpName.c_str(), 0);
    fail("cannot write " + inFolder(folder.where(), name) + ": " + reason);
}

// The block of a diverted file, made anew from the package's file, which an
// upgrade may have replaced; with the package's file gone (its package
// removed), the block and the diversion go too.
DivertResult reblock(const Folder &folder, const char *divertedFolder, const std::string &name,
    const Blocking &blocking)
{
    const std::string path = inFolder(folder.where(), name);
    const Folder place(divertedFolder, true);
    requireRootsAlone(place);
    struct stat st;
    if (!place.exists() || fstatat(place.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
            && unlinkat(folder.fd(), name.c_str(), 0) != 0)
            fail("cannot remove " + path + ": " + strerror(errno));
        runDpkgDivert({ "--package", ourPackage, "--quiet", "--rename", "--remove", path },
            "remove the diversion of " + path);
        return DivertResult::Gone;
    }
    const EntryContent original = readEntry(place, name);
    const std::string blocked = blocking.mark(original.text);
    if (fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        writeNew(folder, name, blocked, original.status);
        return DivertResult::Done;
    }
    const EntryContent now = readEntry(folder, name);
    if (now.text != blocked && !replaceEntry(folder, name, now, blocked))
        fail(path + " was replaced while it was being rewritten; try again later");
    return DivertResult::Done;
}

// The block goes and the diversion with it: dpkg-divert moves the package's
// file back. The block is moved aside first (dpkg-divert never renames over
// a file), and back again should dpkg-divert fail.
DivertResult restore(const Folder &folder, const char *divertedFolder, const std::string &name)
{
    const std::string path = inFolder(folder.where(), name);
    const int dir = folder.fd();
    std::string aside;
    struct stat st;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(st.st_mode))
            fail("not a regular file: " + path, rejected);
        const Fd hold(createNewFile(dir, "." + name + tempMark, aside, 0600));
        if (hold.get() < 0 || renameat(dir, name.c_str(), dir, aside.c_str()) != 0)
            fail("cannot move the block of " + path + " aside: " + strerror(errno));
    }
    const Folder place(divertedFolder, true);
    const bool packageFile
        = place.exists() && fstatat(place.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    try {
        runDpkgDivert({ "--package", ourPackage, "--quiet", "--rename", "--remove", path },
            "remove the diversion of " + path);
    } catch (const Failure &) {
        if (!aside.empty())
            renameat(dir, aside.c_str(), dir, name.c_str());
        throw;
    }
    if (!aside.empty())
        unlinkat(dir, aside.c_str(), 0);
    fsync(dir);
    return packageFile ? DivertResult::Done : DivertResult::Gone;
}

// A package's file blocked for the first time, or blocked in place by an
// earlier version of the suite: its own bytes go back first, then
// dpkg-divert moves it to the diverted folder and the block takes its place.
DivertResult divert(const Folder &folder, const char *divertedFolder, const std::string &name,
    const Blocking &blocking)
{
    const std::string path = inFolder(folder.where(), name);
    const EntryContent entry = readEntry(folder, name);
    const std::string original = blocking.unmark(entry.text);
    if (original != entry.text && !replaceEntry(folder, name, entry, original))
        fail(path + " was replaced while it was being rewritten; try again later");
    makeFolder(diverted::root);
    makeFolder(divertedFolder);
    const Folder top(diverted::root);
    top.requireOwnedByCaller();
    const Folder place(divertedFolder);
    place.requireOwnedByCaller();
    // No diversion is recorded, so a file there is a killed run's leftover.
    struct stat st;
    if (fstatat(place.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
        && unlinkat(place.fd(), name.c_str(), 0) != 0)
        fail("cannot remove the leftover " + inFolder(divertedFolder, name) + ": "
            + strerror(errno));
    runDpkgDivert({ "--package", ourPackage, "--quiet", "--rename", "--divert",
                      inFolder(divertedFolder, name), "--add", path },
        "divert " + path);
    const EntryContent moved = readEntry(place, name);
    writeNew(folder, name, blocking.mark(moved.text), moved.status);
    return DivertResult::Done;
}

}

DivertResult changeThroughDiversion(const Folder &folder, const char *divertedFolder,
    const std::string &name, bool block, const Blocking &blocking)
{
    if (geteuid() != 0 || !haveDpkg())
        return DivertResult::InPlace;
    const std::string path = inFolder(folder.where(), name);
    const std::string by = divertingPackage(path);
    if (by == ourPackage) {
        if (trueName(path) != inFolder(divertedFolder, name))
            fail(path + " is diverted to " + trueName(path) + ", not to "
                + inFolder(divertedFolder, name) + "; nothing was changed");
        return block ? reblock(folder, divertedFolder, name, blocking)
                     : restore(folder, divertedFolder, name);
    }
    // Another package's diversion, or an administrator's: the file in place
    // is theirs to ship, and is changed as an administrator's own.
    if (!by.empty() || !block || !ownedByPackage(path))
        return DivertResult::InPlace;
    return divert(folder, divertedFolder, name, blocking);
}

void learnOwners(const std::vector<std::string> &paths)
{
    if (geteuid() != 0 || !haveDpkg())
        return;
    std::vector<std::string> ask;
    for (const std::string &path : paths) {
        bool diverted = false;
        Diversion found;
        const bool listed = diversions().lookUp(path, diverted, found);
        if (knownOwners().count(path) == 0 && !(listed && diverted))
            ask.push_back(path);
    }
    std::unordered_map<std::string, bool> owned;
    if (!ask.empty() && askOwners(ask, owned))
        knownOwners().insert(owned.begin(), owned.end());
}

void holdDpkgLock()
{
    if (!haveDpkg())
        return;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    // In dpkg's order: the front end's lock, then the database's.
    for (const char *lockPath : { "/var/lib/dpkg/lock-frontend", "/var/lib/dpkg/lock" }) {
        // Left open: the lock holds until the process ends.
        const int fd = open(lockPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
        if (fd < 0)
            fail(std::string("cannot open dpkg's lock ") + lockPath + ": " + strerror(errno));
        for (;;) {
            struct flock lock { };
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            if (fcntl(fd, F_SETLK, &lock) == 0)
                break;
            if (errno != EACCES && errno != EAGAIN && errno != EINTR)
                fail(std::string("cannot take dpkg's lock ") + lockPath + ": " + strerror(errno));
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (now.tv_sec - start.tv_sec >= dpkgLockWaitSeconds)
                fail(std::string("dpkg has held its lock ") + lockPath + " for "
                    + std::to_string(dpkgLockWaitSeconds)
                    + " s (a package is being installed or upgraded); nothing was changed, try "
                      "again when it has finished");
            const timespec pause { 0, 100 * 1000 * 1000 };
            nanosleep(&pause, nullptr);
        }
    }
}

DivertResult changeEntryThroughDiversion(const Folder &apps, const std::string &name, bool block)
{
    const Blocking blocking {
        [](const std::string &text) { return markEntry(text); },
        [](const std::string &text) {
            int dropped = 0;
            return unmarkEntry(text, dropped);
        },
    };
    return changeThroughDiversion(apps, diverted::applications, name, block, blocking);
}

DivertResult changeServiceThroughDiversion(
    const Folder &services, const std::string &name, bool block, const std::string &entryName)
{
    const Blocking blocking {
        [&entryName](const std::string &text) { return markService(text, entryName); },
        [](const std::string &text) { return unmarkService(text); },
    };
    return changeThroughDiversion(services, diverted::services, name, block, blocking);
}
