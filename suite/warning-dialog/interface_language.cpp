#include "interface_language.h"

#include <QLocale>

namespace InterfaceLanguage {

bool simplifiedChinese(const QStringList &uiLanguages)
{
    for (const QString &tag : uiLanguages) {
        const QLocale locale(tag);
        if (locale.language() == QLocale::English)
            return false;
        if (locale.language() != QLocale::Chinese)
            continue;
        // A tag that names only the language is read as its usual script:
        // QLocale("zh") is Simplified, as is zh-CN and zh-SG.
        if (locale.script() == QLocale::SimplifiedHanScript)
            return true;
    }
    return false;
}

}
