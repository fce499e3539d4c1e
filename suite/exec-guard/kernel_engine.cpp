/*
 * Puts a Policy into the maps of a BPF LSM program and turns the refusals that program sends back
 * into Denial records. start() takes over a pinned program or loads one. setPolicy() then numbers
 * the scopes, fills the maps and, on the first policy, starts the thread that reads the ring
 * buffer. That thread and setPolicy() share the current policy, its tables and the hash verdicts
 * under one mutex. A file refused just for its size is hashed by the reading thread, and hashed()
 * hands the answer to the kernel. Where start() fails, setPolicy() fills no map.
 */
#include "kernel_engine.h"

#include "exec_guard.skel.h"
#include "exec_guard_shared.h"
#include "guard_log.h"
#include "process_info.h"
#include "small_file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// A file of a guarded size is hashed with this bound; the process it came
// from was refused already, so nothing waits on it.
constexpr auto hashTime = std::chrono::seconds(3);

// The keys are gathered before the caller deletes any: asked for the key after one that is gone, a
// BPF hash map starts over from its first key.
template <typename Key> std::vector<Key> keysOf(int mapFd)
{
    std::vector<Key> keys;
    Key key {};
    Key next {};
    const Key *previous = nullptr;
    // A null previous key asks for the first one. The found key is copied to key, so the next call
    // does not read its input from the buffer it writes to.
    while (::bpf_map_get_next_key(mapFd, previous, &next) == 0) {
        keys.push_back(next);
        key = next;
        previous = &key;
    }
    return keys;
}

// Writes the entries, then deletes the keys the map still holds beyond
// them: a lookup meanwhile finds an entry's old value or its new one, never
// none. Keys are the shared header's plain structs, compared by their bytes.
template <typename Key, typename Value>
void replaceEntries(int mapFd, const std::vector<std::pair<Key, Value>> &entries, const char *what)
{
    std::set<std::string> kept;
    for (const auto &[key, value] : entries) {
        // A failed write is logged and the key still counts as kept, so an older value under it
        // stays in the map rather than being deleted below.
        if (::bpf_map_update_elem(mapFd, &key, &value, BPF_ANY) != 0)
            guardLog(std::string("kernel map of ") + what + ": " + errnoText());
        kept.insert(std::string(reinterpret_cast<const char *>(&key), sizeof key));
    }
    for (const Key &key : keysOf<Key>(mapFd)) {
        if (!kept.count(std::string(reinterpret_cast<const char *>(&key), sizeof key)))
            ::bpf_map_delete_elem(mapFd, &key);
    }
}

// Device and inode alone do not name a content: an inode number can be reused and a file rewritten
// in place. Size and change time to the nanosecond must match too, or the file at hand is not the
// one that was refused.
bool sameKey(const struct stat &st, const guard_file_key &key)
{
    return kernelDevice(st.st_dev) == key.dev && st.st_ino == key.ino
        && static_cast<__u64>(st.st_size) == key.size && st.st_ctim.tv_sec == key.ctime_sec
        && static_cast<__u64>(st.st_ctim.tv_nsec) == key.ctime_nsec;
}

// The refused file, reached through the process that tried it while it
// still holds it open (a memfd, a file on its own mounts) or mapped; -1 once
// it has let go of it.
int openThroughProcess(pid_t pid, const guard_file_key &key, std::string &path)
{
    // Open descriptors are tried before mapped files. Both folders hold links that lead to the
    // file itself, even where its path means nothing in the guard's own mount namespace. path is
    // set only when a descriptor is returned.
    const std::string base = "/proc/" + std::to_string(pid);
    for (const char *folder : { "/fd", "/map_files" }) {
        DIR *dir = ::opendir((base + folder).c_str());
        if (!dir)
            continue;
        while (const dirent *e = ::readdir(dir)) {
            if (e->d_name[0] == '.')
                continue;
            const std::string link = base + folder + '/' + e->d_name;
            struct stat st { };
            // Device and inode are compared before anything is opened, so pipes, sockets and
            // devices among the process's descriptors are passed over without the side effects an
            // open could have.
            if (::stat(link.c_str(), &st) != 0 || !S_ISREG(st.st_mode)
                || kernelDevice(st.st_dev) != key.dev || st.st_ino != key.ino)
                continue;
            const int fd = ::open(link.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
            if (fd < 0)
                continue;
            // The process can close or reuse the descriptor between the stat and the open, so the
            // whole key is checked again on what was really opened.
            if (::fstat(fd, &st) == 0 && sameKey(st, key)) {
                ::closedir(dir);
                char buffer[4096];
                // readlink() writes no terminating zero, so its result is taken by length. If it
                // fails, the /proc link itself serves as the path.
                const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
                path = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : link;
                return fd;
            }
            ::close(fd);
        }
        ::closedir(dir);
    }
    return -1;
}

// Unlinks a folder of pins and the folder: a link or map whose last pin
// goes and that no process holds leaves the kernel.
void removePins(const std::string &folder)
{
    if (DIR *dir = ::opendir(folder.c_str())) {
        while (const dirent *e = ::readdir(dir)) {
            // This skips "." and ".." and anything else with a leading dot. The folder is taken to
            // be flat: rmdir() below succeeds only once nothing is left in it.
            if (e->d_name[0] != '.')
                ::unlink((folder + '/' + e->d_name).c_str());
        }
        ::closedir(dir);
    }
    ::rmdir(folder.c_str());
}

// The prefixes keep pins of one name apart: a mount hook's program and its link are both pinned
// under the program's name. takeOver() and pin() must build the same paths, or a restart finds no
// pins.
std::string mapPin(const std::string &folder, const char *name)
{
    return folder + "/map_" + name;
}

std::string linkPin(const std::string &folder, const char *name)
{
    return folder + "/link_" + name;
}

std::string programPin(const std::string &folder, const char *name)
{
    return folder + "/prog_" + name;
}

}

// Gives each distinct scope a number and lists those numbers per guarded file, per file size and
// for the lockdown. What exceeds a limit goes to leftOut as a line for the log. The lockdown is
// numbered first, so it gets its scopes before the files can use up maxScopes.
KernelTables kernelTables(const Policy &policy, size_t maxScopesEach, size_t maxScopes)
{
    KernelTables tables;
    std::map<KernelScope, unsigned> numbers;
    // Finds or gives the number of a rule's scope. Ids are sorted and stripped of duplicates
    // first, so uids {1001, 1000, 1000} and {1000, 1001} share one number if kind, audit flag and
    // groups agree too. Returns false, with id untouched, when a new scope would exceed maxScopes.
    const auto number = [&](const GuardRule &rule, bool audit, unsigned &id) {
        KernelScope scope;
        scope.scope = rule.scope;
        scope.audit = audit;
        scope.uids = rule.uids;
        scope.gids = rule.gids;
        std::sort(scope.uids.begin(), scope.uids.end());
        scope.uids.erase(std::unique(scope.uids.begin(), scope.uids.end()), scope.uids.end());
        std::sort(scope.gids.begin(), scope.gids.end());
        scope.gids.erase(std::unique(scope.gids.begin(), scope.gids.end()), scope.gids.end());
        const auto known = numbers.find(scope);
        if (known != numbers.end()) {
            id = known->second;
            return true;
        }
        if (tables.scopes.size() >= maxScopes)
            return false;
        id = static_cast<unsigned>(tables.scopes.size());
        numbers.emplace(scope, id);
        tables.scopes.push_back(std::move(scope));
        return true;
    };
    const auto add = [](std::vector<unsigned> &list, unsigned id) {
        if (std::find(list.begin(), list.end(), id) == list.end())
            list.push_back(id);
    };
    for (size_t i = 0; i < policy.lockdown.size(); ++i) {
        const GuardRule &rule = policy.lockdown[i];
        unsigned id = 0;
        // The list's own limit is tested first, so a rule beyond it takes up no scope number.
        if (tables.lockdown.size() < maxScopesEach && number(rule, false, id)) {
            if (std::find(tables.lockdown.begin(), tables.lockdown.end(), id)
                == tables.lockdown.end()) {
                tables.lockdown.push_back(id);
                // Kept in step with tables.lockdown: slot n here is the rule behind slot n there,
                // which is how handle() gets from an event's index to a rule. Of two rules with
                // one scope, the first is the one named.
                tables.lockdownRules.push_back(i);
            }
        } else
            tables.leftOut.push_back(rule.source + ':' + std::to_string(rule.line)
                + ": lockdown not held, the kernel program holds " + std::to_string(maxScopesEach)
                + " lockdown scopes at most");
    }
    for (size_t i = 0; i < policy.files.size(); ++i) {
        std::vector<unsigned> list;
        // Once false, fits stays false, and the file is left out whole instead of being held with
        // part of its rules. With maxScopesEach at 2, a file of three distinct scopes fails when
        // the third makes the list 3 long.
        bool fits = true;
        for (const GuardRule *rule : PolicyBuilder::rulesOf(policy, policy.files[i])) {
            unsigned id = 0;
            fits = fits && number(*rule, rule->mode == PolicyMode::Audit, id);
            if (fits)
                add(list, id);
            fits = fits && list.size() <= maxScopesEach;
        }
        if (!fits)
            tables.leftOut.push_back(policy.files[i].path
                + ": more scopes than the kernel program holds; fanotify alone guards it");
        else if (!list.empty())
            tables.files.emplace(i, std::move(list));
    }
    // A file of a guarded size may be a copy, so the size carries the scopes of the held files
    // that have it. If files 3 and 5 share a size, with scopes {0, 1} and {1, 2}, the size gets
    // first file 3 and scopes {0, 1, 2}.
    for (const auto &[size, indexes] : policy.bySize) {
        std::vector<unsigned> list;
        size_t first = 0;
        bool any = false;
        for (size_t i : indexes) {
            const auto held = tables.files.find(i);
            // A file left out above adds nothing to its size, and a size with no held file gets no
            // entry.
            if (held == tables.files.end())
                continue;
            if (!any)
                first = i;
            any = true;
            for (unsigned id : held->second)
                add(list, id);
        }
        if (!any)
            continue;
        if (list.size() > maxScopesEach)
            tables.leftOut.push_back("the guarded files of " + std::to_string(size)
                + " bytes have more scopes than the kernel program holds; fanotify alone "
                  "compares files of that size");
        else
            tables.sizes.emplace(size, std::make_pair(first, std::move(list)));
    }
    return tables;
}

// The kernel keeps a device number as major << 20 | minor, while stat() returns another layout, so
// the two are not comparable as they are. Major 8, minor 1 becomes 8 * 1048576 + 1 = 8388609.
unsigned long long kernelDevice(dev_t dev)
{
    return (static_cast<unsigned long long>(major(dev)) << 20) | minor(dev);
}

// The inverse of kernelDevice(): 8388609 >> 20 gives major 8, and the low 20 bits give minor 1.
// Keys from an event need this before they are looked up in the policy, whose ids are in the form
// of stat().
dev_t userDevice(unsigned long long dev)
{
    return makedev(static_cast<unsigned>(dev >> 20), static_cast<unsigned>(dev & 0xfffff));
}

// Whole names are compared, so a longer name that merely contains bpf does not count. For
// "yama,bpf\n" the last piece is "bpf\n", which matches once its newline is stripped.
bool KernelEngine::kernelRunsBpfLsm(const std::string &lsmList)
{
    std::stringstream names(lsmList);
    std::string name;
    while (std::getline(names, name, ',')) {
        while (!name.empty() && (name.back() == '\n' || name.back() == ' '))
            name.pop_back();
        if (name == "bpf")
            return true;
    }
    return false;
}

KernelEngine::KernelEngine(std::function<void(Denial)> reportDenial)
    : report(std::move(reportDenial))
{
}

KernelEngine::~KernelEngine()
{
    // The order matters: the thread polls the ring, so it is joined before the ring is freed, and
    // the ring reads a map of the skeleton, which goes last. The join can wait for one poll to
    // time out.
    stopping = true;
    if (thread.joinable())
        thread.join();
    if (ring)
        ::ring_buffer__free(ring);
    // Pinned links stay: a guard that fails leaves the kernel refusing
    // until the next one takes over.
    closeMountHooks();
    if (skeleton)
        exec_guard_bpf__destroy(skeleton);
}

bool KernelEngine::bpfLsmHere()
{
    std::string lsm;
    if (!readSmallFile(lsmFile, 4096, lsm)) {
        guardLog(std::string("no ") + lsmFile + ": fanotify alone guards executions");
        return false;
    }
    if (!kernelRunsBpfLsm(lsm)) {
        guardLog("the kernel runs no BPF LSM (" + std::string(lsmFile)
            + " lacks bpf): fanotify alone guards executions");
        return false;
    }
    // libbpf's warnings say why a load failed; its chatter stays out but
    // for the few lines that mark a load's steps, kept while one runs.
    ::libbpf_set_print([](enum libbpf_print_level level, const char *format, va_list args) {
        // The format is tested rather than the finished text, so the many debug lines that are no
        // marks cost no formatting. Returning here also means the argument list is read once.
        if (level == LIBBPF_DEBUG && loadMarks && isLoadMark(format)) {
            char line[160];
            std::vsnprintf(line, sizeof line, format, args);
            const long long us = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now() - loadStart)
                                     .count();
            loadMarks->push_back({ us, line });
            return 0;
        }
        if (level != LIBBPF_WARN)
            return 0;
        char line[512];
        std::vsnprintf(line, sizeof line, format, args);
        std::string text = line;
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        guardLog("libbpf: " + text);
        return 0;
    });
    return true;
}

// Loads, attaches and pins. Failed pinning is no failed load: the program still guards while this
// process holds it, and pinFolder stays as it was.
exec_guard_bpf *KernelEngine::loadFresh(const std::string &folder)
{
    exec_guard_bpf *skel = loadAndAttach();
    if (!skel)
        return nullptr;
    const bpf_program *const programs[]
        = { skel->progs.guard_sb_mount, skel->progs.guard_move_mount };
    for (size_t i = 0; i < 2; ++i) {
        // A duplicate descriptor, so that closeMountHooks() can close it while the skeleton closes
        // its own. takeOver() fills the same array from the pins, which lets watchMounts() treat
        // both cases alike.
        if (::bpf_program__autoload(programs[i]))
            mountPrograms[i] = ::fcntl(::bpf_program__fd(programs[i]), F_DUPFD_CLOEXEC, 0);
    }
    if (pin(skel, folder))
        pinFolder = folder;
    return skel;
}

// Leaves a pinned program behind and keeps nothing open, so that a later start() can take it over.
// No policy is written here. A kernel without BPF LSM counts as success, as there is nothing to
// pin; 1 means that the load or the pinning failed.
int KernelEngine::preload()
{
    if (!bpfLsmHere())
        return 0;
    const std::string folder = std::string(pinRoot) + '/' + buildId();
    exec_guard_bpf *skel = takeOver(folder);
    const bool there = skel != nullptr;
    if (!there)
        skel = loadFresh(folder);
    // Taken down before pinFolder is cleared below, since a non-empty pinFolder is the sign that
    // loadFresh() pinned.
    const bool pinned = there || !pinFolder.empty();
    // Closing the descriptors leaves what the pins hold.
    closeMountHooks();
    if (skel)
        exec_guard_bpf__destroy(skel);
    pinFolder.clear();
    if (there)
        guardLog("the kernel program is pinned in " + folder + " already: nothing loaded");
    else if (pinned)
        guardLog("pinned the kernel program in " + folder + " for the guard to take over");
    return pinned ? 0 : 1;
}

// True means that skeleton and ring are set and the program is attached. The reading thread is not
// running yet: setPolicy() starts it. On false nothing stays held or pinned from this attempt, and
// skeleton is not set, which the other methods test.
bool KernelEngine::start()
{
    if (!bpfLsmHere())
        return false;
    const std::string folder = std::string(pinRoot) + '/' + buildId();
    exec_guard_bpf *skel = takeOver(folder);
    const bool takenOver = skel != nullptr;
    if (!skel) {
        skel = loadFresh(folder);
        if (!skel)
            return false;
    } else {
        pinFolder = folder;
    }
    // libbpf passes the context pointer back to a plain function, so this object travels as self.
    // The callback runs on the thread that polls.
    ring = ::ring_buffer__new(
        ::bpf_map__fd(skel->maps.events),
        [](void *self, void *data, size_t size) {
            static_cast<KernelEngine *>(self)->handle(data, size);
            return 0;
        },
        this, nullptr);
    if (!ring) {
        guardLog("no ring buffer of the kernel program (" + errnoText()
            + "): fanotify alone guards executions");
        // Both the pins and the descriptors keep the program in the kernel. Both go, or it would
        // keep refusing with nobody to read its events or update its maps.
        if (!pinFolder.empty())
            removePins(pinFolder);
        pinFolder.clear();
        closeMountHooks();
        exec_guard_bpf__destroy(skel);
        return false;
    }
    // The refusals a taken-over program made while no guard ran stay in
    // the ring until the first policy is in, which the reading thread waits
    // for: then they are recorded, and told to the agents that are back.
    skeleton = skel;
    // Another build's program keeps refusing until setPolicy() has filled this one's maps, so the
    // change of build leaves no gap.
    oldPinsToDrop = true;
    if (takenOver)
        guardLog("took over the kernel program that " + folder + " holds");
    guardLog("the kernel program (BPF LSM) guards executions in every namespace");
    return true;
}

// Picks two numbers out of a verifier log: "verification time 1200 usec" and "processed 345 insns"
// give 1200 and 345. A label that is missing, or not followed by a number, leaves its figure at
// the default.
KernelEngine::VerifierFigures KernelEngine::verifierFigures(const std::string &log)
{
    VerifierFigures figures;
    const auto number = [&log](const char *label, long long &value) {
        const size_t at = log.find(label);
        if (at == std::string::npos)
            return;
        const char *digits = log.c_str() + at + std::strlen(label);
        char *end = nullptr;
        const long long n = std::strtoll(digits, &end, 10);
        if (end != digits && n >= 0)
            value = n;
    };
    number("verification time ", figures.microseconds);
    number("processed ", figures.instructions);
    return figures;
}

namespace {

// Pieces of libbpf's own debug messages. They serve the timing line alone: where libbpf words a
// message differently, a phase is missing from the log and the load goes on as before.
constexpr const char *markPrefix = "libbpf: ";
constexpr const char *kernelBtfMark = "loading kernel BTF";
constexpr const char *mapMark = "map '";
constexpr const char *mapMadeMark = "': created successfully";
constexpr const char *sectionMark = "sec '";
constexpr const char *relocatedMark = "relo #";

bool startsWith(const char *text, const char *prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

std::string afterPrefix(const std::string &line)
{
    return startsWith(line.c_str(), markPrefix) ? line.substr(std::strlen(markPrefix)) : line;
}

// Rounds to the nearest millisecond: 1499 microseconds give "1 ms" and 1500 give "2 ms".
std::string milliseconds(long long microseconds)
{
    return std::to_string((microseconds + 500) / 1000) + " ms";
}

} // namespace

// Static because libbpf's print callback gets no context pointer. loadMarks points to the caller's
// vector only while a load runs; null tells the callback to keep nothing.
std::vector<KernelEngine::LoadMark> *KernelEngine::loadMarks = nullptr;
std::chrono::steady_clock::time_point KernelEngine::loadStart;

// Gets the format string, not the finished line, so names in it are still placeholders and only
// the fixed wording can be matched.
bool KernelEngine::isLoadMark(const char *format)
{
    if (!format || !startsWith(format, markPrefix))
        return false;
    const char *text = format + std::strlen(markPrefix);
    if (startsWith(text, kernelBtfMark) || startsWith(text, sectionMark))
        return true;
    // Other messages about maps are turned down, since loadPhases() takes a map's mark as the
    // moment it was made.
    if (startsWith(text, mapMark))
        return std::strstr(text, mapMadeMark) != nullptr;
    // A program's relocation lines, of which only the last one's time counts.
    return startsWith(text, "prog '") && std::strstr(text, relocatedMark) != nullptr;
}

// Splits the load's time at its marks. With kernel BTF at 20000, map a at 23000, map b at 31000, a
// relocation at 40000 and a total of 100000 microseconds, the text is "kernel BTF 20 ms, maps 11
// ms, b the slowest at 8 ms, relocations 9 ms, programs 60 ms". Without marks it is empty.
std::string KernelEngine::loadPhases(
    const std::vector<LoadMark> &marks, long long totalMicroseconds)
{
    long long btf = -1;
    long long mapsEnd = -1;
    long long relocationsEnd = -1;
    long long slowest = -1;
    std::string slowestName;
    long long previous = 0;
    for (const LoadMark &mark : marks) {
        const std::string text = afterPrefix(mark.line);
        if (startsWith(text.c_str(), kernelBtfMark)) {
            btf = mark.microseconds;
        } else if (startsWith(text.c_str(), mapMark)) {
            const size_t end = text.find(mapMadeMark);
            // The stored line is cut at a fixed length, so a long map name can push the ending
            // out. Such a mark is skipped and its time falls to the next one.
            if (end == std::string::npos)
                continue;
            if (mark.microseconds - previous > slowest) {
                slowest = mark.microseconds - previous;
                slowestName = text.substr(std::strlen(mapMark), end - std::strlen(mapMark));
            }
            mapsEnd = mark.microseconds;
        } else {
            relocationsEnd = mark.microseconds;
        }
        previous = mark.microseconds;
    }
    std::string text;
    const auto part = [&text](const std::string &name, long long microseconds) {
        text += (text.empty() ? "" : ", ") + name + ' ' + milliseconds(microseconds);
    };
    if (btf >= 0)
        part("kernel BTF", btf);
    if (mapsEnd >= 0) {
        part("maps", mapsEnd - std::max(btf, 0LL));
        text += ", " + slowestName + " the slowest at " + milliseconds(slowest);
    }
    const long long made = std::max({ btf, mapsEnd, 0LL });
    // Section marks land in relocationsEnd as well and can come before the maps are made. Only a
    // last mark at or after the maps' end gives a span that is not negative.
    if (relocationsEnd >= made)
        part("relocations", relocationsEnd - made);
    if (!marks.empty())
        part("programs", std::max(totalMicroseconds - previous, 0LL));
    return text;
}

// Opens, loads and attaches the program, with one line of where the time
// went: a load at boot competes with the rest of early boot.
exec_guard_bpf *KernelEngine::loadAndAttach()
{
    using Clock = std::chrono::steady_clock;
    const auto ms = [](Clock::duration d) {
        return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    const auto t0 = Clock::now();
    // These buffers receive the verifier's output during the load, so they live here, outside
    // openAndLoad(), and are read after it.
    std::vector<std::vector<char>> logs;
    std::vector<LoadMark> marks;
    Clock::time_point t1;
    // move_mount(2)'s hook, where the kernel has one (both Debian kernels
    // do): a kernel without it fails that program's load, and mount(2)'s
    // hook alone holds there. Tried rather than looked up, since looking
    // it up parses the kernel's BTF once more.
    exec_guard_bpf *skel = openAndLoad(true, logs, marks, t1);
    if (!skel) {
        // The second try replaces logs, marks and t1, while t0 stays. The "open" time in the log
        // line then includes the whole failed first try.
        skel = openAndLoad(false, logs, marks, t1);
        if (!skel) {
            guardLog("the kernel program did not load (" + errnoText()
                + "): fanotify alone guards executions");
            return nullptr;
        }
        guardLog("the kernel has no move_mount hook: mount(2) alone is watched for lockdown");
    }
    const auto t2 = Clock::now();
    if (exec_guard_bpf__attach(skel) != 0) {
        guardLog("the kernel program did not attach (" + errnoText()
            + "): fanotify alone guards executions");
        exec_guard_bpf__destroy(skel);
        return nullptr;
    }
    const auto t3 = Clock::now();
    VerifierFigures verifier;
    // A buffer starts out zeroed, and strnlen() bounds the text in it. A program that was not
    // loaded leaves its buffer empty and supplies no figures.
    for (const std::vector<char> &log : logs) {
        const VerifierFigures one
            = verifierFigures(std::string(log.data(), ::strnlen(log.data(), log.size())));
        verifier.microseconds += one.microseconds;
        verifier.instructions += one.instructions;
    }
    const std::string phases
        = loadPhases(marks, std::chrono::duration_cast<std::chrono::microseconds>(t2 - t1).count());
    guardLog("loaded the kernel program in " + ms(t3 - t0) + " ms: open " + ms(t1 - t0)
        + " ms, load " + ms(t2 - t1) + " ms (the verifier "
        + std::to_string(verifier.microseconds / 1000) + " ms over "
        + std::to_string(verifier.instructions) + " instructions"
        + (phases.empty() ? "" : "; " + phases) + "), attach " + ms(t3 - t2) + " ms");
    return skel;
}

// Names the pin folder after the program itself: the first 8 bytes of the SHA-256 of the embedded
// object, as 16 hex digits. A changed program therefore looks in another folder and never takes
// over the maps and links of a different build.
std::string KernelEngine::buildId()
{
    size_t size = 0;
    const void *object = exec_guard_bpf__elf_bytes(&size);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!::EVP_Digest(object, size, digest, &length, ::EVP_sha256(), nullptr))
        return "unknown";
    static const char hex[] = "0123456789abcdef";
    std::string id;
    for (unsigned int i = 0; i < 8 && i < length; ++i) {
        id += hex[digest[i] >> 4];
        id += hex[digest[i] & 15];
    }
    return id;
}

// Opens and loads the program without attaching the mount hooks, which
// follow the lockdown; logs and t1 (the open's end) for the load's line.
exec_guard_bpf *KernelEngine::openAndLoad(bool moveMount, std::vector<std::vector<char>> &logs,
    std::vector<LoadMark> &marks, std::chrono::steady_clock::time_point &t1)
{
    exec_guard_bpf *skel = exec_guard_bpf__open();
    if (!skel)
        return nullptr;
    if (!moveMount)
        ::bpf_program__set_autoload(skel->progs.guard_move_mount, false);
    // The mount hooks are attached only while a lockdown holds: no cost to
    // every mount without one.
    ::bpf_program__set_autoattach(skel->progs.guard_sb_mount, false);
    ::bpf_program__set_autoattach(skel->progs.guard_move_mount, false);
    // The verifier's own figures of each program (time, instructions).
    const bpf_object_skeleton *s = skel->skeleton;
    // The vector gets its full size before libbpf is given pointers into the buffers; resizing it
    // later could move them while they are in use.
    logs.assign(static_cast<size_t>(s->prog_cnt), std::vector<char>(1024));
    for (int i = 0; i < s->prog_cnt; ++i) {
        bpf_program *prog = *s->progs[i].prog;
        ::bpf_program__set_log_buf(
            prog, logs[static_cast<size_t>(i)].data(), logs[static_cast<size_t>(i)].size());
        ::bpf_program__set_log_level(prog, 4);
    }
    marks.clear();
    t1 = std::chrono::steady_clock::now();
    loadStart = t1;
    loadMarks = &marks;
    const int loaded = exec_guard_bpf__load(skel);
    // Reset before the result is looked at, so that no path out of here leaves the callback with a
    // pointer to the caller's vector.
    loadMarks = nullptr;
    if (loaded != 0) {
        exec_guard_bpf__destroy(skel);
        return nullptr;
    }
    return skel;
}

// Compares pointers, so program must come from this same skeleton, not from another one opened
// from the same object.
bool KernelEngine::isMountHook(const exec_guard_bpf *skel, const bpf_program *program)
{
    return program == skel->progs.guard_sb_mount || program == skel->progs.guard_move_mount;
}

// Closes this process's descriptors and nothing else: a hook whose link is pinned stays attached.
// The -1 makes a second call harmless and tells watchMounts() that nothing is attached from here.
void KernelEngine::closeMountHooks()
{
    for (int *fds : { mountLinks, mountPrograms }) {
        for (size_t i = 0; i < 2; ++i) {
            if (fds[i] >= 0)
                ::close(fds[i]);
            fds[i] = -1;
        }
    }
}

// The maps and links of this build's pins, without loading the program: the
// kernel never stopped refusing. Null unless every map and every link that
// is always attached is there. The mount hooks' programs are pinned
// unattached; their links are pinned while a lockdown holds, and taken
// over with it.
exec_guard_bpf *KernelEngine::takeOver(const std::string &folder)
{
    struct stat st { };
    if (::stat(folder.c_str(), &st) != 0)
        return nullptr;
    exec_guard_bpf *skel = exec_guard_bpf__open();
    if (!skel)
        return nullptr;
    // Every failure after the open goes through here, so a half-found set of pins leaves no
    // descriptors behind and the caller can load afresh.
    const auto fail = [this, skel]() -> exec_guard_bpf * {
        closeMountHooks();
        exec_guard_bpf__destroy(skel);
        return nullptr;
    };
    bpf_map *map = nullptr;
    bpf_object__for_each_map(map, skel->obj)
    {
        // The kernel's name of a reused map can be shorter: the pin's is
        // taken first.
        const std::string path = mapPin(folder, ::bpf_map__name(map));
        const int fd = ::bpf_obj_get(path.c_str());
        // bpf_map__reuse_fd() keeps a duplicate of its own, so the descriptor opened here is
        // closed either way.
        const bool reused = fd >= 0 && ::bpf_map__reuse_fd(map, fd) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!reused)
            return fail();
    }
    const bpf_program *const hooks[] = { skel->progs.guard_sb_mount, skel->progs.guard_move_mount };
    for (size_t i = 0; i < 2; ++i) {
        const char *name = ::bpf_program__name(hooks[i]);
        mountPrograms[i] = ::bpf_obj_get(programPin(folder, name).c_str());
        // No move_mount hook in this kernel: its program was not loaded.
        if (mountPrograms[i] < 0 && hooks[i] == skel->progs.guard_sb_mount)
            return fail();
        // A missing link is normal: it means that no lockdown held when the pins were last
        // changed. The negative value then lets watchMounts() attach the hook when a policy asks
        // for it.
        if (mountPrograms[i] >= 0)
            mountLinks[i] = ::bpf_obj_get(linkPin(folder, name).c_str());
    }
    const bpf_object_skeleton *s = skel->skeleton;
    for (int i = 0; i < s->prog_cnt; ++i) {
        if (isMountHook(skel, *s->progs[i].prog))
            continue;
        bpf_link *link = ::bpf_link__open(linkPin(folder, s->progs[i].name).c_str());
        if (!link)
            return fail();
        *s->progs[i].link = link;
    }
    // The skeleton was opened but never loaded. Its maps have descriptors, so setPolicy() works as
    // after a load, but its programs have none, which is why the mount hooks are attached through
    // mountPrograms.
    return skel;
}

// Pins what the guard just loaded and attached; the pins of another build
// go once this program's maps hold the policy. The mount hooks' programs
// come before the links, so a folder with every link has them.
bool KernelEngine::pin(exec_guard_bpf *skel, const std::string &folder)
{
    ::mkdir(pinRoot, 0700);
    // Left by a guard that died while pinning, or without a link of this
    // program: replaced while this one already refuses.
    removePins(folder);
    bool pinned = ::mkdir(folder.c_str(), 0700) == 0;
    bpf_map *map = nullptr;
    bpf_object__for_each_map(map, skel->obj)
    {
        // The loop runs over all maps even after a failure; the test of pinned in front keeps
        // later ones from being pinned and from overwriting errno, which the message below
        // reports.
        pinned = pinned && ::bpf_map__pin(map, mapPin(folder, ::bpf_map__name(map)).c_str()) == 0;
    }
    const bpf_program *const hooks[] = { skel->progs.guard_sb_mount, skel->progs.guard_move_mount };
    for (size_t i = 0; i < 2 && pinned; ++i) {
        if (mountPrograms[i] >= 0)
            pinned = ::bpf_obj_pin(mountPrograms[i],
                         programPin(folder, ::bpf_program__name(hooks[i])).c_str())
                == 0;
    }
    const bpf_object_skeleton *s = skel->skeleton;
    for (int i = 0; i < s->prog_cnt && pinned; ++i) {
        if (!isMountHook(skel, *s->progs[i].prog))
            pinned = ::bpf_link__pin(*s->progs[i].link, linkPin(folder, s->progs[i].name).c_str())
                == 0;
    }
    // All or nothing: takeOver() needs the complete set, so a partial folder is removed. The
    // message is built first, because the unlinking can change errno.
    if (!pinned) {
        guardLog("the kernel program's links are not pinned in " + folder + " (" + errnoText()
            + "): when the guard dies they go with it");
        removePins(folder);
        return false;
    }
    return true;
}

// Removes each pin folder except pinFolder. With pinFolder empty no path matches it, so all of
// them go, which unpin() relies on. The paths are collected first, so the folder is not changed
// while it is being read.
void KernelEngine::dropOtherPins()
{
    oldPinsToDrop = false;
    DIR *dir = ::opendir(pinRoot);
    if (!dir)
        return;
    std::vector<std::string> others;
    while (const dirent *e = ::readdir(dir)) {
        const std::string path = std::string(pinRoot) + '/' + e->d_name;
        if (e->d_name[0] != '.' && path != pinFolder)
            others.push_back(path);
    }
    ::closedir(dir);
    for (const std::string &path : others) {
        removePins(path);
        guardLog("dropped the kernel program that " + path + " held");
    }
}

// Drops this build's pins too. The program itself stays attached until the destructor closes the
// descriptors, so after this call it lives no longer than the process.
void KernelEngine::unpin()
{
    std::lock_guard<std::mutex> lock(mutex);
    pinFolder.clear();
    dropOtherPins();
    ::rmdir(pinRoot);
}

// Hands out a shared pointer, so handle() can work through one event with one policy although
// setPolicy() replaces the current one meanwhile.
std::shared_ptr<const Policy> KernelEngine::policy() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return current;
}

// Fills the maps so that what is pointed to comes before what points to it: scopes, then the
// files' lists, then the files and sizes that lead there. Pass filesChanged as false only if
// policy.files kept its order and content, since hash results kept from before are indexes into
// it.
void KernelEngine::setPolicy(std::shared_ptr<const Policy> policy, bool filesChanged)
{
    if (!skeleton) {
        for (const GuardRule &rule : policy->lockdown) {
            const std::string line = rule.source + ':' + std::to_string(rule.line)
                + ": lockdown is not held: it needs the kernel program (BPF LSM), which is not "
                  "running; the members run what the blacklist lets them";
            // insert() tells whether the line is new, so a lockdown that cannot be held is logged
            // once and not again with each policy.
            if (toldLeftOut.insert(line).second)
                guardLog(line);
        }
        return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    KernelTables next = kernelTables(*policy, GUARD_MAX_SCOPES, GUARD_SCOPES);
    std::set<std::string> told;
    for (const std::string &line : next.leftOut) {
        if (!toldLeftOut.count(line))
            guardLog(line);
        told.insert(line);
    }
    // Only this policy's lines are remembered: one that goes away and comes back later is logged
    // again.
    toldLeftOut.swap(told);

    const int guardedFd = ::bpf_map__fd(skeleton->maps.guarded);
    const int filesFd = ::bpf_map__fd(skeleton->maps.files);
    const int sizesFd = ::bpf_map__fd(skeleton->maps.sizes);
    const int hashedFd = ::bpf_map__fd(skeleton->maps.hashed);
    const int scopesFd = ::bpf_map__fd(skeleton->maps.scopes);
    const int membersFd = ::bpf_map__fd(skeleton->maps.members);
    const int lockdownFd = ::bpf_map__fd(skeleton->maps.lockdown);
    // Builds a map value from scope numbers. index comes back in the event of a refusal and tells
    // handle() which file is meant. The count is capped at the array's size, and unused places
    // stay zero.
    const auto listOf = [](size_t index, const std::vector<unsigned> &ids) {
        guard_scopes list {};
        list.index = static_cast<__u32>(index);
        list.count = static_cast<__u32>(std::min<size_t>(ids.size(), GUARD_MAX_SCOPES));
        for (size_t i = 0; i < list.count; ++i)
            list.scope[i] = ids[i];
        return list;
    };

    // The scopes and their members first, then what names them: a lookup
    // meanwhile finds either the old numbering's entries or the new.
    std::vector<std::pair<guard_member, __u8>> members;
    for (size_t i = 0; i < next.scopes.size(); ++i) {
        const KernelScope &scope = next.scopes[i];
        const __u32 id = static_cast<__u32>(i);
        for (uid_t uid : scope.uids)
            members.push_back({ { id, GUARD_UID, uid }, 1 });
        for (gid_t gid : scope.gids)
            members.push_back({ { id, GUARD_GID, gid }, 1 });
    }
    replaceEntries(membersFd, members, "scope members");
    for (size_t i = 0; i < next.scopes.size(); ++i) {
        const __u32 id = static_cast<__u32>(i);
        const guard_scope value { next.scopes[i].scope == PolicyScope::Only ? GUARD_ONLY
                : next.scopes[i].scope == PolicyScope::Except               ? GUARD_EXCEPT
                                                                            : GUARD_EVERYONE,
            next.scopes[i].audit ? 1U : 0U };
        ::bpf_map_update_elem(scopesFd, &id, &value, BPF_ANY);
    }
    // Covers the longer of the old and the new file list. Going from 5 files to 3, indexes 3 and 4
    // are written with empty lists, so that they do not keep the scopes of files that are gone.
    const size_t written = std::min<size_t>(
        std::max(policy->files.size(), current ? current->files.size() : 0), GUARD_FILES);
    for (size_t index = 0; index < written; ++index) {
        const __u32 key = static_cast<__u32>(index);
        const auto held = next.files.find(index);
        const guard_scopes value
            = held == next.files.end() ? guard_scopes {} : listOf(index, held->second);
        if (::bpf_map_update_elem(filesFd, &key, &value, BPF_ANY) != 0)
            guardLog("kernel map of guarded files' scopes: " + errnoText());
    }
    const __u32 zero = 0;
    const guard_scopes locked = listOf(0, next.lockdown);
    ::bpf_map_update_elem(lockdownFd, &zero, &locked, BPF_ANY);
    // The mount hooks go on after the lockdown's list is in its map, and come off when the list is
    // empty.
    watchMounts(!next.lockdown.empty());
    std::vector<std::pair<guard_file_id, __u8>> mounters;
    for (const FileId &id : policy->mounters) {
        if (mounters.size() < GUARD_MOUNTERS)
            mounters.push_back({ { kernelDevice(id.dev), id.ino }, 1 });
    }
    replaceEntries(::bpf_map__fd(skeleton->maps.mounters), mounters, "mounters");

    std::vector<std::pair<guard_file_id, __u32>> guarded;
    for (const auto &[id, index] : policy->byId) {
        // A file whose scopes did not fit is kept out of the kernel's map, which leaves it to
        // fanotify.
        if (next.files.count(index) && index < GUARD_FILES)
            guarded.push_back({ { kernelDevice(id.dev), id.ino }, static_cast<__u32>(index) });
    }
    replaceEntries(guardedFd, guarded, "guarded files");
    std::vector<std::pair<__u64, guard_scopes>> sizes;
    for (const auto &[size, held] : next.sizes)
        sizes.push_back({ static_cast<__u64>(size), listOf(held.first, held.second) });
    replaceEntries(sizesFd, sizes, "guarded sizes");
    // A file hashed against the old files may copy one of the new.
    if (filesChanged) {
        // The kernel's results and verdicts both refer to files by index, so they are emptied
        // together. Files of a guarded size then count as not hashed again.
        for (const guard_file_key &key : keysOf<guard_file_key>(hashedFd))
            ::bpf_map_delete_elem(hashedFd, &key);
        verdicts.clear();
    }
    // tables and current change together under the lock. Where handle() finds its own policy still
    // current, it knows that tables belongs to it.
    tables = std::move(next);
    current = std::move(policy);
    if (oldPinsToDrop)
        dropOtherPins();
    // Started with the first policy, because handle() drops an event when there is none. The mutex
    // is still held here, so the first event waits until this call is done.
    if (ring && !thread.joinable())
        thread = std::thread([this] { run(); });
}

// Brings both mount hooks to the wanted state. A hook already there is left alone, so calling this
// for each policy costs nothing. setPolicy() calls it with the mutex held.
void KernelEngine::watchMounts(bool on)
{
    const char *const names[] = { ::bpf_program__name(skeleton->progs.guard_sb_mount),
        ::bpf_program__name(skeleton->progs.guard_move_mount) };
    for (size_t i = 0; i < 2; ++i) {
        if (on && mountLinks[i] < 0 && mountPrograms[i] >= 0) {
            // No name is given because an LSM program's hook is fixed when it is loaded. The
            // descriptor returned is the link: the hook stays attached while it or a pin of it
            // exists.
            const int fd = ::bpf_raw_tracepoint_open(nullptr, mountPrograms[i]);
            if (fd < 0) {
                guardLog(std::string("the lockdown's mount hook ") + names[i]
                    + " did not attach: " + errnoText());
                continue;
            }
            // Pinned like the other links, so a guard that dies leaves the
            // lockdown holding.
            if (!pinFolder.empty() && ::bpf_obj_pin(fd, linkPin(pinFolder, names[i]).c_str()) != 0)
                guardLog(std::string("the lockdown's mount hook ") + names[i] + " is not pinned ("
                    + errnoText() + "): when the guard dies it goes with it");
            mountLinks[i] = fd;
        } else if (!on && mountLinks[i] >= 0) {
            // Pin and descriptor must both go, as either alone would keep the hook attached.
            if (!pinFolder.empty())
                ::unlink(linkPin(pinFolder, names[i]).c_str());
            ::close(mountLinks[i]);
            mountLinks[i] = -1;
        }
    }
}

// Tells the kernel program what a hashed file turned out to be. file is an index into the files of
// the policy with that generation, or negative for no copy. Takes the mutex itself, so it must be
// called without it.
void KernelEngine::hashed(const FileKey &key, unsigned long generation, long file)
{
    if (!skeleton)
        return;
    std::lock_guard<std::mutex> lock(mutex);
    // An index counted in another policy's files could name a different file here, so a result
    // from an older generation is dropped.
    if (!current || current->generation != generation)
        return;
    const guard_file_key k { kernelDevice(key.id.dev), key.id.ino, static_cast<__u64>(key.size),
        key.ctimeSec, static_cast<__u64>(key.ctimeNsec) };
    // Zero stands for "hashed, no copy", so indexes are moved up by one: file 0 is stored as 1,
    // file 4 as 5, and -1 as 0. No entry at all means not hashed.
    const __u32 value = file < 0 ? 0 : static_cast<__u32>(file) + 1;
    const int hashedFd = ::bpf_map__fd(skeleton->maps.hashed);
    // E2BIG is a hash map's answer when it is full. After any other failure the file simply
    // remains unhashed for the kernel.
    if (::bpf_map_update_elem(hashedFd, &k, &value, BPF_ANY) == 0 || errno != E2BIG)
        return;
    // Full: emptied, and what it held comes back from the verdicts kept
    // here at each file's next refusal, without hashing it again.
    for (const guard_file_key &old : keysOf<guard_file_key>(hashedFd))
        ::bpf_map_delete_elem(hashedFd, &old);
    ::bpf_map_update_elem(hashedFd, &k, &value, BPF_ANY);
}

void KernelEngine::run()
{
    while (!stopping) {
        // The timeout of 250 ms is what lets the thread notice stopping when no refusals arrive. A
        // signal's EINTR is no reason to end; another error ends the thread, while the kernel
        // program goes on refusing.
        const int n = ::ring_buffer__poll(ring, 250);
        if (n < 0 && n != -EINTR) {
            // libbpf returns the negated error number; it is put into errno for errnoText(), which
            // takes no argument.
            errno = -n;
            guardLog("reading the kernel program's refusals: " + errnoText());
            return;
        }
    }
}

namespace {

ProcessIds idsOfEvent(const guard_event &e)
{
    ProcessIds ids;
    ids.known = true;
    ids.realUid = e.uid;
    ids.effectiveUid = e.euid;
    ids.realGid = e.gid;
    ids.effectiveGid = e.egid;
    // ngroups is the process's full count and can exceed the event's array, so what is copied is
    // capped by the array's size.
    const __u32 carried = std::min<__u32>(e.ngroups, GUARD_EVENT_GROUPS);
    ids.groups.assign(e.groups, e.groups + carried);
    // More groups than the event holds: /proc has them while the process
    // is there.
    if (e.ngroups > carried) {
        const ProcessIds now = processIds(static_cast<pid_t>(e.pid));
        // By now the process may have changed its ids, or its number may belong to another. The
        // groups are taken only if both uids still agree with the event; otherwise those the event
        // carried stand.
        if (now.known && now.realUid == e.uid && now.effectiveUid == e.euid)
            ids.groups = now.groups;
    }
    return ids;
}

}

// Runs on the reading thread for each event. Lockdown refusals are reported first. Refusals of a
// guarded file or a known copy follow, and what is left was refused for its size and needs hashing
// before it can be told what it was.
void KernelEngine::handle(const void *data, size_t size)
{
    if (size < sizeof(guard_event))
        return;
    guard_event e;
    std::memcpy(&e, data, sizeof e);
    // This one policy is used to the end. Where shared tables are read, it is compared with
    // current, since setPolicy() may have run in between.
    const std::shared_ptr<const Policy> p = policy();
    if (!p)
        return;
    const ProcessIds ids = idsOfEvent(e);
    Denial denial;
    denial.pid = static_cast<pid_t>(e.pid);
    // Root is named only when both uids are 0: real 0 with effective 1000 gives 1000, and real
    // 1000 with effective 0 gives 1000 as well.
    denial.uid = e.uid != 0 ? e.uid : e.euid;
    denial.parentCommand = commandLine(processIds(denial.pid).parent);
    denial.open = e.kind == GUARD_OPEN;
    denial.mapping = e.kind == GUARD_MAP;
    // Gives the path if one was found, else the file's numbers: device 8388609 and inode 42 become
    // "device 8:1 inode 42".
    const auto where = [&e](const std::string &path) {
        return !path.empty() ? path
                             : "device " + std::to_string(e.key.dev >> 20) + ':'
                + std::to_string(e.key.dev & 0xfffff) + " inode " + std::to_string(e.key.ino);
    };

    if (e.reason == GUARD_LOCKDOWN) {
        // The event names the slot of the scope in the lockdown's list.
        size_t which = p->lockdown.size();
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (current == p && e.index < tables.lockdownRules.size())
                which = tables.lockdownRules[e.index];
        }
        if (which >= p->lockdown.size())
            return;
        const GuardRule &rule = p->lockdown[which];
        denial.mount = e.kind == GUARD_MOUNT;
        denial.lockdown = true;
        denial.mode = "lockdown";
        denial.source = rule.source;
        denial.line = rule.line;
        if (denial.mount)
            denial.program = commandLine(denial.pid);
        else {
            std::string path;
            // Opened for the path alone: the descriptor is closed at once, and an empty path makes
            // where() fall back to the numbers.
            const int fd = openThroughProcess(denial.pid, e.key, path);
            if (fd >= 0)
                ::close(fd);
            denial.program = where(path);
        }
        denial.guarded = denial.program;
        report(std::move(denial));
        return;
    }
    // The event's index is of the tables it was judged by: a dead guard's,
    // for a refusal made before this guard was up, or an older policy's. A
    // guarded file is found again by its device and inode; a copy's or
    // same-size file's index must at least be a file of its size.
    size_t index = e.index;
    if (e.reason == GUARD_GUARDED) {
        const auto found = p->byId.find({ userDevice(e.key.dev), static_cast<ino_t>(e.key.ino) });
        if (found == p->byId.end())
            return;
        index = found->second;
    } else if (index >= p->files.size()
        || p->files[index].key.size != static_cast<off_t>(e.key.size)) {
        const auto same = p->bySize.find(static_cast<off_t>(e.key.size));
        if (same == p->bySize.end() || same->second.empty())
            return;
        // The index did not fit this policy, so the first file of the same size stands in. For a
        // refusal by size, the hash below can still replace it by the file really copied.
        index = same->second.front();
    }

    // The record names the rule the guard's own judgement picks for the
    // process; the kernel program's verdict stands where the policy moved
    // on meanwhile.
    auto send = [&](const GuardedFile &file) {
        const ScopeVerdict verdict = judge(PolicyBuilder::rulesOf(*p, file), ids);
        const GuardRule *rule = verdict.rule;
        // No rule applies to the process under this policy, yet the refusal took place: the file's
        // first rule is named so that the record has a source.
        if (!rule && !file.rules.empty())
            rule = &p->rules[file.rules.front()];
        denial.guarded = file.path;
        denial.entry = rule ? rule->entry : file.entry;
        // If the policy now allows the process, the event's own flag decides: audit 0 is recorded
        // as enforced, since the execution was refused at that time. Otherwise the present
        // judgement counts.
        denial.audit = verdict.judgement == Judgement::Allow
            ? e.audit != 0
            : verdict.judgement == Judgement::Audit;
        denial.mode = modeWord(denial.audit ? PolicyMode::Audit : PolicyMode::Enforce);
        denial.source = rule ? rule->source : std::string("panel");
        denial.line = rule ? rule->line : 0;
        report(std::move(denial));
    };
    const GuardedFile *guarded = &p->files[index];
    // In these two cases the kernel already knew which file it was, so nothing is hashed. A copy
    // lies at a path of its own, which has to be found through the process.
    if (e.reason == GUARD_GUARDED || e.reason == GUARD_COPY) {
        std::string path;
        if (e.reason == GUARD_COPY) {
            const int fd = openThroughProcess(denial.pid, e.key, path);
            if (fd >= 0)
                ::close(fd);
        }
        denial.program = e.reason == GUARD_GUARDED ? guarded->path : where(path);
        send(*guarded);
        return;
    }

    const auto verdictKey = std::make_tuple(userDevice(e.key.dev), static_cast<ino_t>(e.key.ino),
        static_cast<off_t>(e.key.size), static_cast<long>(e.key.ctime_sec),
        static_cast<long>(e.key.ctime_nsec));
    // Three kinds of value: -2 for not known, -1 for no copy, and 0 or more for the index of the
    // file it copies.
    long copyOf = -2; // not known
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto known = verdicts.find(verdictKey);
        if (known != verdicts.end())
            copyOf = known->second;
    }
    std::string path;
    // With a verdict kept from before, the file is not opened again. path then stays empty, and
    // the record names device and inode.
    const int fd = copyOf == -2 ? openThroughProcess(denial.pid, e.key, path) : -1;
    if (fd >= 0) {
        std::vector<const std::vector<file_digest::Digest> *> candidates;
        std::vector<size_t> indexes;
        const auto same = p->bySize.find(static_cast<off_t>(e.key.size));
        const FileId id { userDevice(e.key.dev), static_cast<ino_t>(e.key.ino) };
        // An exempt file is never compared. Its candidates stay empty, which counts as Different
        // below and so gives -1, no copy.
        if (same != p->bySize.end() && !p->exempt.count(id)) {
            // Held while the candidates are picked and released before the comparison, which can
            // take seconds and would make setPolicy() wait. The digests stay valid because p keeps
            // the policy alive.
            std::lock_guard<std::mutex> lock(mutex);
            for (size_t i : same->second) {
                // A copy of a file the program does not hold is fanotify's.
                if (current == p && !tables.files.count(i))
                    continue;
                candidates.push_back(&p->files[i].digests);
                // indexes runs in step with candidates, so the position that compare() returns in
                // which leads back to the file's index.
                indexes.push_back(i);
            }
        }
        size_t which = 0;
        const file_digest::Match match = candidates.empty()
            ? file_digest::Match::Different
            : file_digest::compare(fd, static_cast<off_t>(e.key.size), candidates,
                file_digest::Clock::now() + hashTime, which);
        ::close(fd);
        // A timeout decides nothing: copyOf stays -2, no verdict is kept, and the file can be
        // hashed at its next refusal.
        if (match != file_digest::Match::TimedOut) {
            copyOf = match == file_digest::Match::Copy ? static_cast<long>(indexes[which]) : -1;
            std::lock_guard<std::mutex> lock(mutex);
            // A verdict is an index into p's files, so it is not kept once another policy has
            // taken over.
            if (current == p)
                verdicts[verdictKey] = copyOf;
        }
    }
    const FileKey key { { userDevice(e.key.dev), static_cast<ino_t>(e.key.ino) },
        static_cast<off_t>(e.key.size), static_cast<long>(e.key.ctime_sec),
        static_cast<long>(e.key.ctime_nsec) };
    // Also done for a verdict that was already known: this is how an entry comes back after
    // hashed() has emptied a full map.
    if (copyOf >= -1)
        hashed(key, p->generation, copyOf);
    // A file that is no copy makes no Denial, just a log line. An audit event gets no line either,
    // because nothing was refused.
    if (copyOf == -1) {
        if (!e.audit)
            guardLog("refused " + (path.empty() ? std::string("a file") : path) + " to uid "
                + std::to_string(denial.uid)
                + " before it was hashed; it is no copy and may run now");
        return;
    }
    if (copyOf >= 0) {
        guarded = &p->files[static_cast<size_t>(copyOf)];
        // Refused for another file of that size's scope: not this one's.
        if (judge(PolicyBuilder::rulesOf(*p, *guarded), ids).judgement == Judgement::Allow) {
            if (!e.audit)
                guardLog("refused " + where(path) + " to uid " + std::to_string(denial.uid)
                    + " before it was hashed; it copies " + guarded->path
                    + ", whose rules let it run now");
            return;
        }
    } else
        denial.unhashed = true;
    // If the file could not be reached or hashed in time, guarded is still the file of the same
    // size picked above, and unhashed marks the record as not confirmed by a comparison.
    denial.program = where(path);
    send(*guarded);
}
