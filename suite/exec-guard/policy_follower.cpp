#include "policy_follower.h"

#include "decider.h"
#include "guard_log.h"
#include "guard_policy.h"
#include "kernel_engine.h"
#include "marks.h"

#include <algorithm>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

namespace {

constexpr uint32_t folderEvents = IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM
    | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// A dpkg run changes many files at once: the policy is computed once the
// changes pause this long, and at the latest after settleMax.
constexpr long long settleMs = 50;
constexpr long long settleMaxMs = 500;

bool sameFiles(const Policy &a, const Policy &b)
{
    // Digests count only as present or absent, so a file whose digests merely changed still
    // compares equal. The order counts: the same files listed in another order are a different
    // policy.
    if (a.files.size() != b.files.size())
        return false;
    for (size_t i = 0; i < a.files.size(); ++i) {
        if (!(a.files[i].key == b.files[i].key) || a.files[i].path != b.files[i].path
            || a.files[i].entry != b.files[i].entry
            || a.files[i].digests.empty() != b.files[i].digests.empty())
            return false;
    }
    return true;
}

}

PolicyFollower::PolicyFollower(
    Decider &d, Marks &m, KernelEngine &k, std::atomic<long long> &loopBeat)
    : decider(d)
    , marks(m)
    , kernel(k)
    , beat(loopBeat)
    , builder(std::make_unique<PolicyBuilder>())
{
    inotifyFd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    mountinfoFd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    // Blocked in every thread since the start (main).
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    signalFd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

PolicyFollower::~PolicyFollower()
{
    if (thread.joinable())
        thread.detach();
}

long long PolicyFollower::now()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void PolicyFollower::watchFolders(const Policy &policy)
{
    if (inotifyFd < 0)
        return;
    // Watches still wanted move from the old map into next, so what is left in watches afterwards
    // is what to drop. A folder that cannot be watched stays out of next and is tried again at the
    // next recompute.
    std::map<std::string, int> next;
    for (const std::string &folder : policy.watchFolders) {
        const auto known = watches.find(folder);
        if (known != watches.end()) {
            next.insert(*known);
            watches.erase(known);
            continue;
        }
        const int wd = ::inotify_add_watch(inotifyFd, folder.c_str(), folderEvents | IN_ONLYDIR);
        if (wd >= 0)
            next.emplace(folder, wd);
    }
    // Two folder names can lead to one folder (/bin and /usr/bin): a watch
    // still named in next stays.
    for (const auto &gone : watches) {
        bool shared = false;
        for (const auto &kept : next)
            shared = shared || kept.second == gone.second;
        if (!shared)
            ::inotify_rm_watch(inotifyFd, gone.second);
    }
    watches.swap(next);
}

void PolicyFollower::recompute()
{
    apply(build());
}

std::shared_ptr<Policy> PolicyFollower::build()
{
    return builder->build();
}

void PolicyFollower::apply(std::shared_ptr<Policy> policy)
{
    const bool same = last && sameFiles(*last, *policy);
    if (same)
        policy->generation = last->generation;
    std::vector<std::string> paths;
    for (const GuardedFile &f : policy->files)
        paths.push_back(f.path);
    // Published first: an ignore mark that the decision thread adds on the
    // old policy's word after the flush, it takes back itself.
    decider.setPolicy(policy);
    kernel.setPolicy(policy, !same);
    if (!same)
        decider.forgetIgnored();
    marks.markFiles(paths, !same);
    if (!writeStatus(*policy, kernel.attached() ? "bpf" : "fanotify"))
        guardLog("cannot write " + std::string(statusFile) + ": " + errnoText());
    watchFolders(*policy);
    scheduleRetry(*policy);
    last = policy;
}

void PolicyFollower::scheduleRetry(const Policy &policy)
{
    if (policy.unresolved.empty()) {
        retryAt = 0;
        return;
    }
    // Other names, or other places of them: from the first delay again.
    if (!last || last->unresolved != policy.unresolved || !retryAt) {
        retryDelay = firstRetryMs;
        retryAt = now() + retryDelay;
    }
}

void PolicyFollower::start()
{
    thread = std::thread([this] { run(); });
}

void PolicyFollower::run()
{
    uint64_t watchdogUsec = 0;
    const bool watchdog = sd_watchdog_enabled(0, &watchdogUsec) > 0;
    const long long pingMs = static_cast<long long>(watchdogUsec / 2000);
    long long lastPing = 0;
    long long dirtySince = 0;
    long long lastChange = 0;
    for (;;) {
        pollfd fds[3]
            = { { inotifyFd, POLLIN, 0 }, { mountinfoFd, POLLPRI, 0 }, { signalFd, POLLIN, 0 } };
        ::poll(fds, 3, dirtySince ? static_cast<int>(settleMs) : 250);
        const long long t = now();
        if (fds[2].revents & POLLIN) {
            signalfd_siginfo info;
            while (::read(signalFd, &info, sizeof info) > 0) { }
            guardLog("computing the policy again (SIGUSR1)");
            retryAt = 0;
            recompute();
        }
        if (fds[0].revents & POLLIN) {
            char buffer[16384];
            while (::read(inotifyFd, buffer, sizeof buffer) > 0) { }
            if (!dirtySince)
                dirtySince = t;
            lastChange = t;
        }
        if (fds[1].revents & (POLLPRI | POLLERR)) {
            marks.markFileSystems();
            ::lseek(mountinfoFd, 0, SEEK_SET);
            char buffer[4096];
            while (::read(mountinfoFd, buffer, sizeof buffer) > 0) { }
        }
        if (dirtySince && (t - lastChange >= settleMs || t - dirtySince >= settleMaxMs)) {
            dirtySince = 0;
            recompute();
        }
        // Looked up in this thread, as when the policy is computed; only
        // an answer that changed computes it again.
        if (retryAt && t >= retryAt && last) {
            if (answersChanged(last->names)) {
                recompute();
            } else {
                retryDelay = std::min(retryDelay * 2, lastRetryMs);
                retryAt = t + retryDelay;
            }
        }
        // The decision loop beats every pass; a stuck one stops the pings and
        // systemd restarts the guard.
        if (watchdog && t - lastPing >= pingMs && t - beat.load() < pingMs * 2) {
            sd_notify(0, "WATCHDOG=1");
            lastPing = t;
        }
    }
}
