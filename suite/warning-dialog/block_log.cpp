/*
 * Writes one syslog line for each blocked start, with the user and entry names escaped first.
 */
#include "block_log.h"

#include <pwd.h>
#include <syslog.h>
#include <unistd.h>

namespace BlockLog {

QByteArray safeForLog(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // A newline becomes \x0a. The backslash is escaped too, so a name that literally contains
        // \x0a logs as \x5cx0a and stays distinct. The unsigned byte lets UTF-8 through, where a
        // signed char would compare below 0x20.
        if (byte < 0x20 || byte == 0x7f || byte == '\\')
            out += "\\x" + QByteArray::number(byte, 16).rightJustified(2, '0');
        else
            out += c;
    }
    return out;
}

void record(const QByteArray &entryPath)
{
    const uid_t uid = ::getuid();
    const struct passwd *pw = ::getpwuid(uid);
    const QByteArray user = pw ? safeForLog(pw->pw_name) : QByteArray("unknown");
    const QByteArray entry
        = entryPath.isEmpty() ? QByteArray("unknown entry") : "entry " + safeForLog(entryPath);
    // authpriv: a refused start is an access decision, kept with the other ones.
    ::openlog("warning_dialog", LOG_PID, LOG_AUTHPRIV);
    ::syslog(LOG_NOTICE, "blocked start: user %s (uid %u), %s", user.constData(),
        static_cast<unsigned>(uid), entry.constData());
    ::closelog();
}

}
