#pragma once

#include "entry_file.h"

#include <string>
#include <string_view>
#include <vector>

// The D-Bus session service files that start a blocked entry's application
// over the bus (gapplication launch, org.freedesktop.Application.Activate,
// the ping after gtk-launch): the one named for the entry's ID, every one
// whose Name is the ID, and every one whose Exec starts the entry's program.
// Each is blocked like an entry: its Exec becomes the warning, a
// SystemdService line is switched off, the originals are kept byte for byte
// on the line after (entry_lines.h), and delete puts them back.
class ServicesFolder : public Folder {
public:
    static constexpr const char *path = "/usr/share/dbus-1/services";

    // A machine without D-Bus has no such folder: nothing to block there.
    ServicesFolder()
        : Folder(path, true)
    {
    }
};

// What the programs of an entry's Exec and Exec[xx] lines are, as it was
// (its kept lines when blocked): each the resolved program, and for an
// interpreter (sh, python3, flatpak run...) also its script or application.
std::vector<std::string> entryPrograms(std::string_view entryText);

// The service file's text with Exec and SystemdService blocked and kept; the
// warning is told the entry's name when it is a plain one.
std::string markService(std::string_view text, const std::string &entryName);
// Every kept line put back.
std::string unmarkService(std::string_view text);

// After add (block) or delete of the entry NAME, with the change lock held:
// blocks every service file of the entry, or puts back those that no other
// registered, still blocked entry also needs. A file that cannot be handled
// (a link, one that others can write as root) is reported; the run fails
// at its end.
void changeServices(const Folder &apps, const ServicesFolder &services, bool block,
    const std::string &entryName, const std::vector<std::string> &registered);
