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
#include "unit_ending.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <pthread.h>
#include <sched.h>
#include <thread>

#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

namespace {

// Blocked in every thread; the decision loop reads the ending ones from a
// signalfd, the policy follower SIGUSR1.
int endingSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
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

// Asked at a clean end: whether the kernel program stays pinned. A restart
// keeps it for the next guard to take over, so nothing blocked runs in
// between; a plain stop drops it. Where systemd cannot be asked it stays,
// failing closed (at shutdown the pins go with the boot anyway).
bool keepPins()
{
    sd_bus *bus = nullptr;
    std::string said;
    UnitEnding ending = UnitEnding::Unknown;
    // systemd's own socket, as systemctl uses it as root: no bus daemon,
    // which may be stopping beside the guard at shutdown.
    int r = sd_bus_new(&bus);
    if (r >= 0)
        r = sd_bus_set_address(bus, "unix:path=/run/systemd/private");
    if (r >= 0)
        r = sd_bus_start(bus);
    if (r < 0) {
        said = std::string("systemd's socket: ") + std::strerror(-r);
    } else {
        sd_bus_set_method_call_timeout(bus, 5 * 1000 * 1000);
        ending = unitEnding(bus, ::getpid(), said);
    }
    sd_bus_flush_close_unref(bus);
    switch (ending) {
    case UnitEnding::Stop:
        return false;
    case UnitEnding::StartFollows:
        guardLog("the unit's " + said
            + " job starts it again: the kernel program stays pinned for the next guard");
        return true;
    case UnitEnding::Unknown:
        break;
    }
    guardLog("could not ask systemd whether the unit starts again (" + said
        + "): the kernel program stays pinned");
    return true;
}

int unsupported(const char *what)
{
    guardLog(std::string("fanotify permission events are not available here (") + what + ": "
        + errnoText() + "); executions are not guarded, the menu block stays");
    sd_notify(0, "READY=1\nSTATUS=not guarding: no fanotify permission events");
    return 0;
}

}

int main(int argc, char **argv)
{
    // Started early in boot by its own unit, for the guard to take over.
    if (argc == 2 && std::strcmp(argv[1], "--preload") == 0)
        return KernelEngine(nullptr).preload();
    if (argc != 1) {
        std::fputs("usage: exec-guard [--preload]\n", stderr);
        return 2;
    }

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
    if (fanFd < 0) {
        const int error = errno;
        if (!noPermissionEvents(error))
            return 1;
        // Exit 0 is not restarted: pins a restarted guard left go.
        KernelEngine(nullptr).unpin();
        errno = error;
        return unsupported("fanotify_init");
    }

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
    const long long sinceMain = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - mainStart)
                                    .count();
    guardLog("ready " + std::to_string(sinceMain) + " ms after main began"
        + (beforeMain < 0
                ? std::string()
                : ", " + std::to_string(sinceMain + beforeMain) + " ms after the process did"));

    runDecisionLoop(fanFd, signalFd, decider, loopBeat);

    // Closing the group lets every held execution through at once.
    sd_notify(0, "STOPPING=1");
    ::close(fanFd);
    // A stop leaves nothing refusing: the kernel program goes with the
    // guard. A restart, like a guard killed or ended by the watchdog,
    // leaves its pins to the next guard.
    if (::access(KernelEngine::pinRoot, F_OK) != 0 || !keepPins())
        kernel.unpin();
    ::unlink(statusFile);
    ::unlink(DenialReport::socketPath);
    ::_exit(0);
}
