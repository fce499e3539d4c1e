#ifndef DESKTOP_ENTRY_H
#define DESKTOP_ENTRY_H

#include <QString>
#include <QStringList>

// How this program reads a desktop-entry line: the line key is the text before
// the first "=", the line value the text between the first and the second "=".
namespace DesktopEntry {

inline const QString applicationsDir = QStringLiteral("/usr/share/applications");
inline const QString blacklistMarker = QStringLiteral("warning_dialog");

QString lineKey(const QString &line);
QString lineValue(const QString &line);

// The path of a desktop file name, directly inside the applications folder.
QString entryPath(const QString &desktopFile);

// True when the first of the given Exec lines carries the blacklist marker.
bool isBlacklisted(const QStringList &execLines);

// The value shown for a name or comment: the localised line when it is first
// or second, otherwise the first line; "-" without any line.
QString chooseLocalised(const QStringList &lines, const QString &localisedKey);

}

#endif // DESKTOP_ENTRY_H
