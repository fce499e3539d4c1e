#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The desktop entry that a launcher says it started, and the name to show for it.
namespace LaunchedEntry {

// What a start can carry of the entry's identity.
struct Sources {
    // GIO_LAUNCHED_DESKTOP_FILE: GLib's launchers (gtk-launch, menus built
    // on GDesktopAppInfo) name the entry's path.
    QByteArray gioPath;
    // BAMF_DESKTOP_FILE_HINT: the path, from launchers that follow BAMF's
    // convention (Unity, Xfce, Budgie, LXQt's qtxdg).
    QByteArray bamfPath;
    // /proc/self/cgroup: GNOME Shell, Plasma and other systemd-aware
    // launchers start an application in a unit app-[LAUNCHER-]ID-RANDOM.scope
    // or app-[LAUNCHER-]ID[@RANDOM].service, "-" in the ID escaped as \x2d.
    QByteArray cgroup;
    // The program's arguments: a blocked D-Bus service file runs
    // warning_dialog --blocked-entry=NAME.
    QStringList arguments;
};

// This process's sources: its environment, its cgroup file and its arguments.
Sources sourcesOfThisProcess(const QStringList &arguments);

// Whether the arguments are those of a blocked D-Bus service file's start:
// the first one is --blocked-entry=NAME.
bool startedForBlockedService(const QStringList &arguments);

// The entry's path from the first source that names one, in the order of
// Sources: a path as given; an ID (from the unit or the argument) only when
// appsFolder holds it as a regular file. Empty when none does.
QByteArray launchedPath(
    const Sources &sources, const QString &appsFolder = QStringLiteral("/usr/share/applications"));

// The desktop ID of systemd's application unit in a /proc/PID/cgroup text
// ("firefox-esr" from .../app-gnome-firefox\x2desr-4242.scope); empty when
// the process is in no such unit.
QString idFromCgroup(const QByteArray &cgroup);

// The language of messages as POSIX decides it: LC_ALL, LC_MESSAGES, then LANG.
QByteArray messagesLocale();

// The entry's Name in that locale (Name[zh_CN] under zh_CN.UTF-8, and so on), or the
// file's own name when it cannot be read or has no Name; empty for an empty path.
QString name(const QByteArray &path, const QByteArray &locale);

}
