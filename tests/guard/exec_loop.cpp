// Starts programs again and again, as the guard's tests and benchmark need:
//   exec_loop COUNT PROGRAM...
// runs the programs in turn, COUNT starts in all, each by fork and execv
// with no arguments and standard input and output on /dev/null, and prints
// one line per program:
//   PROGRAM started N refused M max_ms X total_ms Y
// refused counts starts whose execv failed with EPERM or EACCES; max_ms is the
// longest fork-to-exit time of one start.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Tally {
    long started = 0;
    long refused = 0;
    long other = 0;
    double maxMs = 0;
    double totalMs = 0;
};

// 0 ran, 1 refused, 2 anything else.
int startOnce(const char *program)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return 2;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        char *const argv[] = { const_cast<char *>(program), nullptr };
        ::execv(program, argv);
        const int error = errno;
        (void)!::write(pipeFds[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    int error = 0;
    const ssize_t n = ::read(pipeFds[0], &error, sizeof error);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (n == static_cast<ssize_t>(sizeof error))
        return error == EPERM || error == EACCES ? 1 : 2;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 2;
}

}

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: exec_loop COUNT PROGRAM...\n");
        return 2;
    }
    const long count = std::atol(argv[1]);
    std::vector<Tally> tallies(static_cast<size_t>(argc - 2));
    for (long i = 0; i < count; ++i) {
        const size_t which = static_cast<size_t>(i) % tallies.size();
        const auto start = std::chrono::steady_clock::now();
        const int outcome = startOnce(argv[2 + which]);
        const double ms
            = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count();
        Tally &t = tallies[which];
        t.started += outcome == 0;
        t.refused += outcome == 1;
        t.other += outcome == 2;
        t.totalMs += ms;
        if (ms > t.maxMs)
            t.maxMs = ms;
    }
    for (size_t i = 0; i < tallies.size(); ++i) {
        const Tally &t = tallies[i];
        std::printf("%s started %ld refused %ld other %ld max_ms %.3f total_ms %.3f\n", argv[2 + i],
            t.started, t.refused, t.other, t.maxMs, t.totalMs);
    }
    return 0;
}
