#include "block_message.h"

#include "entry_lines.h"
#include "localised_key.h"
#include "small_file.h"

#include <QHash>

#include <pwd.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// A few lines of text; a bigger file is read no further.
constexpr qint64 kMaxBytes = 64 * 1024;
const QByteArray kGroup = "[Block Message]";

// The keys of the message's group with their raw values; the first of a key counts.
QHash<QByteArray, QByteArray> groupKeys(const QByteArray &text)
{
    QHash<QByteArray, QByteArray> keys;
    bool inGroup = false;
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith('#'))
            continue;
        if (trimmed.startsWith('[')) {
            inGroup = trimmed == kGroup;
            continue;
        }
        const int eq = line.indexOf('=');
        if (!inGroup || eq < 0)
            continue;
        const QByteArray key = line.left(eq).trimmed();
        if (!keys.contains(key))
            keys.insert(key, line.mid(eq + 1).trimmed());
    }
    return keys;
}

// The value of the first candidate key that has one, its escapes undone.
QString localised(
    const QHash<QByteArray, QByteArray> &keys, const QByteArray &key, const QByteArray &locale)
{
    for (const QByteArray &candidate : LocalisedKey::candidates(key, locale)) {
        const QByteArray raw = keys.value(candidate);
        if (!raw.isEmpty())
            return QString::fromStdString(entry_lines::unescapeValue(raw.toStdString()));
    }
    return QString();
}

// Line breaks kept (the \n escape), other control characters as spaces.
QString plainLines(QString text)
{
    for (QChar &c : text) {
        if (c != QLatin1Char('\n') && c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    }
    return text.trimmed();
}

void logIgnored(const char *why)
{
    ::openlog("warning_dialog", LOG_PID, LOG_AUTHPRIV);
    ::syslog(LOG_WARNING, "ignored %s: %s", BlockMessage::file, why);
    ::closelog();
}

}

namespace BlockMessage {

bool trusted(uid_t owner, mode_t mode)
{
    return S_ISREG(mode) && owner == 0 && (mode & (S_IWGRP | S_IWOTH)) == 0;
}

QString expand(const QString &text, const QString &appName, const QString &user)
{
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const QChar next = i + 1 < text.size() ? text.at(i + 1) : QChar();
        if (c != QLatin1Char('%') || next.isNull()) {
            out += c;
            continue;
        }
        if (next == QLatin1Char('n'))
            out += appName;
        else if (next == QLatin1Char('u'))
            out += user;
        else if (next == QLatin1Char('%'))
            out += QLatin1Char('%');
        else
            out += c + QString(next);
        ++i;
    }
    return out;
}

QUrl helpLink(const QString &value)
{
    const QUrl url(value.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return QUrl();
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("mailto"))
        return url.path().isEmpty() ? QUrl() : url;
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return url.host().isEmpty() ? QUrl() : url;
    return QUrl();
}

Words parse(
    const QByteArray &text, const QByteArray &locale, const QString &appName, const QString &user)
{
    const QHash<QByteArray, QByteArray> keys = groupKeys(text);
    Words words;
    words.message = plainLines(expand(localised(keys, "Message", locale), appName, user));
    words.helpLink = helpLink(localised(keys, "HelpLink", locale));
    return words;
}

QString realUser()
{
    const uid_t uid = ::getuid();
    const struct passwd *pw = ::getpwuid(uid);
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(uid);
}

Words load(const QByteArray &locale, const QString &appName)
{
    struct stat st;
    const QByteArray text = SmallFile::read(file, kMaxBytes, &st);
    if (st.st_mode == 0)
        return Words();
    if (!S_ISREG(st.st_mode)) {
        logIgnored("not a regular file");
        return Words();
    }
    if (st.st_uid != 0) {
        logIgnored("not owned by root");
        return Words();
    }
    if (!trusted(st.st_uid, st.st_mode)) {
        logIgnored("writable by its group or others");
        return Words();
    }
    return parse(text, locale, appName, realUser());
}

}
