// The suite's execution guard: a root daemon that refuses, through fanotify
// permission events, the execution of the programs that blacklisted entries
// start, by anyone but root. See exec-guard(8).
#include "decider.h"
#include "denial_report.h"
#include "guard_log.h"
#include "guard_loop.h"
#include "guard_policy.h"
#include "kernel_engine.h"
#include "marks.h"
#include "policy_follower.h"
#include "process_info.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>

#include <pthread.h>
#include <sched.h>
#include <thread>

#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

namespace {

// Blocked in every thread; the decision loop reads them from a signalfd.
int endingSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : { SIGTERM, SIGINT, SIGHUP })
        sigaddset(&set, sig);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

// Every held execution keeps a descriptor open until answered.
void raiseDescriptorLimit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// The kernel wakes every process held by the group at each answer: with
// thousands held, a decision thread of ordinary priority is starved by the
// woken crowd, and every execution on the machine waits seconds. Only this
// thread, which does no heavy work, runs at the lowest real-time priority;
// the hashing and the policy threads, made before, keep the ordinary one.
void answerFirst()
{
    sched_param param {};
    param.sched_priority = 1;
    if (const int error = ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param)) {
        errno = error;
        guardLog("decisions run at ordinary priority: " + errnoText());
    }
}

bool noPermissionEvents(int error)
{
    return error == EINVAL || error == ENOSYS || error == EPERM || error == EOPNOTSUPP;
}

int unsupported(const char *what)
{
    guardLog(std::string("fanotify permission events are not available here (") + what + ": "
        + errnoText() + "); executions are not guarded, the menu block stays");
    sd_notify(0, "READY=1\nSTATUS=not guarding: no fanotify permission events");
    return 0;
}

}

int main()
{
    // From the fork, which systemd's start time is, to here: the unit's
    // sandbox, the exec and the dynamic linking.
    const long long beforeMain = millisecondsSinceStart();
    const auto mainStart = std::chrono::steady_clock::now();
    const int signalFd = endingSignals();
    raiseDescriptorLimit();
    ::umask(022);

    const int fanFd = ::fanotify_init(
        FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK | FAN_UNLIMITED_QUEUE | FAN_UNLIMITED_MARKS,
        O_RDONLY | O_LARGEFILE | O_CLOEXEC);
    if (fanFd < 0)
        return noPermissionEvents(errno) ? unsupported("fanotify_init") : 1;

    DenialReport report;
    // Loaded afresh, it refuses nothing until the first policy is in; taken
    // over, it refuses what its maps held. Its load, the longest part of a
    // start at boot, runs beside the first policy's build.
    KernelEngine kernel([&report](Denial d) { report.post(std::move(d)); });
    bool kernelUp = false;
    std::thread loader([&kernel, &kernelUp] { kernelUp = kernel.start(); });
    const unsigned workers = std::clamp(std::thread::hardware_concurrency() / 2, 1U, 4U);
    Decider decider(
        fanFd, [&report](Denial d) { report.post(std::move(d)); }, workers);
    Marks marks(fanFd);
    std::atomic<long long> loopBeat { PolicyFollower::now() };
    PolicyFollower follower(decider, marks, kernel, loopBeat);

    std::shared_ptr<Policy> first = follower.build();
    loader.join();
    if (kernelUp)
        decider.onHashed([&kernel](const FileKey &key, unsigned long generation, long file) {
            kernel.hashed(key, generation, file);
        });
    follower.apply(std::move(first));
    if (const int error = marks.markFileSystems()) {
        errno = error;
        if (noPermissionEvents(error)) {
            // Exit 0 is not restarted: nothing may stay refusing.
            kernel.unpin();
            return unsupported("fanotify_mark");
        }
        guardLog("no file system could be watched: " + errnoText());
        return 1;
    }
    follower.start();
    answerFirst();
    sd_notify(0, "READY=1");
    guardLog("ready " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - mainStart)
                                           .count())
        + " ms after main began, " + std::to_string(beforeMain) + " ms after the process did");

    runDecisionLoop(fanFd, signalFd, decider, loopBeat);

    // Closing the group lets every held execution through at once.
    sd_notify(0, "STOPPING=1");
    ::close(fanFd);
    // A clean stop leaves nothing refusing: the kernel program goes with
    // the guard. A guard killed, or ended by the watchdog, leaves its pins.
    kernel.unpin();
    ::unlink(statusFile);
    ::unlink(DenialReport::socketPath);
    ::_exit(0);
}
