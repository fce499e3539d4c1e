#pragma once

#include <QStringList>

// The language of warning_dialog's texts, as Qt programs follow the user's
// locale: the first of the user's interface languages
// (QLocale::system().uiLanguages(), from LANGUAGE, LC_ALL, LC_MESSAGES, LANG)
// that the suite has, English (the source texts) by default.
namespace InterfaceLanguage {

// Whether the first language of the list that the suite has is Simplified
// Chinese (zh, zh-CN, zh-SG, zh-Hans-…), rather than English or none.
bool simplifiedChinese(const QStringList &uiLanguages);

}
