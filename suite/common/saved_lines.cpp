/*
 * Walks a blocked file line by line, tracking the current group, and collects the originals that
 * keptLine recovers from neighbouring lines; entries and service files differ only in the kind
 * passed down.
 */
#include "saved_lines.h"

#include "entry_lines.h"

namespace {

std::vector<SavedLine> savedLinesOf(std::string_view entryText, entry_lines::FileKind kind)
{
    using namespace entry_lines;
    std::vector<SavedLine> saved;
    const std::vector<Line> lines = splitLines(entryText);
    std::string_view group;
    std::string original;
    for (size_t i = 0; i < lines.size(); ++i) {
        const LauncherView view = launcherView(lines[i].content);
        if (view.header) {
            group = view.group;
            continue;
        }
        bool oldForm = false;
        // A kept line is recognised only together with the line before it, so the first line can't
        // be one.
        if (i == 0 || !keptLine(lines[i - 1].content, lines[i].content, original, oldForm, kind))
            continue;
        if (original.empty())
            continue;
        std::string_view key = launcherView(original).key;
        // The original had no key a launcher would read. An old-form line still tells it:
        // "X-Tessavor-Saved-Exec" less the prefix gives "Exec".
        if (key.empty())
            key = oldForm ? panelKey(lines[i].content).substr(oldSavedPrefix.size())
                          : std::string_view("Exec");
        saved.push_back({ std::string(group), std::string(key), original });
    }
    return saved;
}

}

std::vector<SavedLine> savedLines(std::string_view entryText)
{
    return savedLinesOf(entryText, entry_lines::FileKind::Entry);
}

std::vector<SavedLine> savedServiceLines(std::string_view serviceText)
{
    return savedLinesOf(serviceText, entry_lines::FileKind::Service);
}
