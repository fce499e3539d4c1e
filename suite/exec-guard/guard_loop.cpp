/*
 * Runs the guard's decisions on one thread: each pass stores the beat, waits for events or an
 * ending signal, lets the decider sweep, then hands it the queued events one by one.
 */
#include "guard_loop.h"

#include "decider.h"
#include "guard_log.h"
#include "policy_follower.h"

#include <cerrno>

#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

void runDecisionLoop(int fanFd, int signalFd, Decider &decider, std::atomic<long long> &beat)
{
    alignas(fanotify_event_metadata) char buffer[64 * 1024];
    for (;;) {
        beat.store(PolicyFollower::now());
        pollfd fds[2] = { { fanFd, POLLIN, 0 }, { signalFd, POLLIN, 0 } };
        // The limit of 100 ms keeps the beat and the sweep going while no event comes.
        const int ready = ::poll(fds, 2, 100);
        decider.sweep();
        if (ready <= 0)
            continue;
        if (fds[1].revents & POLLIN)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        // Reads until the queue is empty; the descriptor is non-blocking, so EAGAIN ends this
        // loop.
        for (;;) {
            const ssize_t n = ::read(fanFd, buffer, sizeof buffer);
            if (n <= 0) {
                if (n < 0 && errno != EAGAIN && errno != EINTR)
                    guardLog("reading events: " + errnoText());
                break;
            }
            auto *event = reinterpret_cast<const fanotify_event_metadata *>(buffer);
            ssize_t left = n;
            while (FAN_EVENT_OK(event, left)) {
                if (event->vers == FANOTIFY_METADATA_VERSION)
                    decider.handle(*event);
                else if (event->fd >= 0)
                    ::close(event->fd);
                event = FAN_EVENT_NEXT(event, left);
            }
        }
    }
}
