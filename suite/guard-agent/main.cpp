// The execution guard's agent in a user's graphical session, started from
// XDG autostart: it hears from the guard of this user's refused programs and
// starts warning_dialog naming the application. See guard-agent(1).
#include "guard_connection.h"
#include "window_starter.h"

#include <csignal>
#include <cstring>
#include <iostream>
#include <string>

#include <poll.h>

namespace {

constexpr int retryMs = 2000;
constexpr int reapMs = 1000;

// --help, -h and --version, wherever they stand, before anything connects:
// the exit status, or -1 to go on (it takes no other options).
int answerOwnOption(int argc, char *argv[])
{
    std::string called = argc > 0 && argv[0] ? argv[0] : "";
    called.erase(0, called.rfind('/') + 1);
    if (called.empty())
        called = "guard-agent";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::cout << "Usage: " << called
                      << "\n"
                         "Started in each graphical session: hears from the execution guard of\n"
                         "this user's refused programs and shows warning_dialog for each.\n\n"
                         "  -h, --help  show this help and exit\n"
                         "  --version   show the version and exit\n";
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::cout << called << " " VEK_VERSION "\n";
            return 0;
        }
    }
    return -1;
}

}

int main(int argc, char *argv[])
{
    if (const int status = answerOwnOption(argc, argv); status >= 0)
        return status;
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
