// Maps a file executable again and again, as the loader maps a library:
//   map_loop COUNT FILE [open-only]
// COUNT times open, mmap of the whole file PROT_READ|PROT_EXEC, munmap and
// close; prints "FILE mapped N refused M total_ms X" (refused: mmap failed
// with EPERM or EACCES). With open-only, open and close alone, to tell the
// cost of the open from that of the mapping.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "open-only")) {
        std::fprintf(stderr, "usage: map_loop COUNT FILE [open-only]\n");
        return 2;
    }
    const bool map = argc == 3;
    const long count = std::atol(argv[1]);
    long mapped = 0;
    long refused = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < count; ++i) {
        const int fd = ::open(argv[2], O_RDONLY | O_CLOEXEC);
        struct stat st { };
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            std::perror(argv[2]);
            return 1;
        }
        if (!map) {
            ::close(fd);
            continue;
        }
        void *address = ::mmap(
            nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, 0);
        if (address == MAP_FAILED) {
            if (errno != EPERM && errno != EACCES) {
                std::perror("mmap");
                return 1;
            }
            ++refused;
        } else {
            ++mapped;
            ::munmap(address, static_cast<size_t>(st.st_size));
        }
        ::close(fd);
    }
    const double ms
        = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
    std::printf("%s mapped %ld refused %ld total_ms %.3f\n", argv[2], mapped, refused, ms);
    return 0;
}
