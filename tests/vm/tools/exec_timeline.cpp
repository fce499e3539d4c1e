// Starts programs in turn until a stop file appears, and prints one line per
// start, so that each start can be set against the moment a policy change
// took effect:
//   exec_timeline STOP_FILE PROGRAM...
// Each line: START_NS MICROSECONDS RESULT PROGRAM, where START_NS is the
// CLOCK_REALTIME of the moment before fork (the clock a shell's
// $EPOCHREALTIME reads), MICROSECONDS the fork-to-exit time and RESULT ran,
// refused (execv failed with EPERM or EACCES), killed:SIGNAL (the guard can
// refuse the program's mapping after bprm_check let it through, when a block
// lands mid-exec: the kernel then kills the child) or other:HOW.
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

long long nowNs()
{
    timespec t {};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

std::string startOnce(const char *program)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return "other:pipe";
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
    if (n == static_cast<ssize_t>(sizeof error)) {
        if (error == EPERM || error == EACCES)
            return "refused";
        return std::string("other:errno-") + std::to_string(error);
    }
    if (WIFSIGNALED(status))
        return std::string("killed:") + std::to_string(WTERMSIG(status));
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return "ran";
    return std::string("other:exit-") + std::to_string(WEXITSTATUS(status));
}

struct Start {
    long long startNs;
    long long micros;
    std::string result;
    const char *program;
};

}

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: exec_timeline STOP_FILE PROGRAM...\n");
        return 2;
    }
    // Kept in memory and printed at the end: writing as it goes would time
    // the pipe too.
    std::vector<Start> starts;
    for (long i = 0; ::access(argv[1], F_OK) != 0; ++i) {
        const char *program = argv[2 + i % (argc - 2)];
        const long long start = nowNs();
        std::string result = startOnce(program);
        starts.push_back({ start, (nowNs() - start) / 1000, std::move(result), program });
    }
    for (const Start &s : starts)
        std::printf("%lld %lld %s %s\n", s.startNs, s.micros, s.result.c_str(), s.program);
    return 0;
}
