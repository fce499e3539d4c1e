#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>

class Decider;
class KernelEngine;
class Marks;
class PolicyBuilder;
struct Policy;

// Computes the policy again whenever the registry, an entry, a guarded
// file's folder, /etc/shells or dpkg's database changes (inotify), when a
// user or group name of the policy that did not resolve answers otherwise
// (looked up again after a delay that grows from firstRetryMs to
// lastRetryMs), and at SIGUSR1; marks file systems mounted later; pings the
// systemd watchdog while the decision loop lives.
class PolicyFollower {
public:
    PolicyFollower(
        Decider &decider, Marks &marks, KernelEngine &kernel, std::atomic<long long> &loopBeat);
    ~PolicyFollower();
    PolicyFollower(const PolicyFollower &) = delete;
    PolicyFollower &operator=(const PolicyFollower &) = delete;

    // Builds, marks, publishes and writes the status; the first call is the
    // guard's start.
    void recompute();
    // The two halves of recompute: the guard's start builds its first policy
    // while the kernel program loads.
    std::shared_ptr<Policy> build();
    void apply(std::shared_ptr<Policy> policy);
    void start();

    static long long now();

    // A name service such as LDAP may answer only a while after the guard's
    // start at boot.
    static constexpr long long firstRetryMs = 2000;
    static constexpr long long lastRetryMs = 60000;

private:
    void run();
    void watchFolders(const Policy &policy);
    // The next look at the names that did not resolve, after apply.
    void scheduleRetry(const Policy &policy);

    Decider &decider;
    Marks &marks;
    KernelEngine &kernel;
    std::atomic<long long> &beat;
    std::unique_ptr<PolicyBuilder> builder;
    std::shared_ptr<const Policy> last;
    int inotifyFd = -1;
    int mountinfoFd = -1;
    int signalFd = -1; // SIGUSR1: compute again, the names looked up afresh
    long long retryAt = 0; // 0: every name resolved
    long long retryDelay = firstRetryMs;
    std::map<std::string, int> watches;
    std::thread thread;
};
