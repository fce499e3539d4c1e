#include "startup.h"

#include <QCoreApplication>
#include <QTranslator>

QTranslator *installCatalogue()
{
    // Never deleted: it stays installed until the process ends.
    auto *translator = new QTranslator;
    translator->load(QStringLiteral("/usr/share/vek-tessavor/apps/vek-programcontrol/locale/zh_CN.qm"),
        QString(), QString(), QString());
    QCoreApplication::installTranslator(translator);
    return translator;
}

QPoint centredPosition(const QSize &desktop, const QSize &window)
{
    return QPoint((desktop.width() - window.width()) / 2, (desktop.height() - window.height()) / 2);
}
