#include "service_files.h"

#include "diversion.h"
#include "entry_lines.h"
#include "entry_text.h"
#include "saved_lines.h"
#include "warn.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

using namespace entry_lines;

namespace {

constexpr std::string_view serviceGroup = "D-BUS Service";
constexpr std::string_view serviceSuffix = ".service";
// A package upgrade may keep replacing the file; as for entries.
constexpr int maxAttempts = 8;

bool startsWith(std::string_view s, std::string_view prefix)
{
    return s.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view s, std::string_view suffix)
{
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Gives the trimmed text after the first =, so further ones stay in the value: "Exec = env A=1 foo
// " gives "env A=1 foo". A line without = gives an empty value. The view points into content,
// which must outlive it.
std::string_view valueOf(std::string_view content)
{
    const size_t equals = content.find('=');
    if (equals == std::string_view::npos)
        return {};
    std::string_view value = content.substr(equals + 1);
    while (!value.empty() && isBlank(value.front()))
        value.remove_prefix(1);
    while (!value.empty() && isBlank(value.back()))
        value.remove_suffix(1);
    return value;
}

// A command line split the way the desktop entry standard and the bus read
// it: blanks between words, '...' and "..." quoting, backslash escapes.
std::vector<std::string> splitCommand(std::string_view command)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        if (c == ' ' || c == '\t') {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
            continue;
        }
        // Set before the quotes are handled, so that an empty pair of quotes still counts as a
        // word.
        inWord = true;
        if (c == '\\' && i + 1 < command.size()) {
            const char next = command[++i];
            // Outside quotes, a backslash and s stand for a space; inside double quotes the
            // backslash only makes the next character literal.
            word += next == 's' ? ' ' : next;
        } else if (c == '\'') {
            const size_t close = command.find('\'', i + 1);
            const size_t end = close == std::string_view::npos ? command.size() : close;
            word.append(command.substr(i + 1, end - i - 1));
            i = end;
        } else if (c == '"') {
            for (++i; i < command.size() && command[i] != '"'; ++i) {
                if (command[i] == '\\' && i + 1 < command.size())
                    ++i;
                word += command[i];
            }
        } else {
            word += c;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

std::string baseName(const std::string &path)
{
    return path.substr(path.rfind('/') + 1);
}

// A word as the file it names: a path canonicalised, a bare name looked up
// on the PATH a session has.
std::string resolve(const std::string &word, bool searchPath)
{
    char real[PATH_MAX];
    // Both sides of a comparison pass through here, so /bin/foo and /usr/bin/foo match when one
    // folder links to the other. A path that cannot be canonicalised, or a name found in none of
    // the folders, comes back unchanged.
    if (word.find('/') != std::string::npos)
        return realpath(word.c_str(), real) ? std::string(real) : word;
    if (!searchPath)
        return word;
    for (const char *dir : { "/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin",
             "/bin", "/usr/games", "/usr/local/games" }) {
        const std::string candidate = std::string(dir) + '/' + word;
        if (access(candidate.c_str(), X_OK) == 0 && realpath(candidate.c_str(), real))
            return real;
    }
    return word;
}

bool isInterpreter(const std::string &name)
{
    static const char *const names[] = { "sh", "bash", "dash", "zsh", "ksh", "perl", "ruby", "node",
        "nodejs", "gjs", "java", "mono", "wine", "flatpak", "snap" };
    for (const char *known : names) {
        if (name == known)
            return true;
    }
    return startsWith(name, "python");
}

// The program a command starts, "" when none: env and its assignments are
// skipped; an interpreter's program is the interpreter and its script (for
// flatpak and snap, past "run"), so two scripts of one interpreter differ.
std::string programOf(std::string_view command)
{
    std::vector<std::string> words = splitCommand(command);
    size_t first = 0;
    // The loop also takes an env inside an env: "env -i A=1 env B=2 foo" leaves foo.
    while (first < words.size() && baseName(resolve(words[first], true)) == "env") {
        ++first;
        while (first < words.size()
            && (words[first].find('=') != std::string::npos || startsWith(words[first], "-")))
            ++first;
    }
    if (first == words.size())
        return {};
    const std::string program = resolve(words[first], true);
    const std::string name = baseName(program);
    // A blocked Exec starts the warning, which must not count as a program: otherwise unrelated
    // blocked entries would share it and match each other's services.
    if (name == "warning_dialog")
        return {};
    if (!isInterpreter(name))
        return program;
    for (size_t i = first + 1; i < words.size(); ++i) {
        if (startsWith(words[i], "-")
            || ((name == "flatpak" || name == "snap") && words[i] == "run"))
            continue;
        // The newline separates the two parts: "flatpak run --branch=stable org.example.App" gives
        // the path of flatpak, a newline and org.example.App. A bare script name is not searched
        // on the PATH; one with a slash is canonicalised.
        return program + '\n' + resolve(words[i], false);
    }
    return program;
}

void addProgram(std::vector<std::string> &programs, std::string_view command)
{
    const std::string program = programOf(command);
    if (!program.empty() && std::find(programs.begin(), programs.end(), program) == programs.end())
        programs.push_back(program);
}

// What the service file says: its bus name and the program its Exec starts,
// as it was when blocked.
struct ServiceFacts {
    std::string name;
    std::string program;
};

// Takes the first Name and Exec with a value in the service group, but a kept Exec wins over the
// one in force: in a blocked file the latter is only the warning, its program would come out
// empty, and delete could not find the service by it.
ServiceFacts factsOf(std::string_view text)
{
    ServiceFacts facts;
    std::string_view exec;
    bool inGroup = false;
    for (const Line &line : splitLines(text)) {
        const LauncherView view = launcherView(line.content);
        if (view.header) {
            inGroup = view.group == serviceGroup;
            continue;
        }
        if (!inGroup)
            continue;
        if (view.key == "Name" && facts.name.empty())
            facts.name = std::string(valueOf(line.content));
        else if (view.key == "Exec" && exec.empty())
            exec = valueOf(line.content);
    }
    for (const SavedLine &saved : savedServiceLines(text)) {
        if (saved.key == "Exec") {
            facts.program = programOf(valueOf(saved.line));
            return facts;
        }
    }
    facts.program = programOf(exec);
    return facts;
}

std::string entryIdOf(const std::string &entryName)
{
    constexpr std::string_view suffix = ".desktop";
    return endsWith(entryName, suffix) ? entryName.substr(0, entryName.size() - suffix.size())
                                       : entryName;
}

// One match is enough: file name, bus name or program. An empty program matches nothing, so a
// service whose Exec starts none is not tied to an entry this way. For a symbolic link the caller
// passes empty facts, which leaves the file name to decide.
bool isServiceOf(const std::string &fileName, const ServiceFacts &facts, const std::string &id,
    const std::vector<std::string> &programs)
{
    return fileName == id + std::string(serviceSuffix) || facts.name == id
        || (!facts.program.empty()
            && std::find(programs.begin(), programs.end(), facts.program) != programs.end());
}

// Only names the bus's Exec parser reads as one plain word.
bool isPlainName(const std::string &name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-'
            || c == '+' || c == '@';
    });
}

// Returns a finished, sorted list, so that files replaced later cannot disturb the directory walk.
std::vector<std::string> serviceNames(const Folder &services)
{
    std::vector<std::string> names;
    // closedir closes the descriptor that fdopendir took over, so a separate one is opened and the
    // one in services stays usable.
    const int listFd = openat(services.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = listFd < 0 ? nullptr : fdopendir(listFd);
    if (!dir) {
        if (listFd >= 0)
            close(listFd);
        fail(std::string("cannot list ") + services.where() + ": " + strerror(errno));
    }
    while (const dirent *item = readdir(dir)) {
        const std::string name = item->d_name;
        if (name[0] != '.' && endsWith(name, serviceSuffix) && name.find('\n') == std::string::npos)
            names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Reads a service file, or says why it cannot be and gives nothing.
bool readService(const Folder &services, const std::string &name, EntryContent &content)
{
    try {
        content = readEntry(services, name);
        return true;
    } catch (const Failure &failure) {
        warn(failure.message);
        return false;
    }
}

// Rewrites one service file to its blocked or unblocked form, starting over
// when it is replaced meanwhile; false, reported, when it cannot be.
bool rewriteService(
    const Folder &services, const std::string &name, bool block, const std::string &entryName)
{
    const std::string path = std::string(services.where()) + '/' + name;
    const auto readBack = [&] {
        EntryContent now;
        if (!readService(services, name, now))
            return false;
        const bool done = block ? markService(now.text, entryName) == now.text
                                : savedServiceLines(now.text).empty();
        if (!done)
            warn(path + " is not in the requested state after the change");
        return done;
    };
    try {
        switch (changeServiceThroughDiversion(services, name, block, entryName)) {
        case DivertResult::Gone:
            return true;
        case DivertResult::Done:
            return readBack();
        case DivertResult::InPlace:
            break;
        }
    } catch (const Failure &failure) {
        warn(failure.message);
        return false;
    }
    for (int attempt = 0; attempt < maxAttempts; ++attempt) {
        EntryContent service;
        if (!readService(services, name, service))
            return false;
        if (geteuid() == 0 && (service.status.st_mode & (S_IWGRP | S_IWOTH))) {
            warn("refusing " + path + ": others than its owner can write it");
            return false;
        }
        const std::string next
            = block ? markService(service.text, entryName) : unmarkService(service.text);
        if (next == service.text)
            return true;
        if (replaceEntry(services, name, service, next))
            return readBack();
        warn(path + " was replaced while it was being rewritten; starting over");
    }
    warn(path + " kept changing while it was being rewritten; try again later");
    return false;
}

}

// Collects both the kept and the present commands, because the entry may be blocked, as after add,
// or restored, as after delete. The warning itself adds nothing, since programOf gives no program
// for it.
std::vector<std::string> entryPrograms(std::string_view entryText)
{
    std::vector<std::string> programs;
    for (const SavedLine &saved : savedLines(entryText)) {
        if (isCommandKey(saved.key, "Exec"))
            addProgram(programs, valueOf(saved.line));
    }
    bool launcherGroup = false;
    for (const Line &line : splitLines(entryText)) {
        const LauncherView view = launcherView(line.content);
        if (view.header) {
            launcherGroup
                = view.group == "Desktop Entry" || startsWith(view.group, "Desktop Action ");
            continue;
        }
        if (launcherGroup && isCommandKey(view.key, "Exec"))
            addProgram(programs, valueOf(line.content));
    }
    return programs;
}

std::string markService(std::string_view text, const std::string &entryName)
{
    const std::vector<Line> lines = splitLines(text);
    std::string marker(serviceMarker);
    // The name becomes part of a command line, so one with blanks or quotes is left out and the
    // warning is written without it.
    if (isPlainName(entryName))
        marker += " --blocked-entry=" + entryName;
    std::string out;
    out.reserve(text.size() + 256);
    // Kept-line numbers go on from the highest one in the file's group.
    unsigned highest = 0;
    for (const Line &line : lines)
        highest = std::max(highest, savedLineNumber(line.content));
    bool inGroup = false;
    std::string original;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line &line = lines[i];
        const LauncherView view = launcherView(line.content);
        if (view.header)
            inGroup = view.group == serviceGroup;
        bool oldForm = false;
        // A replaced line and its kept original are copied as a pair. This makes a second marking
        // change nothing, which rewriteService relies on for its check.
        if (i + 1 < lines.size()
            && keptLine(line.content, lines[i + 1].content, original, oldForm, FileKind::Service)) {
            out.append(line.content).append(line.ending);
            out.append(lines[i + 1].content).append(lines[i + 1].ending);
            ++i;
            continue;
        }
        // A warning without its kept original is not blocked again; keeping it would make delete
        // restore the warning as if it were the command.
        const bool exec = view.key == "Exec"
            && !isReplacementFor(line.content, line.content, FileKind::Service);
        // The bus can start the systemd unit named here instead of Exec, so blocking Exec alone
        // would leave a way open.
        const bool unit = view.key == "SystemdService";
        if (!inGroup || !(exec || unit)) {
            out.append(line.content).append(line.ending);
            continue;
        }
        // A last line without a newline still needs one after its replacement. The kept line then
        // takes the original's empty ending, so unmarkService gives back the text without an added
        // newline.
        const std::string_view sep
            = !line.ending.empty() && line.ending.back() == '\n' ? line.ending : "\n";
        out.append(exec ? std::string_view(marker) : serviceUnitOff).append(sep);
        out.append(savedLine(++highest, line.content)).append(line.ending);
    }
    return out;
}

// Reverses markService pair by pair: the replacement goes, and the original returns with the
// ending of the kept line. Other lines, including a warning without a kept line, are copied
// unchanged.
std::string unmarkService(std::string_view text)
{
    const std::vector<Line> lines = splitLines(text);
    std::string out;
    out.reserve(text.size());
    std::string original;
    for (size_t i = 0; i < lines.size(); ++i) {
        bool oldForm = false;
        if (i + 1 < lines.size()
            && keptLine(
                lines[i].content, lines[i + 1].content, original, oldForm, FileKind::Service)) {
            out.append(original).append(lines[i + 1].ending);
            ++i;
            continue;
        }
        out.append(lines[i].content).append(lines[i].ending);
    }
    return out;
}

void changeServices(const Folder &apps, const ServicesFolder &services, bool block,
    const std::string &entryName, const std::vector<std::string> &registered)
{
    if (!services.exists())
        return;
    const std::string id = entryIdOf(entryName);
    const std::vector<std::string> programs = entryPrograms(readEntry(apps, entryName).text);

    // Which other entries still hold a service blocked: the registered ones
    // that are blocked now.
    struct Other {
        std::string id;
        std::vector<std::string> programs;
    };
    std::vector<Other> others;
    // Only delete has to ask: two entries that start the same program share its service, and
    // restoring it for one would open it for the other.
    if (!block) {
        for (const std::string &other : registered) {
            if (other == entryName)
                continue;
            try {
                const EntryContent entry = readEntry(apps, other);
                if (panelBlacklisted(entry.text))
                    others.push_back({ entryIdOf(other), entryPrograms(entry.text) });
            } catch (const Failure &) {
                // Gone or unreadable: it holds nothing.
            }
        }
    }

    bool allDone = true;
    for (const std::string &name : serviceNames(services)) {
        EntryContent service;
        struct stat st;
        if (fstatat(services.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const bool link = S_ISLNK(st.st_mode);
        ServiceFacts facts;
        if (!link) {
            if (!S_ISREG(st.st_mode))
                continue;
            try {
                service = readEntry(services, name);
            } catch (const Failure &) {
                continue;
            }
            facts = factsOf(service.text);
        }
        if (!isServiceOf(name, facts, id, programs))
            continue;
        if (link) {
            // Writing through it could change any file; a link named for the
            // entry is reported, not followed. add never wrote one, so
            // delete has nothing there to put back.
            if (block) {
                warn(std::string("not blocking ") + services.where() + '/' + name
                    + ", a symbolic link: D-Bus activation of " + id + " stays open");
                allDone = false;
            }
            continue;
        }
        if (!block && std::any_of(others.begin(), others.end(), [&](const Other &other) {
                return isServiceOf(name, facts, other.id, other.programs);
            }))
            continue;
        // The call stands first so that an earlier failure does not keep the remaining files from
        // being handled; allDone only remembers it for the end.
        allDone = rewriteService(services, name, block, entryName) && allDone;
    }
    if (!allDone)
        fail(std::string("not every D-Bus service file of ") + entryName + " in " + services.where()
            + " could be " + (block ? "blocked" : "restored"));
}
