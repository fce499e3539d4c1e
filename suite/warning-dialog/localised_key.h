#pragma once

#include <QByteArray>
#include <QList>

// Which localised form of a key a desktop entry reader takes.
namespace LocalisedKey {

// The keys to look for under a POSIX locale lang_COUNTRY.ENCODING@MODIFIER,
// most specific first, as the desktop entry standard orders them:
// key[lang_COUNTRY@MODIFIER], key[lang_COUNTRY], key[lang@MODIFIER],
// key[lang], then key itself. The encoding never counts; C and POSIX give
// the plain key alone.
QList<QByteArray> candidates(const QByteArray &key, QByteArray locale);

}
