#include "status.h"

#include "bounded_read.h"
#include "entry_file.h"
#include "entry_text.h"
#include "state_folder.h"
#include "warn.h"

#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace {

const char guardFolder[] = "/run/vek-tessavor/guard";
const char guardName[] = "status";
constexpr size_t maxGuardSize = 4 * 1024 * 1024;

// Names and paths come from files; a control character must not reach the
// terminal as one.
std::string printable(const std::string &text)
{
    std::string out;
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || c == '\\') {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", u);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

// The guard's lines by entry ("guarded /path", "not guarded: why"), or one
// line for every entry when the guard's file is absent or cannot be used.
struct GuardStatus {
    std::map<std::string, std::vector<std::string>> lines;
    std::string instead;
    std::string engine; // from the line without an entry; empty from an older guard
};

GuardStatus readGuardStatus()
{
    GuardStatus guard;
    const std::string shown = std::string(guardFolder) + '/' + guardName;
    const int dirFd = open(guardFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string text;
    std::string why;
    ReadResult result = ReadResult::Missing;
    if (dirFd >= 0) {
        result = readTrusted(dirFd, guardName, maxGuardSize, text, why);
        close(dirFd);
    }
    if (result == ReadResult::Missing) {
        guard.instead = "execution guard not running";
        return guard;
    }
    if (result == ReadResult::Refused) {
        guard.instead = "refusing " + shown + ": " + why;
        return guard;
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const size_t first = line.find('\t');
        if (first == std::string::npos)
            continue;
        const size_t second = line.find('\t', first + 1);
        const std::string state = line.substr(first + 1, second - first - 1);
        const std::string detail = second == std::string::npos ? "" : line.substr(second + 1);
        if (first == 0) {
            if (state == "engine")
                guard.engine = detail;
            continue;
        }
        guard.lines[line.substr(0, first)].push_back(state == "guarded"
                ? state + ' ' + detail
                : state + (detail.empty() ? "" : ": " + detail));
    }
    return guard;
}

std::string blockedNow(const AppsFolder *apps, const std::string &name)
{
    if (!apps)
        return "cannot be looked at (no " + std::string(AppsFolder::path) + ")";
    struct stat st;
    if (fstatat(apps->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
        return "not installed (blocked when it is)";
    try {
        const EntryContent entry = readEntry(*apps, name);
        return fullyBlocked(entry.text) ? "blocked" : "not blocked now (reapply blocks it again)";
    } catch (const Failure &failure) {
        return "cannot be looked at: " + failure.message;
    }
}

std::string nameOf(const std::string &argument)
{
    if (argument.find('/') == std::string::npos)
        return entryNameOf(std::string(AppsFolder::path) + '/' + argument);
    return entryNameOf(argument);
}

}

int showStatus(const char *entry)
{
    const std::string wanted = entry ? nameOf(entry) : std::string();
    const std::vector<RegistryRecord> records = StateFolder::readRecords();
    std::unique_ptr<AppsFolder> apps;
    try {
        apps = std::make_unique<AppsFolder>();
    } catch (const Failure &) {
    }
    const GuardStatus guard = readGuardStatus();

    std::string out;
    for (const RegistryRecord &record : records) {
        if (entry && record.entry != wanted)
            continue;
        out += printable(record.entry) + ": " + blockedNow(apps.get(), record.entry) + '\n';
        for (const std::string &reason : record.reasons)
            out += "    reason: " + printable(reason) + '\n';
        const auto lines = guard.lines.find(record.entry);
        if (!guard.instead.empty())
            out += "    guard: " + printable(guard.instead) + '\n';
        else if (lines == guard.lines.end())
            out += "    guard: no line for this entry\n";
        else {
            for (const std::string &line : lines->second)
                out += "    guard: " + printable(line) + '\n';
        }
    }
    if (out.empty())
        out = entry ? printable(wanted) + ": not on the blacklist\n"
                    : std::string("no entry is on the blacklist\n");
    if (!guard.engine.empty())
        out += "guard engine: " + printable(guard.engine) + '\n';
    fputs(out.c_str(), stdout);
    return fflush(stdout) == 0 ? 0 : 1;
}
