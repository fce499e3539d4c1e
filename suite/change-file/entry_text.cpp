#include "entry_text.h"

#include "entry_lines.h"

#include <deque>
#include <vector>

using namespace entry_lines;

namespace {

constexpr std::string_view mainGroup = "Desktop Entry";
constexpr std::string_view actionGroup = "Desktop Action ";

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
    std::deque<std::string> restored;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view content = lines[i].content;
        std::string original;
        bool oldForm = false;
        if (i + 1 < lines.size() && keptLine(content, lines[i + 1].content, original, oldForm)) {
            // The original is a copy: keep it in storage that outlives the loop.
            restored.push_back(std::move(original));
            if (!restored.back().empty())
                kept.push_back({ restored.back(), lines[i + 1].ending });
            else if (!kept.empty())
                kept.back().ending = lines[i + 1].ending;
            ++i;
            continue;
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
