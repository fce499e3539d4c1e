#pragma once

#include <QByteArray>
#include <QString>

// The desktop entry that a launcher says it started, and the name to show for it.
namespace LaunchedEntry {

// GLib's launchers name the entry in GIO_LAUNCHED_DESKTOP_FILE; empty when unset.
QByteArray pathFromEnvironment();

// The language of messages as POSIX decides it: LC_ALL, LC_MESSAGES, then LANG.
QByteArray messagesLocale();

// The entry's Name in that locale (Name[zh_CN] under zh_CN.UTF-8, and so on), or the
// file's own name when it cannot be read or has no Name; empty for an empty path.
QString name(const QByteArray &path, const QByteArray &locale);

}
