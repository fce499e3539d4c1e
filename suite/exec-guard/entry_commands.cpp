/*
 * Reads Exec and TryExec from the main group of a desktop entry, either as the lines stand or as
 * they were before a block. Both ways go through take(), so the same rule for duplicates holds for
 * kept and current lines.
 */
#include "entry_commands.h"

#include "saved_lines.h"

#include <vector>

namespace {

constexpr std::string_view mainGroup = "Desktop Entry";
constexpr std::string_view blockedValue = "warning_dialog";

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

void take(EntryCommands &out, std::string_view key, std::string_view line)
{
    // The first line of a key wins. An empty value also counts as set, since the optional then
    // holds an empty string.
    if (key == "Exec" && !out.exec)
        out.exec = valueOfLine(line);
    else if (key == "TryExec" && !out.tryExec)
        out.tryExec = valueOfLine(line);
}

}

std::string valueOfLine(std::string_view line)
{
    // Only the first "=" splits, so "Exec=env A=1 foo" gives "env A=1 foo". Blanks at the end of
    // the value are kept here.
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return {};
    std::string_view value = line.substr(eq + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    if (!value.empty() && value.back() == '\r')
        value.remove_suffix(1);
    return std::string(value);
}

EntryCommands currentCommands(std::string_view text)
{
    EntryCommands out;
    std::string_view group;
    size_t start = 0;
    // The last line needs no newline: end becomes text.size(), and start then passes it and ends
    // the loop.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        const std::string_view content = trimmed(line);
        if (!content.empty() && content.front() == '[') {
            const size_t close = content.rfind(']');
            // For "[Desktop Entry]" the bracket is at 14, so 13 characters from 1 on are the name.
            // Without a closing bracket the rest of the line is taken.
            group = close == std::string_view::npos ? content.substr(1)
                                                    : content.substr(1, close - 1);
        } else if (!content.empty() && content.front() != '#' && group == mainGroup) {
            const size_t eq = content.find('=');
            if (eq != std::string_view::npos)
                take(out, trimmed(content.substr(0, eq)), content);
        }
        start = end + 1;
    }
    return out;
}

// Each key is settled on its own: a kept line comes first, then the current one unless it holds
// the blocked value. A blocked key with nothing kept stays unset.
EntryCommands originalCommands(std::string_view text)
{
    EntryCommands saved;
    for (const SavedLine &line : savedLines(text)) {
        if (line.group == mainGroup)
            take(saved, line.key, line.line);
    }
    const EntryCommands current = currentCommands(text);
    auto blocked
        = [](const std::optional<std::string> &v) { return v && trimmed(*v) == blockedValue; };
    // A key that is not blocked now was never replaced: it is still the
    // entry's own.
    if (!saved.exec && current.exec && !blocked(current.exec))
        saved.exec = current.exec;
    if (!saved.tryExec && current.tryExec && !blocked(current.tryExec))
        saved.tryExec = current.tryExec;
    return saved;
}
