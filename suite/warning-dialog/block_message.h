#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <sys/types.h>

// The administrator's own words beside the suite's text: a message and a help
// link from /etc/vek-tessavor/message.conf, a key file in desktop entry
// syntax, group [Block Message], keys Message and HelpLink, each localised
// as desktop entries are (Message[de]).
namespace BlockMessage {

inline constexpr const char *file = "/etc/vek-tessavor/message.conf";

struct Words {
    // The message with its placeholders filled in, plain text; empty: none.
    QString message;
    // http, https or mailto only; empty: none.
    QUrl helpLink;

    bool operator==(const Words &other) const
    {
        return message == other.message && helpLink == other.helpLink;
    }
};

// Whether a file of this owner and mode speaks for the administrator: a
// regular file of root's that neither its group nor others may write.
bool trusted(uid_t owner, mode_t mode);

// The words of a key file's text: the first of the localised keys that the
// locale (LC_MESSAGES form) asks for and that has a value, %n given as
// appName and %u as user.
Words parse(
    const QByteArray &text, const QByteArray &locale, const QString &appName, const QString &user);

// %n the application's name, %u the user, %% a percent sign; any other %x,
// and a % at the end, stay as written. What is put in is not looked at again.
QString expand(const QString &text, const QString &appName, const QString &user);

// The link a HelpLink value gives: only an http or https address with a
// host, or a mailto address; empty otherwise.
QUrl helpLink(const QString &value);

// The login name of the real user running this program (getpwuid(getuid())),
// or the uid when it has none.
QString realUser();

// The words of the administrator's file for the real user, when it is
// trusted; none when there is no file. A file that is not trusted is ignored
// with one line in the system log.
Words load(const QByteArray &locale, const QString &appName);

}
