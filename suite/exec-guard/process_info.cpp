/*
 * Reads facts about processes from procfs: ids, command line, start time and the target of a
 * descriptor. The readers share readProc, which gives an empty string when a file cannot be
 * opened, so a process that has already gone shows up as unknown ids, the text "unknown" or -1
 * rather than as an error.
 */
#include "process_info.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace {

std::string readProc(const std::string &path, size_t limit)
{
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    char buffer[4096];
    // One read may return less than the whole file, so it goes on until the end, an error or the
    // limit. What was read before an error is still returned.
    while (out.size() < limit) {
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - out.size()));
        if (n <= 0)
            break;
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

}

ProcessIds processIds(pid_t pid)
{
    ProcessIds ids;
    const std::string status = readProc("/proc/" + std::to_string(pid) + "/status", 8192);
    bool uids = false;
    bool parent = false;
    bool gids = false;
    size_t start = 0;
    while (start < status.size()) {
        size_t end = status.find('\n', start);
        if (end == std::string::npos)
            end = status.size();
        const std::string line = status.substr(start, end - start);
        unsigned long real = 0, effective = 0;
        long ppid = 0;
        // A space in the format matches the tabs of the file too. "Uid: 1000 0 0 0" gives real
        // 1000 and effective 0, as for a set-uid root program.
        if (std::sscanf(line.c_str(), "Uid: %lu %lu", &real, &effective) == 2) {
            ids.realUid = static_cast<uid_t>(real);
            ids.effectiveUid = static_cast<uid_t>(effective);
            uids = true;
        } else if (std::sscanf(line.c_str(), "Gid: %lu %lu", &real, &effective) == 2) {
            ids.realGid = static_cast<gid_t>(real);
            ids.effectiveGid = static_cast<gid_t>(effective);
            gids = true;
        } else if (line.compare(0, 7, "Groups:") == 0) {
            const char *p = line.c_str() + 7;
            char *next = nullptr;
            // strtoul leaves next at p when no number is left, which ends the loop; an empty list
            // adds no group.
            for (unsigned long g = std::strtoul(p, &next, 10); next != p;
                 g = std::strtoul(p, &next, 10)) {
                ids.groups.push_back(static_cast<gid_t>(g));
                p = next;
            }
        } else if (std::sscanf(line.c_str(), "PPid: %ld", &ppid) == 1) {
            ids.parent = static_cast<pid_t>(ppid);
            parent = true;
        }
        start = end + 1;
    }
    // The ids default to 0, which is root's, so root() relies on this flag to tell a missing line
    // from a real 0.
    ids.known = uids && gids && parent;
    return ids;
}

std::string commandLine(pid_t pid, size_t limit)
{
    std::string text = readProc("/proc/" + std::to_string(pid) + "/cmdline", limit);
    // The closing NULs go first, or they would become trailing spaces: "ls\0-l\0" gives "ls -l".
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    for (char &c : text) {
        if (c == '\0')
            c = ' ';
    }
    if (text.empty()) {
        std::string comm = readProc("/proc/" + std::to_string(pid) + "/comm", 64);
        while (!comm.empty() && comm.back() == '\n')
            comm.pop_back();
        text = comm.empty() ? "unknown" : "[" + comm + "]";
    }
    return text;
}

std::string pathOfDescriptor(int fd)
{
    char buffer[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    // readlink adds no terminator, so the string is built from the returned length.
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string("unknown");
}

long long startTicks(const std::string &statLine)
{
    // The last ')' ends the name: in "7 (a) b) S 1" the first field after it is S, field 3.
    const size_t name = statLine.rfind(')');
    if (name == std::string::npos)
        return -1;
    // Fields after the name, from the state (field 3) on.
    size_t at = name + 1;
    for (int field = 3; field <= 22; ++field) {
        while (at < statLine.size() && statLine[at] == ' ')
            ++at;
        if (at >= statLine.size())
            return -1;
        if (field == 22) {
            char *end = nullptr;
            const long long ticks = std::strtoll(statLine.c_str() + at, &end, 10);
            return end != statLine.c_str() + at && ticks >= 0 ? ticks : -1;
        }
        at = statLine.find(' ', at);
        if (at == std::string::npos)
            return -1;
    }
    return -1;
}

long long millisecondsSinceStart()
{
    const long long ticks = startTicks(readProc("/proc/self/stat", 4096));
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    timespec now {};
    if (ticks < 0 || perSecond <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return -1;
    // Both times count from boot, suspend included. With 100 ticks a second, 12345 ticks are
    // 123450 ms; at 125.5 s of uptime the result is 2050.
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000 - ticks * 1000 / perSecond;
}
