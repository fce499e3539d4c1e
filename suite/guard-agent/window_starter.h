#pragma once

#include <chrono>
#include <map>
#include <string>

#include <sys/types.h>

// Starts warning_dialog for a refused program, naming its entry, at most one
// window an entry at a time and a fresh one only after a pause: a loop that
// tries a thousand times gets one window.
class WindowStarter {
public:
    static constexpr const char *warningDialog = "/usr/bin/warning_dialog";
    static constexpr const char *entryFolder = "/usr/share/applications/";
    static constexpr auto pause = std::chrono::seconds(30);
    static constexpr size_t maxOpen = 3;

    void refused(const std::string &entry);
    // Collects the windows that have closed.
    void reap();

    // An entry path the guard may name: a desktop file of the applications
    // folder, no control characters, no way out of the folder.
    static bool acceptableEntry(const std::string &entry);

private:
    struct Window {
        pid_t pid = 0;
        std::chrono::steady_clock::time_point started;
    };
    std::map<std::string, Window> windows;
};
