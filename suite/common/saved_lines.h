#pragma once

#include <string>
#include <string_view>
#include <vector>

// A line that the change program replaced in a blocked entry, as it was.
struct SavedLine {
    // e.g. "Desktop Entry" or "Desktop Action new-window"; empty before any
    // group header.
    std::string group;
    // e.g. "Exec", "TryExec", "Exec[de]", "DBusActivatable": the key as a
    // launcher reads it from the line.
    std::string key;
    // The whole original line without its line ending.
    std::string line;
};

// Reads every form the change program has written (the old
// X-Tessavor-Saved-<key>= lines and the current X-Tessavor-Saved-Line-N=
// ones), in the entry's order. A marker the change program inserted where
// there was no line has no original and is not listed.
std::vector<SavedLine> savedLines(std::string_view entryText);

// The same for a D-Bus service file that the change program blocked (its
// Exec and SystemdService lines); group is "D-BUS Service".
std::vector<SavedLine> savedServiceLines(std::string_view serviceText);
