#include "entry_text.h"

#include "entry_lines.h"

#include <algorithm>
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

// What markEntry must do with one line.
enum class Action { Keep, Replace, Convert };

}

std::string markEntry(std::string_view text)
{
    const std::vector<Line> lines = splitLines(text);
    std::vector<Action> action(lines.size(), Action::Keep);
    // The kept line of a pair, decoded, for the old form's conversion.
    std::vector<std::string> original(lines.size());
    // Per line, the group section it is in (the header's index + 1, 0 before
    // any header), and per section the highest kept-line number in it.
    std::vector<size_t> section(lines.size());
    std::vector<unsigned> highest(lines.size() + 1);
    bool panelLineSeen = false;
    bool mainHasExec = false;
    long mainHeader = -1;
    enum { Other, Main, ActionGroup } group = Other;
    size_t current = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view content = lines[i].content;
        const LauncherView view = launcherView(content);
        section[i] = current;
        if (view.header) {
            group = view.group == mainGroup           ? Main
                : startsWith(view.group, actionGroup) ? ActionGroup
                                                      : Other;
            current = i + 1;
            section[i] = current;
            if (group == Main && mainHeader < 0)
                mainHeader = long(i);
            continue;
        }
        const bool panelLine = !panelLineSeen && panelKey(content) == "Exec";
        panelLineSeen = panelLineSeen || panelLine;
        if (group == Main && view.key == "Exec")
            mainHasExec = true;
        // A replacement and its kept line stay a pair; an old-form kept line
        // is written again in the current form.
        bool oldForm = false;
        if (i + 1 < lines.size()
            && keptLine(content, lines[i + 1].content, original[i + 1], oldForm)) {
            section[i + 1] = current;
            if (oldForm)
                action[i + 1] = Action::Convert;
            else
                highest[current]
                    = std::max(highest[current], savedLineNumber(lines[i + 1].content));
            ++i;
            continue;
        }
        const bool command = group != Other
            && (isCommandKey(view.key, "Exec")
                || (group == Main && isCommandKey(view.key, "TryExec")));
        if ((panelLine || command) && content != replacementFor(content))
            action[i] = Action::Replace;
        else if (group == Main && view.key == "DBusActivatable" && content != dbusOff)
            action[i] = Action::Replace;
    }

    std::string out;
    out.reserve(text.size() + 256);
    const auto next = [&](size_t of) { return ++highest[of]; };
    if (mainHeader < 0 && !panelLineSeen)
        append(out, marker, "\n", savedLine(next(0), "") + "\n");
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line &line = lines[i];
        const std::string_view sep = separatorFor(line.ending);
        if (long(i) == mainHeader && !mainHasExec) {
            // The header's own ending moves to the kept line, so removing
            // the pair and handing the ending back restores the header.
            append(out, line.content, sep);
            append(out, marker, sep);
            append(out, savedLine(next(section[i]), ""), line.ending);
        } else if (action[i] == Action::Replace) {
            append(out, replacementFor(line.content), sep);
            append(out, savedLine(next(section[i]), line.content), line.ending);
        } else if (action[i] == Action::Convert) {
            append(out, savedLine(next(section[i]), original[i]), line.ending);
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
