#pragma once

#include <string>
#include <string_view>

// The blacklist's rewriting of a desktop entry, on its bytes. Every line keeps
// its own ending (LF, CRLF, a lone CR, or none on a last line), and every
// replaced line is kept, byte for byte, on the line after its replacement as
// X-Tessavor-Saved-Line-N=<the whole original line, "%" as %25, "=" as %3D>
// (entry_lines.h), which no match for "Exec=" finds.

// Blocks every way a launcher starts the entry: the first line whose key is
// exactly Exec (what the panel reads), every Exec line and localised Exec[xx]
// line of the main group and of each action group as a launcher parses them
// (blanks around the key allowed), the main group's TryExec (each becomes
// KEY=warning_dialog), and D-Bus activation. A main group without Exec gets
// the marker and an empty kept line after its header. Kept lines of the old
// form (X-Tessavor-Saved-<key>=<line>) are written again in the current one.
std::string markEntry(std::string_view text);

// Puts every kept line back, then drops marker lines that were not ours
// (nothing saved after them) until the panel no longer reads the entry as
// blacklisted; dropped tells how many.
std::string unmarkEntry(std::string_view text, int &dropped);

// The panel's rule: the first line whose key is exactly Exec has the value
// warning_dialog (text between the first and second "=").
bool panelBlacklisted(std::string_view text);

// add's read-back: the panel's line is exactly the marker and nothing is left
// for markEntry to block.
bool fullyBlocked(std::string_view text);
