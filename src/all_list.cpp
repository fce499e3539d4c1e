#include "desktop_entry.h"
#include "entry_answers.h"
#include "icon_lookup_pass.h"
#include "icon_resolver.h"
#include "mainwindow.h"
#include "pass_output.h"
#include "read_ahead.h"
#include "ui_mainwindow.h"

#include <QDebug>

#include <vector>

namespace {

// The number of key queries the pass makes of each entry, each of which
// reports an entry that could not be opened.
constexpr int queriesPerEntry = EntryAnswers::QueryCount;

// What the pass takes from one listed name, read ahead of it: the lines it
// writes up to the row, and what the row shows.
struct ListedName {
    PassOutput output;
    bool shown = false;
    QString name;
    QString comment;
    QStringList icons;
    // Found ahead when the icons are answered inside; else the pass looks
    // them up itself, in order.
    bool iconFound = false;
    QString iconPath;
    bool blacklisted = false;
};

ListedName readListedName(EntryAnswers::Pass &answers, int index, const QString &fileName,
    bool iconsInside, bool debugBytes)
{
    using namespace EntryAnswers;
    ListedName listed;
    listed.output = PassOutput(debugBytes);
    PassOutput &out = listed.output;
    out.debug(debugLine(fileName));
    if (!fileName.endsWith(QLatin1String("desktop")))
        return listed;

    Answers entry = answers.read(index, fileName);
    if (!entry.opened) {
        for (int i = 0; i < queriesPerEntry; ++i)
            out.standard(entry.unopenedReport);
    }
    const QStringList &plainNames = entry.found[PlainName];
    const QStringList &names = entry.found[Name];
    const QStringList &comments = entry.found[Comment];
    listed.icons = entry.found[Icon];
    const QStringList &execs = entry.found[Exec];
    const QStringList &noDisplay = entry.found[NoDisplay];
    const QStringList &onlyShowIn = entry.found[OnlyShowIn];
    out.debug(debugLine(noDisplay));
    out.debug(debugLine(onlyShowIn));
    out.debug(debugLine(names));
    out.debug(debugLine(comments));
    out.debug(debugLine(listed.icons));

    if (!noDisplay.isEmpty() && DesktopEntry::lineValue(noDisplay.first()) == QLatin1String("true"))
        return listed;
    if (!onlyShowIn.isEmpty()
        && DesktopEntry::lineValue(onlyShowIn.first()) == QLatin1String("KDE;"))
        return listed;
    // The suite's own entry is not one the user may blacklist.
    if (!plainNames.isEmpty()
        && DesktopEntry::lineValue(plainNames.first()) == QLatin1String("Tessavor"))
        return listed;

    listed.shown = true;
    listed.name = DesktopEntry::chooseLocalised(names, QStringLiteral("Name[zh_CN]"));
    if (comments.isEmpty())
        out.debug(debugLine("comment is null"));
    listed.comment = DesktopEntry::chooseLocalised(comments, QStringLiteral("Comment[zh_CN]"));
    listed.blacklisted = DesktopEntry::isBlacklisted(execs);
    if (!iconsInside)
        return listed;

    const IconResolver::Answer icon = IconResolver::find(listed.icons);
    if (icon.searched)
        out.debug(debugLine("search_icon", icon.path));
    listed.iconFound = true;
    listed.iconPath = icon.path;
    // The lines of addApplicationRow(), which the pass then leaves out.
    out.debug(debugLine("recive application name is", listed.name));
    out.debug(debugLine("recive application comment is", listed.comment));
    out.debug(debugLine("recive application icon is", listed.iconPath));
    return listed;
}

}

void MainWindow::buildAllList()
{
    releaseRows(ui->all);
    // The icon index is made ready and proven current once for the whole list.
    const IconLookupPass iconPass;
    // Decided here, before other threads look icons up, and first, so that
    // the index is made ready while the folder is listed.
    const bool iconsInside = IconLookupPass::answersInside();
    const EntryAnswers::Listing folder = EntryAnswers::listApplications();
    const QStringList &listing = folder.names;
    qDebug() << listing.size() - 2;

    QStringList fileNames;
    fileNames.reserve(listing.size());
    for (const QString &fileName : listing) {
        // Names such as "+x.desktop" sort before ".", so these go by name.
        if (fileName != QLatin1String(".") && fileName != QLatin1String(".."))
            fileNames.append(fileName);
    }

    const DebugLineWriter debugLines;
    std::vector<ListedName> listed(size_t(fileNames.size()));
    EntryAnswers::Pass answers(folder, fileNames.size());
    ReadAhead ahead(fileNames.size(), [&](int i) {
        listed[size_t(i)]
            = readListedName(answers, i, fileNames.at(i), iconsInside, debugLines.takesBytes());
    });

    int rowIndex = 0;
    for (int i = 0; i < fileNames.size(); ++i) {
        ahead.waitFor(i);
        const ListedName entry = std::move(listed[size_t(i)]);
        entry.output.write(debugLines);
        if (!entry.shown)
            continue;
        if (entry.iconFound) {
            storeApplicationRow(ui->all, rowIndex, fileNames.at(i), entry.name, entry.comment,
                entry.iconPath, entry.blacklisted);
        } else {
            // The search and the row write lines of their own.
            debugLines.flush();
            const QString iconPath = resolveIconPath(entry.icons);
            addApplicationRow(ui->all, rowIndex, fileNames.at(i), entry.name, entry.comment,
                iconPath, entry.blacklisted);
        }
        ++rowIndex;
    }
    debugLines.flush();
}
