/*
 * Turns a refusal into a warning window and holds back repeats. refused checks the path, collects
 * closed windows so that its count is right, then starts the dialog with the entry in its
 * environment. An entry's record outlives its window, because the pause is measured from the start
 * time kept there.
 */
#include "window_starter.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

bool WindowStarter::acceptableEntry(const std::string &entry)
{
    const std::string folder = entryFolder;
    // The 8 is the length of ".desktop"; the size must exceed both parts together, so a bare
    // ".desktop" in the folder is refused and "a.desktop" passes.
    if (entry.size() <= folder.size() + 8 || entry.compare(0, folder.size(), folder) != 0
        || entry.compare(entry.size() - 8, 8, ".desktop") != 0
        || entry.find("/..") != std::string::npos)
        return false;
    for (const char c : entry) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            return false;
    }
    return true;
}

void WindowStarter::reap()
{
    for (;;) {
        const pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
        if (pid <= 0)
            return;
        for (auto &w : windows) {
            if (w.second.pid == pid)
                w.second.pid = 0;
        }
    }
}

void WindowStarter::refused(const std::string &entry)
{
    if (!acceptableEntry(entry))
        return;
    reap();
    const auto now = std::chrono::steady_clock::now();
    size_t open = 0;
    for (const auto &w : windows)
        open += w.second.pid != 0;
    Window &window = windows[entry];
    // A start time of zero means never started. The pause runs from the start, so a window closed
    // after 10 seconds leaves 20 to wait; a failed spawn sets no time and the next refusal tries
    // again.
    if (window.pid != 0 || open >= maxOpen
        || (window.started.time_since_epoch().count() != 0 && now - window.started < pause))
        return;
    // warning_dialog names the application from the entry GLib's launchers
    // would have set.
    const std::string variable = "GIO_LAUNCHED_DESKTOP_FILE=";
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        if (std::string(*e).compare(0, variable.size(), variable) != 0)
            env.emplace_back(*e);
    }
    env.push_back(variable + entry);
    std::vector<char *> envp;
    // envp points into the strings of env, so env must not change from here until the spawn.
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    char name[] = "warning_dialog";
    char *argv[] = { name, nullptr };
    pid_t pid = 0;
    if (::posix_spawn(&pid, warningDialog, nullptr, nullptr, argv, envp.data()) == 0) {
        window.pid = pid;
        window.started = now;
    }
}
