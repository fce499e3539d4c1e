#ifndef ICON_RESOLVER_H
#define ICON_RESOLVER_H

#include <QString>
#include <QStringList>

namespace IconResolver {

struct Answer {
    QString path;
    // The lookup reached the icon search, which the debug lines report.
    bool searched = false;
};

// The icon file of an entry's Icon lines, as MainWindow::resolveIconPath()
// finds it, without its debug line. Within a list pass that answers inside
// (IconLookupPass), any thread may ask; otherwise it runs the search and
// belongs to the GUI thread.
Answer find(const QStringList &iconLines);

// The answer's path, after the debug line of a lookup that reached the search;
// on the GUI thread, in the pass's order.
QString reported(const Answer &answer);

}

#endif // ICON_RESOLVER_H
