#pragma once

#include "denial.h"
#include "file_id.h"
#include "guard_policy.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct exec_guard_bpf;
struct ring_buffer;

// The guard's kernel side where the kernel runs the BPF LSM: a program that
// refuses, in every namespace, the guarded files and the unhashed files of a
// guarded size on file systems fanotify cannot mark. Its maps follow the
// policy; its refusals come back on a ring buffer and go to the report.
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
    // A clean stop: removes every pin, so the links go when the guard ends.
    void unpin();
    bool attached() const
    {
        return skeleton != nullptr;
    }

    // The guarded files and sizes to the maps; with new files, what was
    // hashed before is hashed again.
    void setPolicy(std::shared_ptr<const Policy> policy, bool filesChanged);
    // A file of a guarded size, hashed and found no copy under that policy.
    void allow(const FileKey &key, unsigned long generation);

    // What the verifier's statistics (log level 4) say of one program: its
    // time and the instructions it processed; 0 for what the log lacks.
    struct VerifierFigures {
        long long microseconds = 0;
        long long instructions = 0;
    };
    static VerifierFigures verifierFigures(const std::string &log);

    // The folder name of this build's pins: the start of the SHA-256 of the
    // program's object.
    static std::string buildId();

private:
    exec_guard_bpf *loadAndAttach();
    exec_guard_bpf *takeOver(const std::string &folder);
    bool pin(exec_guard_bpf *skel, const std::string &folder);
    void dropOtherPins();
    void run();
    void handle(const void *data, size_t size);
    std::shared_ptr<const Policy> policy() const;

    std::function<void(Denial)> report;
    exec_guard_bpf *skeleton = nullptr;
    ring_buffer *ring = nullptr;
    mutable std::mutex mutex;
    std::shared_ptr<const Policy> current;
    // Verdicts of the files this side hashed: the guarded file it copies,
    // or -1; dropped with the policy's files.
    std::map<std::tuple<dev_t, ino_t, off_t, long, long>, long> verdicts;
    std::string pinFolder;
    bool oldPinsToDrop = false;
    std::atomic<bool> stopping { false };
    std::thread thread;
};

// The rule the kernel program holds a file to: one for everyone but root,
// enforced; null for a file only scoped or audit rules name, which fanotify
// alone judges.
const GuardRule *kernelRule(const Policy &policy, const GuardedFile &file);

// The kernel's encoding of a device number (major << 20 | minor), which the
// program reads from the superblock, and back.
unsigned long long kernelDevice(dev_t dev);
dev_t userDevice(unsigned long long dev);
