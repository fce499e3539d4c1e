#include "desktop_entry.h"
#include "entry_answers.h"
#include "icon_lookup_pass.h"
#include "icon_resolver.h"
#include "mainwindow.h"
#include "read_ahead.h"
#include "ui_mainwindow.h"

#include <QDebug>

#include <iostream>
#include <optional>
#include <vector>

// Restarted by buildPartList(); the list view hides the list when it is zero and limits the
// focused row to it.
int blacklistCount = 0;

namespace {

// What the pass takes from one desktop file, read ahead of it.
struct BlacklistCandidate {
    // The report of an entry that could not be opened, written once for its
    // Exec query.
    std::optional<QByteArray> unopened;
    bool blacklisted = false;
    // The first Exec line, the only one the pass uses.
    QStringList execs;
    QStringList names;
    QStringList comments;
    QStringList icons;
    // Found ahead when the icons are answered inside.
    std::optional<IconResolver::Answer> icon;
};

BlacklistCandidate readCandidate(
    EntryAnswers::Pass &answers, int index, const QString &fileName, bool iconsInside)
{
    using namespace EntryAnswers;
    BlacklistCandidate candidate;
    Answers entry = answers.read(index, fileName);
    if (!entry.opened)
        candidate.unopened = entry.unopenedReport;
    if (!entry.found[Exec].isEmpty())
        candidate.execs.append(entry.found[Exec].first());
    candidate.blacklisted = DesktopEntry::isBlacklisted(candidate.execs);
    if (!candidate.blacklisted)
        return candidate;
    candidate.names = std::move(entry.found[Name]);
    candidate.comments = std::move(entry.found[Comment]);
    candidate.icons = std::move(entry.found[Icon]);
    if (iconsInside)
        candidate.icon = IconResolver::find(candidate.icons);
    return candidate;
}

}

void MainWindow::buildPartList()
{
    releaseRows(ui->part);
    // The icon index is made ready and proven current once for the whole list.
    const IconLookupPass iconPass;
    // Decided here, before other threads look icons up, and first, so that
    // the index is made ready while the folder is listed.
    const bool iconsInside = IconLookupPass::answersInside();
    const EntryAnswers::Listing folder = EntryAnswers::listApplications();
    const QStringList &listing = folder.names;
    qDebug() << "file number is:" << listing.size() - 2;

    QStringList fileNames;
    fileNames.reserve(listing.size());
    for (const QString &fileName : listing) {
        // Names such as "+x.desktop" sort before ".", so these go by name.
        if (fileName == QLatin1String(".") || fileName == QLatin1String(".."))
            continue;
        if (fileName.endsWith(QLatin1String("desktop")))
            fileNames.append(fileName);
    }

    std::vector<BlacklistCandidate> candidates(size_t(fileNames.size()));
    EntryAnswers::Pass answers(folder, fileNames.size());
    ReadAhead ahead(fileNames.size(), [&](int i) {
        candidates[size_t(i)] = readCandidate(answers, i, fileNames.at(i), iconsInside);
    });

    blacklistCount = 0;
    for (int i = 0; i < fileNames.size(); ++i) {
        ahead.waitFor(i);
        const BlacklistCandidate entry = std::move(candidates[size_t(i)]);
        if (entry.unopened)
            std::cout << entry.unopened->constData() << std::endl;
        if (!entry.blacklisted)
            continue;

        const QString &fileName = fileNames.at(i);
        ++blacklistCount;
        qDebug() << fileName;
        qDebug() << "6666666666" << blacklistCount;
        qDebug() << entry.names;
        qDebug() << entry.comments;
        qDebug() << entry.icons;

        const QString execValue = DesktopEntry::lineValue(entry.execs.first());
        const QString name
            = DesktopEntry::chooseLocalised(entry.names, QStringLiteral("Name[zh_CN]"));
        const QString comment
            = DesktopEntry::chooseLocalised(entry.comments, QStringLiteral("Comment[zh_CN]"));
        const QString iconPath
            = entry.icon ? IconResolver::reported(*entry.icon) : resolveIconPath(entry.icons);
        addApplicationRow(ui->part, blacklistCount - 1, fileName, name, comment, iconPath, true);
        qDebug() << "recive application is" << execValue;
        qDebug() << "77777777777";
    }
}
