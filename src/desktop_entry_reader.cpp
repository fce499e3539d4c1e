#include "desktop_entry.h"
#include "mainwindow.h"

#include <QFile>
#include <QTextStream>

#include <iostream>

namespace DesktopEntry {

QString lineKey(const QString &line)
{
    return line.section(QLatin1Char('='), 0, 0);
}

QString lineValue(const QString &line)
{
    return line.section(QLatin1Char('='), 1, 1);
}

QString entryPath(const QString &desktopFile)
{
    return QStringLiteral("/usr/share/applications/%1").arg(desktopFile);
}

bool isBlacklisted(const QStringList &execLines)
{
    return !execLines.isEmpty() && lineValue(execLines.first()) == blacklistMarker;
}

QString chooseLocalised(const QStringList &lines, const QString &localisedKey)
{
    if (lines.isEmpty())
        return QStringLiteral("-");
    if (lines.size() >= 2) {
        if (lineKey(lines.at(0)) == localisedKey)
            return lineValue(lines.at(0));
        if (lineKey(lines.at(1)) == localisedKey)
            return lineValue(lines.at(1));
    }
    return lineValue(lines.first());
}

}

QStringList MainWindow::readKeyLines(const QString &path, const QString &firstKey,
    const QString &secondKey)
{
    QStringList lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::cout << "Open failed:" << path.toLocal8Bit().constData() << std::endl;
        return lines;
    }
    QTextStream stream(&file);
    while (!stream.atEnd()) {
        const QString line = stream.readLine();
        if (firstKey.isEmpty()) {
            lines.append(line);
            break;
        }
        const QString key = DesktopEntry::lineKey(line);
        if (key == firstKey || key == secondKey)
            lines.append(line);
    }
    file.close();
    return lines;
}
