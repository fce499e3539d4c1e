// Attaches the benchmark's floor program, prints "attached" and holds its
// links until SIGTERM or SIGINT; they go with the process. Root.
//   lsm_floor
#include <csignal>
#include <cstdio>

#include <unistd.h>

#include "lsm_floor.skel.h"

int main()
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    lsm_floor_bpf *skel = lsm_floor_bpf__open_and_load();
    if (!skel) {
        std::fprintf(stderr, "lsm_floor: cannot load the program\n");
        return 1;
    }
    if (lsm_floor_bpf__attach(skel) != 0) {
        std::fprintf(stderr, "lsm_floor: cannot attach the program\n");
        lsm_floor_bpf__destroy(skel);
        return 1;
    }
    std::printf("attached\n");
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
    lsm_floor_bpf__destroy(skel);
    return 0;
}
