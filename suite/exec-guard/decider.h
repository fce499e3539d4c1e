#pragma once

#include "denial.h"
#include "file_digest.h"
#include "file_id.h"
#include "guard_policy.h"
#include "process_info.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

struct fanotify_event_metadata;

// Answers the fanotify permission events. The main loop decides every event
// at once, except an execution of a file that has a guarded file's size and
// is not known yet: that goes to a hashing worker with its own deadline, so
// no other execution waits behind it.
class Decider {
public:
    // How long an execution may wait for its file's hash before it is let
    // through (fail open, not remembered).
    static constexpr auto hashDeadline = std::chrono::seconds(3);
    // Same-size files waiting to be hashed at once; more are let through.
    static constexpr size_t maxPendingFiles = 4096;
    // Executions held for hashing at once, each with a descriptor open;
    // more are let through.
    static constexpr size_t maxHeld = 16384;
    static constexpr size_t maxCachedFiles = 65536;

    Decider(int fanotifyFd, std::function<void(Denial)> report, unsigned workers);
    ~Decider();
    Decider(const Decider &) = delete;
    Decider &operator=(const Decider &) = delete;

    void setPolicy(std::shared_ptr<const Policy> policy);
    // Told of every file of a guarded size hashed, with the guarded file it
    // copies or -1 (the kernel program then judges its mappings alike).
    void onHashed(std::function<void(const FileKey &, unsigned long generation, long file)> tell);
    std::shared_ptr<const Policy> policy() const;

    // Main loop: one event; the descriptor is closed once answered.
    void handle(const fanotify_event_metadata &event);
    // Main loop: lets through waiting executions whose deadline passed.
    void sweep();
    // The follower dropped every ignore mark (the guarded files changed).
    void forgetIgnored();

    // A file that no execution of it can be refused, while the guarded
    // files stay as they are, raises no more events until it is written to
    // (the kernel drops the ignore mark then): the kernel's own cache of
    // decisions, which saves the round trip to the guard. At most this many.
    static constexpr long maxIgnoredFiles = 65536;

private:
    struct Waiter {
        int fd;
        pid_t pid;
        ProcessIds ids;
        bool open;
    };
    struct Job {
        FileKey key;
        std::shared_ptr<const Policy> policy;
        std::vector<Waiter> waiters;
        file_digest::Clock::time_point deadline;
        bool started = false;
    };
    struct Verdict {
        unsigned long generation;
        long file; // index of the guarded file it copies, or -1
    };

    void answer(int fd, bool allow);
    void ignoreFromNowOn(int fd, const struct stat &st, unsigned long generation);
    // A process's answer on a guarded file (or a copy), by the rules of its
    // entries: which file a content is stays one fact for every user (the
    // cache's), whom it is refused is decided here for each process.
    void decide(const Waiter &waiter, const Policy &policy, const GuardedFile &file);
    void work();
    bool cached(const FileKey &key, unsigned long generation, long &file);
    void remember(const FileKey &key, unsigned long generation, long file);

    const int fanFd;
    std::function<void(Denial)> report;
    std::function<void(const FileKey &, unsigned long, long)> noCopy;
    std::shared_ptr<const Policy> current;
    mutable std::mutex policyMutex;

    std::mutex cacheMutex;
    std::unordered_map<FileKey, Verdict, FileKeyHash> cache;

    std::mutex jobMutex;
    std::condition_variable jobReady;
    std::deque<std::shared_ptr<Job>> queue;
    std::unordered_map<FileKey, std::shared_ptr<Job>, FileKeyHash> pending;
    size_t held = 0;
    bool stopping = false;
    std::vector<std::thread> threads;
    std::atomic<long> ignored { 0 };
};
