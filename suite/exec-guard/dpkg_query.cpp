/*
 * Runs the query as a child process and collects its standard output through a pipe, under one
 * deadline and one size limit. Success needs both a complete read and exit status 0; on failure
 * the output may hold a partial result.
 */
#include "dpkg_query.h"

#include <chrono>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

bool dpkgQuery(
    const std::vector<std::string> &args, std::string &output, size_t limit, int timeoutMs)
{
    output.clear();
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The copy on standard output loses the close-on-exec flag, while both original pipe ends
    // close in the child.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> words = { "dpkg-query" };
    words.insert(words.end(), args.begin(), args.end());
    // These pointers lead into words, which must not change again before the spawn.
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char lang[] = "LC_ALL=C";
    char *envp[] = { path, lang, nullptr };
    pid_t pid = 0;
    const int spawned
        = ::posix_spawn(&pid, "/usr/bin/dpkg-query", &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool ok = true;
    char buffer[65536];
    // End of output shows as a read of 0, which can only come because the parent closed its own
    // write end above.
    for (;;) {
        // The time left is worked out anew each round, so a child that trickles output cannot
        // stretch the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd fd { pipeFds[0], POLLIN, 0 };
        if (left <= 0 || ::poll(&fd, 1, static_cast<int>(left)) <= 0) {
            ok = false;
            break;
        }
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n == 0)
            break;
        // Checked before appending, so output never exceeds limit; exactly limit bytes still pass.
        if (n < 0 || output.size() + static_cast<size_t>(n) > limit) {
            ok = false;
            break;
        }
        output.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
    // The child may still be running or blocked on a full pipe, so it is killed before the wait
    // that reaps it.
    if (!ok)
        ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
