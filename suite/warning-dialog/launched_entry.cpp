#include "launched_entry.h"

#include "entry_lines.h"
#include "localised_key.h"
#include "small_file.h"

#include <QFile>
#include <QHash>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An entry's Name sits near its top; a bigger file is read no further.
constexpr qint64 kMaxBytes = 64 * 1024;
// Beyond this a name would only stretch the window.
constexpr int kMaxNameLength = 120;

// The keys of the [Desktop Entry] group that start with "Name", with their raw values.
QHash<QByteArray, QByteArray> nameKeys(const QByteArray &data)
{
    QHash<QByteArray, QByteArray> keys;
    bool inEntryGroup = false;
    for (QByteArray line : data.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.startsWith('[')) {
            inEntryGroup = line == "[Desktop Entry]";
            continue;
        }
        const int eq = line.indexOf('=');
        if (!inEntryGroup || eq < 0)
            continue;
        const QByteArray key = line.left(eq).trimmed();
        if (key.startsWith("Name") && !keys.contains(key))
            keys.insert(key, line.mid(eq + 1).trimmed());
    }
    return keys;
}

QString unescape(const QByteArray &value)
{
    return QString::fromStdString(entry_lines::unescapeValue(value.toStdString()));
}

// One line of plain text, of a length a window can show.
QString forDisplay(QString text)
{
    for (QChar &c : text) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    }
    text = text.simplified();
    if (text.size() > kMaxNameLength)
        text = text.left(kMaxNameLength - 1) + QChar(0x2026);
    return text;
}

}

namespace {

const QLatin1String blockedEntryOption("--blocked-entry=");

// An ID that names a file directly in the folder, and nothing else.
bool isPlainId(const QString &id)
{
    if (id.isEmpty() || id.size() > 250 || id.startsWith(QLatin1Char('.'))
        || id.contains(QLatin1Char('/')))
        return false;
    for (const QChar c : id) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

// systemd's unit name escaping undone: \xHH is the byte HH.
QString unescapeUnit(const QString &text)
{
    QByteArray bytes;
    const QByteArray raw = text.toUtf8();
    for (int i = 0; i < raw.size(); ++i) {
        bool ok = false;
        const int value = raw.mid(i + 2, 2).toInt(&ok, 16);
        if (raw.at(i) == '\\' && i + 3 < raw.size() && raw.at(i + 1) == 'x' && ok) {
            bytes += char(value);
            i += 3;
        } else {
            bytes += raw.at(i);
        }
    }
    return QString::fromUtf8(bytes);
}

// app-[LAUNCHER-]ID-RANDOM.scope or app-[LAUNCHER-]ID[@RANDOM].service; the
// launcher and the ID hold no plain "-".
QString idFromUnit(QString unit)
{
    if (!unit.startsWith(QLatin1String("app-")))
        return QString();
    unit.remove(0, 4);
    QStringList parts;
    if (unit.endsWith(QLatin1String(".scope"))) {
        unit.chop(6);
        parts = unit.split(QLatin1Char('-'));
        if (parts.size() < 2)
            return QString();
        parts.removeLast();
    } else if (unit.endsWith(QLatin1String(".service"))) {
        unit.chop(8);
        const int at = unit.indexOf(QLatin1Char('@'));
        if (at >= 0)
            unit.truncate(at);
        parts = unit.split(QLatin1Char('-'));
    } else {
        return QString();
    }
    if (parts.size() > 2 || parts.last().isEmpty())
        return QString();
    const QString id = unescapeUnit(parts.last());
    return isPlainId(id) ? id : QString();
}

// The entry file for an ID, when the folder holds it as a regular file,
// looked at without waiting on a FIFO.
QByteArray entryInFolder(QString id, const QString &appsFolder)
{
    if (!isPlainId(id))
        return QByteArray();
    if (!id.endsWith(QLatin1String(".desktop")))
        id += QLatin1String(".desktop");
    const QByteArray path = QFile::encodeName(appsFolder + QLatin1Char('/') + id);
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return QByteArray();
    struct stat st;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular ? path : QByteArray();
}

}

namespace LaunchedEntry {

Sources sourcesOfThisProcess(const QStringList &arguments)
{
    return { qgetenv("GIO_LAUNCHED_DESKTOP_FILE"), qgetenv("BAMF_DESKTOP_FILE_HINT"),
        SmallFile::read("/proc/self/cgroup", kMaxBytes), arguments };
}

bool startedForBlockedService(const QStringList &arguments)
{
    return arguments.size() > 1 && arguments.at(1).startsWith(blockedEntryOption);
}

QString idFromCgroup(const QByteArray &cgroup)
{
    // One line per hierarchy, "N:CONTROLLERS:/PATH"; the unit is the path's
    // last part.
    for (const QByteArray &line : cgroup.split('\n')) {
        const int second = line.indexOf(':', line.indexOf(':') + 1);
        if (second < 0)
            continue;
        const QByteArray path = line.mid(second + 1);
        const QString id = idFromUnit(QString::fromUtf8(path.mid(path.lastIndexOf('/') + 1)));
        if (!id.isEmpty())
            return id;
    }
    return QString();
}

QByteArray launchedPath(const Sources &sources, const QString &appsFolder)
{
    if (!sources.gioPath.isEmpty())
        return sources.gioPath;
    if (!sources.bamfPath.isEmpty())
        return sources.bamfPath;
    const QByteArray fromUnit = entryInFolder(idFromCgroup(sources.cgroup), appsFolder);
    if (!fromUnit.isEmpty())
        return fromUnit;
    if (startedForBlockedService(sources.arguments))
        return entryInFolder(sources.arguments.at(1).mid(blockedEntryOption.size()), appsFolder);
    return QByteArray();
}

QByteArray messagesLocale()
{
    for (const char *variable : { "LC_ALL", "LC_MESSAGES", "LANG" }) {
        const QByteArray value = qgetenv(variable);
        if (!value.isEmpty())
            return value;
    }
    return QByteArray();
}

QString name(const QByteArray &path, const QByteArray &locale)
{
    if (path.isEmpty())
        return QString();
    const QHash<QByteArray, QByteArray> keys = nameKeys(SmallFile::read(path, kMaxBytes));
    for (const QByteArray &key : LocalisedKey::candidates("Name", locale)) {
        const QString value = forDisplay(unescape(keys.value(key)));
        if (!value.isEmpty())
            return value;
    }
    const QString fileName = forDisplay(QFile::decodeName(path.mid(path.lastIndexOf('/') + 1)));
    return fileName.isEmpty() ? forDisplay(QFile::decodeName(path)) : fileName;
}

}
