/*
 * Starts a program, waits for it and returns its exit code. Variables the panel set for itself
 * through setOwnVariable() are remembered by name and left out of the environment that run() hands
 * to the program.
 */
#include "program_runner.h"

#include <QByteArray>
#include <QByteArrayList>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace ProgramRunner {

namespace {

    QByteArrayList &ownNames()
    {
        static QByteArrayList names;
        return names;
    }

    // The panel's environment without the variables it set for itself.
    std::vector<char *> programEnvironment()
    {
        std::vector<char *> environment;
        for (char **entry = environ; *entry; ++entry) {
            // Borrows the bytes without copying; an entry without "=" is compared as a whole.
            const QByteArray text = QByteArray::fromRawData(*entry, int(std::strlen(*entry)));
            const int equals = text.indexOf('=');
            if (!ownNames().contains(equals < 0 ? text : text.left(equals)))
                environment.push_back(*entry);
        }
        environment.push_back(nullptr);
        // The pointers lead into environ itself, so the environment must not change before the
        // spawn.
        return environment;
    }

}

void setOwnVariable(const char *name, const char *value)
{
    // A variable that already exists keeps its value and is not recorded, so programs still
    // inherit it.
    if (std::getenv(name) || setenv(name, value, 0) != 0)
        return;
    ownNames().append(QByteArray(name));
}

QByteArrayList ownVariables()
{
    return ownNames();
}

int run(const QString &program, const QStringList &arguments, Output output)
{
    const QByteArray path = program.toLocal8Bit();
    std::vector<QByteArray> encoded { path };
    for (const QString &argument : arguments)
        encoded.push_back(argument.toLocal8Bit());
    // These point into the buffers of encoded, which must stay unchanged until the spawn; the
    // first is the program path.
    std::vector<char *> argv;
    for (QByteArray &argument : encoded)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    // posix_spawn shares the panel's memory until the exec instead of copying
    // its page tables, so a start costs the same however large the panel is.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (output == Output::Discarded) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        // Has to follow the open above: standard error copies whatever standard output is at that
        // moment.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    // Blocked and ignored signals survive an exec. The still empty set unblocks everything for the
    // program; SIGPIPE is added afterwards, only for the reset to its default action.
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigaddset(&signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char *> environment = programEnvironment();
    pid_t pid = 0;
    // The error is the return value, not errno.
    const int error = posix_spawn(
        &pid, path.constData(), &actions, &attributes, argv.data(), environment.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return failed;

    int status = 0;
    // A signal can interrupt the wait; giving up then would leave the child unreaped.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return failed;
    }
    // An exit code of 3 returns 3, while a program killed by a signal counts as failed.
    return WIFEXITED(status) ? WEXITSTATUS(status) : failed;
}

}
