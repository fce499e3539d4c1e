#include "desktop_entry.h"
#include "desktop_entry_file.h"
#include "icon_lookup_pass.h"
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

void MainWindow::buildAllList()
{
    releaseRows(ui->all);
    // The icon index is loaded and checked once for the whole list.
    const IconLookupPass iconPass;
    const QFileInfoList listing = QDir(DesktopEntry::applicationsDir).entryInfoList();
    qDebug() << listing.size() - 2;

    int rowIndex = 0;
    for (const QFileInfo &info : listing) {
        const QString fileName = info.fileName();
        // Names such as "+x.desktop" sort before ".", so these go by name.
        if (fileName == QLatin1String(".") || fileName == QLatin1String(".."))
            continue;
        qDebug() << fileName;
        if (!fileName.endsWith(QLatin1String("desktop")))
            continue;

        const DesktopEntryFile entry(DesktopEntry::entryPath(fileName));
        const QStringList plainNames
            = entry.keyLines(QStringLiteral("Name"), QStringLiteral("Name"));
        const QStringList names
            = entry.keyLines(QStringLiteral("Name"), QStringLiteral("Name[zh_CN]"));
        const QStringList comments
            = entry.keyLines(QStringLiteral("Comment"), QStringLiteral("Comment[zh_CN]"));
        const QStringList icons = entry.keyLines(QStringLiteral("Icon"), QStringLiteral("Icon"));
        const QStringList execs = entry.keyLines(QStringLiteral("Exec"), QStringLiteral("Exec"));
        const QStringList noDisplay
            = entry.keyLines(QStringLiteral("NoDisplay"), QStringLiteral("NoDisplay"));
        const QStringList onlyShowIn
            = entry.keyLines(QStringLiteral("OnlyShowIn"), QStringLiteral("OnlyShowIn"));
        qDebug() << noDisplay;
        qDebug() << onlyShowIn;
        qDebug() << names;
        qDebug() << comments;
        qDebug() << icons;

        if (!noDisplay.isEmpty()
            && DesktopEntry::lineValue(noDisplay.first()) == QLatin1String("true"))
            continue;
        if (!onlyShowIn.isEmpty()
            && DesktopEntry::lineValue(onlyShowIn.first()) == QLatin1String("KDE;"))
            continue;
        // The suite's own entry is not one the user may blacklist.
        if (!plainNames.isEmpty()
            && DesktopEntry::lineValue(plainNames.first()) == QLatin1String("Tessavor"))
            continue;

        const QString name = DesktopEntry::chooseLocalised(names, QStringLiteral("Name[zh_CN]"));
        if (comments.isEmpty())
            qDebug() << "comment is null";
        const QString comment
            = DesktopEntry::chooseLocalised(comments, QStringLiteral("Comment[zh_CN]"));
        const QString iconPath = resolveIconPath(icons);
        addApplicationRow(ui->all, rowIndex, fileName, name, comment, iconPath,
            DesktopEntry::isBlacklisted(execs));
        ++rowIndex;
    }
}
