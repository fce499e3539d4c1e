#include "localised_key.h"

namespace LocalisedKey {

QList<QByteArray> candidates(const QByteArray &key, QByteArray locale)
{
    QList<QByteArray> keys;
    QByteArray modifier;
    const int at = locale.indexOf('@');
    if (at >= 0) {
        modifier = locale.mid(at);
        locale.truncate(at);
    }
    const int dot = locale.indexOf('.');
    if (dot >= 0)
        locale.truncate(dot);
    if (!locale.isEmpty() && locale != "C" && locale != "POSIX") {
        const int us = locale.indexOf('_');
        const QByteArray lang = us >= 0 ? locale.left(us) : locale;
        if (!modifier.isEmpty())
            keys << key + '[' + locale + modifier + ']';
        if (us >= 0)
            keys << key + '[' + locale + ']';
        if (!modifier.isEmpty() && us >= 0)
            keys << key + '[' + lang + modifier + ']';
        keys << key + '[' + lang + ']';
    }
    keys << key;
    return keys;
}

}
