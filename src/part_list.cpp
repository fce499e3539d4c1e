#include "desktop_entry.h"
#include "desktop_entry_file.h"
#include "icon_lookup_pass.h"
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

int blacklistCount = 0;

void MainWindow::buildPartList()
{
    releaseRows(ui->part);
    // The icon index is loaded and checked once for the whole list.
    const IconLookupPass iconPass;
    const QFileInfoList listing = QDir(DesktopEntry::applicationsDir).entryInfoList();
    qDebug() << "file number is:" << listing.size() - 2;

    blacklistCount = 0;
    for (const QFileInfo &info : listing) {
        const QString fileName = info.fileName();
        // Names such as "+x.desktop" sort before ".", so these go by name.
        if (fileName == QLatin1String(".") || fileName == QLatin1String(".."))
            continue;
        if (!fileName.endsWith(QLatin1String("desktop")))
            continue;

        const DesktopEntryFile entry(DesktopEntry::entryPath(fileName));
        const QStringList execs = entry.keyLines(QStringLiteral("Exec"), QStringLiteral("Exec"));
        if (!DesktopEntry::isBlacklisted(execs))
            continue;

        ++blacklistCount;
        qDebug() << fileName;
        qDebug() << "6666666666" << blacklistCount;
        const QStringList names
            = entry.keyLines(QStringLiteral("Name"), QStringLiteral("Name[zh_CN]"));
        const QStringList comments
            = entry.keyLines(QStringLiteral("Comment"), QStringLiteral("Comment[zh_CN]"));
        const QStringList icons = entry.keyLines(QStringLiteral("Icon"), QStringLiteral("Icon"));
        qDebug() << names;
        qDebug() << comments;
        qDebug() << icons;

        const QString execValue = DesktopEntry::lineValue(execs.first());
        const QString name = DesktopEntry::chooseLocalised(names, QStringLiteral("Name[zh_CN]"));
        const QString comment
            = DesktopEntry::chooseLocalised(comments, QStringLiteral("Comment[zh_CN]"));
        const QString iconPath = resolveIconPath(icons);
        addApplicationRow(ui->part, blacklistCount - 1, fileName, name, comment, iconPath, true);
        qDebug() << "recive application is" << execValue;
        qDebug() << "77777777777";
    }
}
