#include "entry_text.h"

#include <vector>

namespace {

constexpr std::string_view marker = "Exec=warning_dialog";
constexpr std::string_view dbusOff = "DBusActivatable=false";
constexpr std::string_view savedPrefix = "X-Tessavor-Saved-";
constexpr std::string_view mainGroup = "Desktop Entry";
constexpr std::string_view actionGroup = "Desktop Action ";

struct Line {
    std::string_view content;
    std::string_view ending;
};

std::vector<Line> splitLines(std::string_view text)
{
    std::vector<Line> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t newline = text.find('\n', start);
        const size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
        std::string_view raw = text.substr(start, end - start);
        size_t endingSize = 0;
        if (raw.size() >= 2 && raw.substr(raw.size() - 2) == "\r\n")
            endingSize = 2;
        else if (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r'))
            endingSize = 1;
        lines.push_back(
            { raw.substr(0, raw.size() - endingSize), raw.substr(raw.size() - endingSize) });
        start = end;
    }
    return lines;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The panel's key: the text before the first "=", taken as it stands.
std::string_view panelKey(std::string_view content)
{
    return content.substr(0, content.find('='));
}

std::string_view panelValue(std::string_view content)
{
    const size_t first = content.find('=');
    if (first == std::string_view::npos)
        return {};
    const std::string_view rest = content.substr(first + 1);
    return rest.substr(0, rest.find('='));
}

// How a launcher (GLib's key file parser) reads a line: leading blanks
// skipped, "#" a comment, "[" a group header named up to the last "]", else
// a key before "=" with trailing blanks dropped.
struct LauncherView {
    bool header = false;
    std::string_view group;
    std::string_view key;
};

LauncherView launcherView(std::string_view content)
{
    LauncherView view;
    size_t begin = 0;
    while (begin < content.size() && isBlank(content[begin]))
        ++begin;
    const std::string_view line = content.substr(begin);
    if (line.empty() || line[0] == '#')
        return view;
    if (line[0] == '[') {
        const size_t close = line.rfind(']');
        if (close != std::string_view::npos) {
            view.header = true;
            view.group = line.substr(1, close - 1);
        }
        return view;
    }
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos)
        return view;
    std::string_view key = line.substr(0, equals);
    while (!key.empty() && isBlank(key.back()))
        key.remove_suffix(1);
    view.key = key;
    return view;
}

bool startsWith(std::string_view s, std::string_view prefix)
{
    return s.substr(0, prefix.size()) == prefix;
}

// An inserted line needs an end even where the neighbour it copies has none.
std::string_view separatorFor(std::string_view ending)
{
    return !ending.empty() && ending.back() == '\n' ? ending : std::string_view("\n");
}

void append(std::string &out, std::string_view a, std::string_view b = {}, std::string_view c = {})
{
    out.append(a);
    out.append(b);
    out.append(c);
}

}

std::string markEntry(std::string_view text)
{
    const std::vector<Line> lines = splitLines(text);
    // What each line must become: 0 kept, else the key it is saved under.
    std::vector<std::string_view> replaceAs(lines.size());
    bool panelLineSeen = false;
    bool mainHasExec = false;
    long mainHeader = -1;
    enum { Other, Main, Action } group = Other;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view content = lines[i].content;
        const LauncherView view = launcherView(content);
        if (view.header) {
            group = view.group == mainGroup           ? Main
                : startsWith(view.group, actionGroup) ? Action
                                                      : Other;
            if (group == Main && mainHeader < 0)
                mainHeader = long(i);
            continue;
        }
        const bool panelLine = !panelLineSeen && panelKey(content) == "Exec";
        panelLineSeen = panelLineSeen || panelLine;
        const bool launcherExec = group != Other && view.key == "Exec";
        if (group == Main && view.key == "Exec")
            mainHasExec = true;
        if ((panelLine || launcherExec) && content != marker)
            replaceAs[i] = "Exec";
        else if (group == Main && view.key == "DBusActivatable" && content != dbusOff)
            replaceAs[i] = "DBusActivatable";
    }

    std::string out;
    out.reserve(text.size() + 256);
    if (mainHeader < 0 && !panelLineSeen)
        append(out, marker, "\n", "X-Tessavor-Saved-Exec=\n");
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line &line = lines[i];
        const std::string_view sep = separatorFor(line.ending);
        if (long(i) == mainHeader && !mainHasExec) {
            // The header's own ending moves to the saved line, so removing
            // the pair and handing the ending back restores the header.
            append(out, line.content, sep);
            append(out, marker, sep);
            append(out, "X-Tessavor-Saved-Exec=", line.ending);
        } else if (replaceAs[i] == "Exec") {
            append(out, marker, sep);
            append(out, "X-Tessavor-Saved-Exec=", line.content, line.ending);
        } else if (replaceAs[i] == "DBusActivatable") {
            append(out, dbusOff, sep);
            append(out, "X-Tessavor-Saved-DBusActivatable=", line.content, line.ending);
        } else {
            append(out, line.content, line.ending);
        }
    }
    return out;
}

std::string unmarkEntry(std::string_view text, int &dropped)
{
    const std::vector<Line> lines = splitLines(text);
    std::vector<Line> kept;
    kept.reserve(lines.size());
    // Storage for endings moved onto a previous line stays in text.
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view content = lines[i].content;
        std::string_view key;
        if (content == marker)
            key = "Exec";
        else if (content == dbusOff)
            key = "DBusActivatable";
        if (!key.empty() && i + 1 < lines.size()) {
            const std::string_view next = lines[i + 1].content;
            const size_t prefix = savedPrefix.size() + key.size() + 1;
            if (startsWith(next, savedPrefix) && next.size() >= prefix
                && next.substr(savedPrefix.size(), key.size()) == key && next[prefix - 1] == '=') {
                const std::string_view value = next.substr(prefix);
                if (!value.empty())
                    kept.push_back({ value, lines[i + 1].ending });
                else if (!kept.empty())
                    kept.back().ending = lines[i + 1].ending;
                ++i;
                continue;
            }
        }
        kept.push_back(lines[i]);
    }

    dropped = 0;
    std::string out;
    out.reserve(text.size());
    bool deciding = true;
    for (const Line &line : kept) {
        if (deciding && panelKey(line.content) == "Exec") {
            if (panelValue(line.content) == "warning_dialog") {
                ++dropped;
                continue;
            }
            deciding = false;
        }
        append(out, line.content, line.ending);
    }
    return out;
}

bool panelBlacklisted(std::string_view text)
{
    for (const Line &line : splitLines(text)) {
        if (panelKey(line.content) == "Exec")
            return panelValue(line.content) == "warning_dialog";
    }
    return false;
}

bool fullyBlocked(std::string_view text)
{
    for (const Line &line : splitLines(text)) {
        if (panelKey(line.content) == "Exec")
            return line.content == marker && markEntry(text) == text;
    }
    return false;
}
