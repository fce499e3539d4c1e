#pragma once

#include <string>
#include <string_view>
#include <vector>

// A desktop entry's lines as the change program reads and writes them, and
// the forms in which it keeps the lines it replaces. Shared by the change
// program (which writes them) and every reader of blocked entries.
namespace entry_lines {

// One line: its content and its own ending (LF, CRLF, a lone CR, or none on
// a last line without one).
struct Line {
    std::string_view content;
    std::string_view ending;
};

std::vector<Line> splitLines(std::string_view text);

bool isBlank(char c);

// The panel's key: the text before the first "=", taken as it stands; its
// value the text between the first and the second "=".
std::string_view panelKey(std::string_view content);
std::string_view panelValue(std::string_view content);

// How a launcher (GLib's key file parser) reads a line: leading blanks
// skipped, "#" a comment, "[" a group header named up to the last "]", else
// a key before "=" with trailing blanks dropped.
struct LauncherView {
    bool header = false;
    std::string_view group;
    std::string_view key;
};
LauncherView launcherView(std::string_view content);

// A key file value as GLib reads it: \s, \n, \t, \r and \\ undone, an
// unknown escape kept as it is.
std::string unescapeValue(std::string_view value);

// Whether a launcher reads key as NAME (Exec, TryExec) or its localised form
// (Exec[de], KDE's Exec[$e]), blanks before the "[" allowed.
bool isCommandKey(std::string_view key, std::string_view name);

constexpr std::string_view marker = "Exec=warning_dialog";
constexpr std::string_view dbusOff = "DBusActivatable=false";

// The line that takes the place of a replaced one: KEY=warning_dialog for
// Exec, TryExec and Exec[xx], DBusActivatable=false; the marker for an
// inserted line (original empty).
std::string replacementFor(std::string_view original);

// In a D-Bus service file, Exec becomes the warning by its absolute path,
// a link to /usr/bin/warning_dialog (the bus runs Exec without a PATH
// search), optionally with --blocked-entry=NAME; a SystemdService line
// (which the bus would ask systemd to start instead) becomes serviceUnitOff.
constexpr std::string_view serviceMarker = "Exec=/usr/lib/vek-tessavor/warning_dialog";
constexpr std::string_view serviceUnitOff = "X-Tessavor-Blocked-SystemdService=true";

enum class FileKind { Entry, Service };

// Whether previous is what the change program puts in the place of original
// in a file of that kind.
bool isReplacementFor(std::string_view previous, std::string_view original, FileKind kind);

// The kept form: X-Tessavor-Saved-Line-N=<original, "%" as %25 and "=" as
// %3D>, right after the replacement. The only "=" on the line follows its
// key, and no key ends in Exec, so no match for "Exec=" or "TryExec=" anywhere
// on the line (Debian's update-mime, grep) finds it; N keeps the key unique
// within its group.
constexpr std::string_view savedLinePrefix = "X-Tessavor-Saved-Line-";
std::string savedLine(unsigned number, std::string_view original);
// The number of a kept line in the current form, or 0.
unsigned savedLineNumber(std::string_view content);

// The form the change program wrote until this one, which update-mime read
// as the program's command: X-Tessavor-Saved-Exec=<original> after the marker,
// X-Tessavor-Saved-DBusActivatable=<original> after DBusActivatable=false.
constexpr std::string_view oldSavedPrefix = "X-Tessavor-Saved-";

// Whether content is a kept line that belongs to the replacement previous
// (the line just before it), in either form; original is the line as it was
// (empty for an inserted marker), oldForm tells which form.
bool keptLine(std::string_view previous, std::string_view content, std::string &original,
    bool &oldForm, FileKind kind = FileKind::Entry);

}
