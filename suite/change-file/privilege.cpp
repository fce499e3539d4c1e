/*
 * Starts pkexec in a child process and reads its standard error through a pipe. Each complete line
 * is passed on, dropped or remembered as a refusal; the refusal is put into words once the pipe
 * has closed and the child has been reaped. The child's exit status becomes the result.
 */
#include "privilege.h"

#include "warn.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char *pkexec = "/usr/bin/pkexec";

bool contains(const std::string &line, const char *text)
{
    return line.find(text) != std::string::npos;
}

}

int runThroughPkexec(const std::string &verb, const std::string &entryPath)
{
    if (access(pkexec, X_OK) != 0)
        fail("cannot write " + entryPath + " and pkexec is not available to ask for the right");
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        fail("cannot start pkexec: " + std::string(strerror(errno)));
    const pid_t child = fork();
    if (child < 0)
        fail("cannot start pkexec: " + std::string(strerror(errno)));
    if (child == 0) {
        dup2(pipeFds[1], STDERR_FILENO);
        const char *argv[] = { pkexec, fixedPath, verb.c_str(), entryPath.c_str(), nullptr };
        // LC_ALL=C keeps messages untranslated, which the text matches in handle depend on.
        const char *envp[] = { "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C", nullptr };
        execve(pkexec, const_cast<char **>(argv), const_cast<char **>(envp));
        _exit(127);
    }
    // While this end stays open here, read would never report the end of the pipe and the loop
    // below would hang.
    close(pipeFds[1]);

    // Lines of the program itself pass through; pkexec's refusals are
    // turned into the two messages the panel's user can act on.
    bool denied = false;
    bool noAgent = false;
    std::string pending;
    char buffer[4096];
    const auto handle = [&](const std::string &line) {
        if (contains(line, "Not authorized"))
            denied = true;
        else if (contains(line, "No authentication agent found")
            || contains(line, "Error creating textual authentication agent")
            || contains(line, "Error registering local authentication agent"))
            noAgent = true;
        else if (!contains(line, "This incident has been reported") && !line.empty())
            warnRaw(line);
    };
    for (;;) {
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // A read may end inside a line, so only text up to a newline is handled at once; the rest
        // waits for the next read or, without a final newline, for the end of the pipe.
        pending.append(buffer, size_t(n));
        size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
            handle(pending.substr(0, newline));
            pending.erase(0, newline + 1);
        }
    }
    if (!pending.empty())
        handle(pending);
    close(pipeFds[0]);

    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    if (noAgent)
        warn("no polkit authentication agent in this session could ask for the administrator's "
             "password to change "
            + entryPath + "; start one (polkit-gnome, lxpolkit or polkit-kde-agent)");
    else if (denied)
        warn("not authorized to change " + entryPath);
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // A child killed by signal 9 gives 137, the way a shell reports it.
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
