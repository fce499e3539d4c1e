#pragma once

#include "denial.h"
#include "file_id.h"
#include "guard_policy.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

struct exec_guard_bpf;
struct ring_buffer;
struct bpf_program;

// What the kernel program holds of a policy: each distinct scope of its
// rules (numbered from 0), the scopes of each guarded file, those of the
// files of each guarded size, and the lockdown's.
struct KernelScope {
    PolicyScope scope = PolicyScope::Everyone;
    bool audit = false;
    std::vector<uid_t> uids; // sorted, no repeats
    std::vector<gid_t> gids;
    bool operator<(const KernelScope &o) const
    {
        return std::tie(scope, audit, uids, gids) < std::tie(o.scope, o.audit, o.uids, o.gids);
    }
};
struct KernelTables {
    std::vector<KernelScope> scopes;
    std::map<size_t, std::vector<unsigned>> files; // guarded file index: scopes
    // Guarded size: the first file of it that the program holds, and the
    // scopes of all of them.
    std::map<off_t, std::pair<size_t, std::vector<unsigned>>> sizes;
    std::vector<unsigned> lockdown;
    // For each of those, the first lockdown rule of that scope.
    std::vector<size_t> lockdownRules;
    // What does not fit the program's bounds, one log line each; a file or
    // size left out is fanotify's alone.
    std::vector<std::string> leftOut;
};
KernelTables kernelTables(const Policy &policy, size_t maxScopesEach, size_t maxScopes);

// The guard's kernel side where the kernel runs the BPF LSM: a program that
// refuses, in every namespace, the guarded files to the processes in their
// scope and the unhashed files of a guarded size on file systems fanotify
// cannot mark, tells of audit hits, and holds the lockdown. Its maps follow
// the policy; its refusals come back on a ring buffer and go to the report.
class KernelEngine {
public:
    static constexpr const char *lsmFile = "/sys/kernel/security/lsm";
    // The program's links and maps, pinned in a folder named after the
    // program's build, so a guard that dies leaves the kernel refusing.
    static constexpr const char *pinRoot = "/sys/fs/bpf/vek-tessavor";

    // Whether the kernel's list of running LSMs names bpf.
    static bool kernelRunsBpfLsm(const std::string &lsmList);

    explicit KernelEngine(std::function<void(Denial)> report);
    ~KernelEngine();
    KernelEngine(const KernelEngine &) = delete;
    KernelEngine &operator=(const KernelEngine &) = delete;

    // Takes over the links and maps that a guard of the same build left
    // pinned, or loads and attaches the program and pins it; one log line
    // where it cannot.
    bool start();
    // The boot's early loader: loads, attaches and pins this build's program
    // (or finds it pinned) and leaves it for the guard to take over. Its
    // maps hold nothing, so it refuses nothing until the guard's first
    // policy is in. The exit status: 0 when pinned, or where the kernel
    // runs no BPF LSM; 1, with a log line, where it did not load or pin.
    int preload();
    // A plain stop: removes every pin, so the links go when the guard ends.
    void unpin();
    bool attached() const
    {
        return skeleton != nullptr;
    }

    // The guarded files and sizes to the maps; with new files, what was
    // hashed before is hashed again.
    void setPolicy(std::shared_ptr<const Policy> policy, bool filesChanged);
    // A file of a guarded size, hashed under that policy: the guarded file
    // it copies, or -1.
    void hashed(const FileKey &key, unsigned long generation, long file);

    // What the verifier's statistics (log level 4) say of one program: its
    // time and the instructions it processed; 0 for what the log lacks.
    struct VerifierFigures {
        long long microseconds = 0;
        long long instructions = 0;
    };
    static VerifierFigures verifierFigures(const std::string &log);

    // A line of libbpf's debug output that marks a step of a load, and when
    // it came (microseconds since the load began): the kernel's BTF read,
    // a map made, a section's CO-RE relocations found, an instruction
    // relocated.
    struct LoadMark {
        long long microseconds = 0;
        std::string line;
    };
    // Whether libbpf's debug format is one of those marks.
    static bool isLoadMark(const char *format);
    // Where a load's time went by its marks, the load having taken
    // totalMicroseconds: "kernel BTF A ms, maps B ms, NAME the slowest at
    // C ms, relocations D ms, programs E ms"; the parts the marks lack are
    // left out.
    static std::string loadPhases(const std::vector<LoadMark> &marks, long long totalMicroseconds);

    // The folder name of this build's pins: the start of the SHA-256 of the
    // program's object.
    static std::string buildId();

private:
    // Whether the kernel runs the BPF LSM, with libbpf's output set up for
    // a load; one log line where it does not.
    static bool bpfLsmHere();
    // Loads, attaches and pins the program in folder (pinFolder set when
    // pinned); null where it did not load.
    exec_guard_bpf *loadFresh(const std::string &folder);
    exec_guard_bpf *loadAndAttach();
    exec_guard_bpf *openAndLoad(bool moveMount, std::vector<std::vector<char>> &logs,
        std::vector<LoadMark> &marks, std::chrono::steady_clock::time_point &t1);
    // Where libbpf's print function keeps a load's marks while one runs.
    static std::vector<LoadMark> *loadMarks;
    static std::chrono::steady_clock::time_point loadStart;
    exec_guard_bpf *takeOver(const std::string &folder);
    static bool isMountHook(const exec_guard_bpf *skel, const bpf_program *program);
    void closeMountHooks();
    bool pin(exec_guard_bpf *skel, const std::string &folder);
    void dropOtherPins();
    void run();
    void handle(const void *data, size_t size);
    std::shared_ptr<const Policy> policy() const;
    // The mount hooks attached while some scope is in lockdown.
    void watchMounts(bool on);

    std::function<void(Denial)> report;
    exec_guard_bpf *skeleton = nullptr;
    // The mount hooks' programs and, while a lockdown holds, their links.
    int mountPrograms[2] = { -1, -1 };
    int mountLinks[2] = { -1, -1 };
    ring_buffer *ring = nullptr;
    mutable std::mutex mutex;
    std::shared_ptr<const Policy> current;
    KernelTables tables;
    std::set<std::string> toldLeftOut;
    // Verdicts of the files this side hashed: the guarded file it copies,
    // or -1; dropped with the policy's files.
    std::map<std::tuple<dev_t, ino_t, off_t, long, long>, long> verdicts;
    std::string pinFolder;
    bool oldPinsToDrop = false;
    std::atomic<bool> stopping { false };
    std::thread thread;
};

// The kernel's encoding of a device number (major << 20 | minor), which the
// program reads from the superblock, and back.
unsigned long long kernelDevice(dev_t dev);
dev_t userDevice(unsigned long long dev);
