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

template <typename Key> std::vector<Key> keysOf(int mapFd)
{
    std::vector<Key> keys;
    Key key {};
    Key next {};
    const Key *previous = nullptr;
    while (::bpf_map_get_next_key(mapFd, previous, &next) == 0) {
        keys.push_back(next);
        key = next;
        previous = &key;
    }
    return keys;
}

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
            if (::stat(link.c_str(), &st) != 0 || !S_ISREG(st.st_mode)
                || kernelDevice(st.st_dev) != key.dev || st.st_ino != key.ino)
                continue;
            const int fd = ::open(link.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
            if (fd < 0)
                continue;
            if (::fstat(fd, &st) == 0 && sameKey(st, key)) {
                ::closedir(dir);
                char buffer[4096];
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
            if (e->d_name[0] != '.')
                ::unlink((folder + '/' + e->d_name).c_str());
        }
        ::closedir(dir);
    }
    ::rmdir(folder.c_str());
}

std::string mapPin(const std::string &folder, const char *name)
{
    return folder + "/map_" + name;
}

std::string linkPin(const std::string &folder, const char *name)
{
    return folder + "/link_" + name;
}

}

const GuardRule *kernelRule(const Policy &policy, const GuardedFile &file)
{
    for (const GuardRule *rule : PolicyBuilder::rulesOf(policy, file)) {
        if (rule->mode == PolicyMode::Enforce && rule->scope == PolicyScope::Everyone)
            return rule;
    }
    return nullptr;
}

unsigned long long kernelDevice(dev_t dev)
{
    return (static_cast<unsigned long long>(major(dev)) << 20) | minor(dev);
}

dev_t userDevice(unsigned long long dev)
{
    return makedev(static_cast<unsigned>(dev >> 20), static_cast<unsigned>(dev & 0xfffff));
}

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
    stopping = true;
    if (thread.joinable())
        thread.join();
    if (ring)
        ::ring_buffer__free(ring);
    // Pinned links stay: a guard that fails leaves the kernel refusing
    // until the next one takes over.
    if (skeleton)
        exec_guard_bpf__destroy(skeleton);
}

bool KernelEngine::start()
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
    // libbpf's warnings say why a load failed; its chatter stays out.
    ::libbpf_set_print([](enum libbpf_print_level level, const char *format, va_list args) {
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
    const std::string folder = std::string(pinRoot) + '/' + buildId();
    exec_guard_bpf *skel = takeOver(folder);
    const bool takenOver = skel != nullptr;
    if (!skel) {
        skel = loadAndAttach();
        if (!skel)
            return false;
        if (pin(skel, folder))
            pinFolder = folder;
    } else {
        pinFolder = folder;
    }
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
        if (!pinFolder.empty())
            removePins(pinFolder);
        pinFolder.clear();
        exec_guard_bpf__destroy(skel);
        return false;
    }
    // Refusals made while no guard ran name files of a policy gone: with no
    // policy yet, reading them drops them.
    ::ring_buffer__consume(ring);
    skeleton = skel;
    oldPinsToDrop = true;
    thread = std::thread([this] { run(); });
    if (takenOver)
        guardLog("took over the kernel program that " + folder + " holds");
    guardLog("the kernel program (BPF LSM) guards executions in every namespace");
    return true;
}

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

// Opens, loads and attaches the program, with one line of where the time
// went: a load at boot competes with the rest of early boot.
exec_guard_bpf *KernelEngine::loadAndAttach()
{
    using Clock = std::chrono::steady_clock;
    const auto ms = [](Clock::duration d) {
        return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    const auto t0 = Clock::now();
    exec_guard_bpf *skel = exec_guard_bpf__open();
    if (!skel) {
        guardLog("the kernel program did not open (" + errnoText()
            + "): fanotify alone guards executions");
        return nullptr;
    }
    // The verifier's own figures of each program (time, instructions).
    const bpf_object_skeleton *s = skel->skeleton;
    std::vector<std::vector<char>> logs(static_cast<size_t>(s->prog_cnt), std::vector<char>(1024));
    for (int i = 0; i < s->prog_cnt; ++i) {
        bpf_program *prog = *s->progs[i].prog;
        ::bpf_program__set_log_buf(
            prog, logs[static_cast<size_t>(i)].data(), logs[static_cast<size_t>(i)].size());
        ::bpf_program__set_log_level(prog, 4);
    }
    const auto t1 = Clock::now();
    if (exec_guard_bpf__load(skel) != 0) {
        guardLog("the kernel program did not load (" + errnoText()
            + "): fanotify alone guards executions");
        exec_guard_bpf__destroy(skel);
        return nullptr;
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
    for (const std::vector<char> &log : logs) {
        const VerifierFigures one
            = verifierFigures(std::string(log.data(), ::strnlen(log.data(), log.size())));
        verifier.microseconds += one.microseconds;
        verifier.instructions += one.instructions;
    }
    guardLog("loaded the kernel program in " + ms(t3 - t0) + " ms: open " + ms(t1 - t0)
        + " ms, load " + ms(t2 - t1) + " ms (the verifier "
        + std::to_string(verifier.microseconds / 1000) + " ms over "
        + std::to_string(verifier.instructions) + " instructions), attach " + ms(t3 - t2) + " ms");
    return skel;
}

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

// The maps and links of this build's pins, without loading the program: the
// kernel never stopped refusing. Null unless every one of them is there.
exec_guard_bpf *KernelEngine::takeOver(const std::string &folder)
{
    struct stat st { };
    if (::stat(folder.c_str(), &st) != 0)
        return nullptr;
    exec_guard_bpf *skel = exec_guard_bpf__open();
    if (!skel)
        return nullptr;
    bpf_map *map = nullptr;
    bpf_object__for_each_map(map, skel->obj)
    {
        // The kernel's name of a reused map can be shorter: the pin's is
        // taken first.
        const std::string path = mapPin(folder, ::bpf_map__name(map));
        const int fd = ::bpf_obj_get(path.c_str());
        const bool reused = fd >= 0 && ::bpf_map__reuse_fd(map, fd) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!reused) {
            exec_guard_bpf__destroy(skel);
            return nullptr;
        }
    }
    const bpf_object_skeleton *s = skel->skeleton;
    for (int i = 0; i < s->prog_cnt; ++i) {
        bpf_link *link = ::bpf_link__open(linkPin(folder, s->progs[i].name).c_str());
        if (!link) {
            exec_guard_bpf__destroy(skel);
            return nullptr;
        }
        *s->progs[i].link = link;
    }
    return skel;
}

// Pins what the guard just loaded and attached; the pins of another build
// go once this program's maps hold the policy.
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
        pinned = pinned && ::bpf_map__pin(map, mapPin(folder, ::bpf_map__name(map)).c_str()) == 0;
    }
    const bpf_object_skeleton *s = skel->skeleton;
    for (int i = 0; i < s->prog_cnt && pinned; ++i)
        pinned = ::bpf_link__pin(*s->progs[i].link, linkPin(folder, s->progs[i].name).c_str()) == 0;
    if (!pinned) {
        guardLog("the kernel program's links are not pinned in " + folder + " (" + errnoText()
            + "): when the guard dies they go with it");
        removePins(folder);
        return false;
    }
    return true;
}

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

void KernelEngine::unpin()
{
    std::lock_guard<std::mutex> lock(mutex);
    pinFolder.clear();
    dropOtherPins();
    ::rmdir(pinRoot);
}

std::shared_ptr<const Policy> KernelEngine::policy() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return current;
}

void KernelEngine::setPolicy(std::shared_ptr<const Policy> policy, bool filesChanged)
{
    if (!skeleton)
        return;
    std::lock_guard<std::mutex> lock(mutex);
    const int guardedFd = ::bpf_map__fd(skeleton->maps.guarded);
    const int sizesFd = ::bpf_map__fd(skeleton->maps.sizes);
    const int allowedFd = ::bpf_map__fd(skeleton->maps.allowed);

    std::set<std::pair<__u64, __u64>> ids;
    for (const auto &[id, index] : policy->byId) {
        if (!kernelRule(*policy, policy->files[index]))
            continue;
        const guard_file_id key { kernelDevice(id.dev), id.ino };
        const __u32 value = static_cast<__u32>(index);
        if (::bpf_map_update_elem(guardedFd, &key, &value, BPF_ANY) != 0)
            guardLog("kernel map of guarded files: " + errnoText());
        ids.insert({ key.dev, key.ino });
    }
    for (const guard_file_id &key : keysOf<guard_file_id>(guardedFd)) {
        if (!ids.count({ key.dev, key.ino }))
            ::bpf_map_delete_elem(guardedFd, &key);
    }
    std::set<__u64> sizes;
    for (const auto &[size, indexes] : policy->bySize) {
        const auto held = std::find_if(indexes.begin(), indexes.end(),
            [&policy](size_t i) { return kernelRule(*policy, policy->files[i]) != nullptr; });
        if (held == indexes.end())
            continue;
        const __u64 key = static_cast<__u64>(size);
        const __u32 value = static_cast<__u32>(*held);
        if (::bpf_map_update_elem(sizesFd, &key, &value, BPF_ANY) != 0)
            guardLog("kernel map of guarded sizes: " + errnoText());
        sizes.insert(key);
    }
    for (const __u64 key : keysOf<__u64>(sizesFd)) {
        if (!sizes.count(key))
            ::bpf_map_delete_elem(sizesFd, &key);
    }
    // A file hashed against the old files may copy one of the new.
    if (filesChanged) {
        for (const guard_file_key &key : keysOf<guard_file_key>(allowedFd))
            ::bpf_map_delete_elem(allowedFd, &key);
        verdicts.clear();
    }
    current = std::move(policy);
    if (oldPinsToDrop)
        dropOtherPins();
}

void KernelEngine::allow(const FileKey &key, unsigned long generation)
{
    if (!skeleton)
        return;
    std::lock_guard<std::mutex> lock(mutex);
    if (!current || current->generation != generation)
        return;
    const guard_file_key k { kernelDevice(key.id.dev), key.id.ino, static_cast<__u64>(key.size),
        key.ctimeSec, static_cast<__u64>(key.ctimeNsec) };
    const __u8 yes = 1;
    const int allowedFd = ::bpf_map__fd(skeleton->maps.allowed);
    if (::bpf_map_update_elem(allowedFd, &k, &yes, BPF_ANY) == 0 || errno != E2BIG)
        return;
    // Full: emptied, and what it held comes back from the verdicts kept
    // here at each file's next refusal, without hashing it again.
    for (const guard_file_key &old : keysOf<guard_file_key>(allowedFd))
        ::bpf_map_delete_elem(allowedFd, &old);
    ::bpf_map_update_elem(allowedFd, &k, &yes, BPF_ANY);
}

void KernelEngine::run()
{
    while (!stopping) {
        const int n = ::ring_buffer__poll(ring, 250);
        if (n < 0 && n != -EINTR) {
            errno = -n;
            guardLog("reading the kernel program's refusals: " + errnoText());
            return;
        }
    }
}

void KernelEngine::handle(const void *data, size_t size)
{
    if (size < sizeof(guard_event))
        return;
    guard_event e;
    std::memcpy(&e, data, sizeof e);
    const std::shared_ptr<const Policy> p = policy();
    if (!p || e.index >= p->files.size())
        return;
    Denial denial;
    denial.pid = static_cast<pid_t>(e.pid);
    denial.uid = e.uid != 0 ? e.uid : e.euid;
    denial.parentCommand = commandLine(processIds(denial.pid).parent);
    denial.open = e.kind == GUARD_OPEN;
    denial.mapping = e.kind == GUARD_MAP;
    const GuardedFile *guarded = &p->files[e.index];
    auto send = [&](const GuardedFile &file) {
        const GuardRule *rule = kernelRule(*p, file);
        denial.guarded = file.path;
        denial.entry = rule ? rule->entry : file.entry;
        denial.mode = modeWord(PolicyMode::Enforce);
        denial.source = rule ? rule->source : std::string("panel");
        denial.line = rule ? rule->line : 0;
        report(std::move(denial));
    };
    if (e.reason == GUARD_GUARDED) {
        denial.program = guarded->path;
        send(*guarded);
        return;
    }

    const auto verdictKey = std::make_tuple(userDevice(e.key.dev), static_cast<ino_t>(e.key.ino),
        static_cast<off_t>(e.key.size), static_cast<long>(e.key.ctime_sec),
        static_cast<long>(e.key.ctime_nsec));
    long copyOf = -2; // not known
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto known = verdicts.find(verdictKey);
        if (known != verdicts.end())
            copyOf = known->second;
    }
    std::string path;
    const int fd = copyOf == -2 ? openThroughProcess(denial.pid, e.key, path) : -1;
    if (fd >= 0) {
        std::vector<const std::vector<file_digest::Digest> *> candidates;
        std::vector<size_t> indexes;
        const auto same = p->bySize.find(static_cast<off_t>(e.key.size));
        if (same != p->bySize.end()) {
            for (size_t i : same->second) {
                // A copy of a file only scoped rules name is fanotify's.
                if (!kernelRule(*p, p->files[i]))
                    continue;
                candidates.push_back(&p->files[i].digests);
                indexes.push_back(i);
            }
        }
        size_t which = 0;
        const file_digest::Match match = candidates.empty()
            ? file_digest::Match::Different
            : file_digest::compare(fd, static_cast<off_t>(e.key.size), candidates,
                file_digest::Clock::now() + hashTime, which);
        ::close(fd);
        if (match != file_digest::Match::TimedOut) {
            copyOf = match == file_digest::Match::Copy ? static_cast<long>(indexes[which]) : -1;
            std::lock_guard<std::mutex> lock(mutex);
            if (current == p)
                verdicts[verdictKey] = copyOf;
        }
    }
    if (copyOf == -1) {
        const FileKey key { { userDevice(e.key.dev), static_cast<ino_t>(e.key.ino) },
            static_cast<off_t>(e.key.size), static_cast<long>(e.key.ctime_sec),
            static_cast<long>(e.key.ctime_nsec) };
        allow(key, p->generation);
        guardLog("refused " + (path.empty() ? std::string("a file") : path) + " to uid "
            + std::to_string(denial.uid) + " before it was hashed; it is no copy and may run now");
        return;
    }
    if (copyOf >= 0)
        guarded = &p->files[static_cast<size_t>(copyOf)];
    else
        denial.unhashed = true;
    denial.program = !path.empty() ? path
                                   : "device " + std::to_string(e.key.dev >> 20) + ':'
            + std::to_string(e.key.dev & 0xfffff) + " inode " + std::to_string(e.key.ino);
    send(*guarded);
}
