#ifndef ICON_LOOKUP_PASS_H
#define ICON_LOOKUP_PASS_H

#include <QString>

#include <optional>

// The icon lookups of one list pass. When search_icon.sh is the suite's own
// search program, the panel answers a lookup that reaches the search through
// the same code the program runs, with the index loaded and proven current
// once a pass instead of once a run; otherwise it runs search_icon.sh. Passes
// nest: the outermost one decides and holds the index.
class IconLookupPass {
public:
    IconLookupPass();
    ~IconLookupPass();
    IconLookupPass(const IconLookupPass &) = delete;
    IconLookupPass &operator=(const IconLookupPass &) = delete;

    // A number of the outermost pass under way, a new one for each such
    // pass; 0 outside a pass.
    static unsigned current();

    // The fixed path of the icon search.
    static const QString searchScript;

    // Whether this pass answers inside the panel; decided at the first ask,
    // which a pass that lets other threads look up icons makes first.
    static bool answersInside();
    // What the suite's program would answer for searchName, given as its
    // argument; only when answersInside().
    static std::optional<QString> findInside(const QString &searchName);
};

#endif // ICON_LOOKUP_PASS_H
