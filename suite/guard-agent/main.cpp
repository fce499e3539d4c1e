// The execution guard's agent in a user's graphical session, started from
// XDG autostart: it hears from the guard of this user's refused programs and
// starts warning_dialog naming the application. See guard-agent(1).
#include "guard_connection.h"
#include "window_starter.h"

#include <csignal>

#include <poll.h>

namespace {

constexpr int retryMs = 2000;
constexpr int reapMs = 1000;

}

int main()
{
    ::signal(SIGPIPE, SIG_IGN);
    GuardConnection guard;
    WindowStarter windows;
    for (;;) {
        if (guard.fd() < 0 && !guard.connect()) {
            windows.reap();
            ::poll(nullptr, 0, retryMs);
            continue;
        }
        pollfd fd { guard.fd(), POLLIN, 0 };
        const int ready = ::poll(&fd, 1, reapMs);
        windows.reap();
        if (ready <= 0)
            continue;
        std::string entry, program;
        if (!guard.receive(entry, program)) {
            // The guard restarts (systemd brings it back); connect again.
            guard.close();
            continue;
        }
        windows.refused(entry);
    }
}
