/*
 * Splits "key=value" lines of desktop entries and picks the value to show from several candidate
 * lines; the reading itself is left to DesktopEntryFile.
 */
#include "desktop_entry.h"
#include "desktop_entry_file.h"
#include "mainwindow.h"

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
    // Only the first Exec line counts; the empty check has to come before first().
    return !execLines.isEmpty() && lineValue(execLines.first()) == blacklistMarker;
}

QString chooseLocalised(const QStringList &lines, const QString &localisedKey)
{
    if (lines.isEmpty())
        return QStringLiteral("-");
    if (lines.size() >= 2) {
        // Between two lines the localised one wins in either order: Name=Files and Name[zh_CN]=X
        // give X.
        if (lineKey(lines.at(0)) == localisedKey)
            return lineValue(lines.at(0));
        if (lineKey(lines.at(1)) == localisedKey)
            return lineValue(lines.at(1));
    }
    // A single line is used whatever its key.
    return lineValue(lines.first());
}

}

QStringList MainWindow::readKeyLines(
    const QString &path, const QString &firstKey, const QString &secondKey)
{
    return DesktopEntryFile(path).keyLines(firstKey, secondKey);
}
