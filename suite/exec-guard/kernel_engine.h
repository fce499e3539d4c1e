#pragma once

#include "denial.h"
#include "file_id.h"
#include "guard_policy.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

struct bpf_link;
struct exec_guard_bpf;
struct ring_buffer;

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

    // Whether the kernel's list of running LSMs names bpf.
    static bool kernelRunsBpfLsm(const std::string &lsmList);

    explicit KernelEngine(std::function<void(Denial)> report);
    ~KernelEngine();
    KernelEngine(const KernelEngine &) = delete;
    KernelEngine &operator=(const KernelEngine &) = delete;

    // Loads and attaches the program, with one log line where it cannot.
    bool start();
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

private:
    void run();
    void handle(const void *data, size_t size);
    std::shared_ptr<const Policy> policy() const;
    // The mount hooks attached while some scope is in lockdown.
    void watchMounts(bool on);

    std::function<void(Denial)> report;
    exec_guard_bpf *skeleton = nullptr;
    bpf_link *mountLinks[2] = { nullptr, nullptr };
    ring_buffer *ring = nullptr;
    mutable std::mutex mutex;
    std::shared_ptr<const Policy> current;
    KernelTables tables;
    std::set<std::string> toldLeftOut;
    // Verdicts of the files this side hashed: the guarded file it copies,
    // or -1; dropped with the policy's files.
    std::map<std::tuple<dev_t, ino_t, off_t, long, long>, long> verdicts;
    std::atomic<bool> stopping { false };
    std::thread thread;
};

// The kernel's encoding of a device number (major << 20 | minor), which the
// program reads from the superblock, and back.
unsigned long long kernelDevice(dev_t dev);
dev_t userDevice(unsigned long long dev);
