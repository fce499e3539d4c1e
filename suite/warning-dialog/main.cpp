#include "block_log.h"
#include "launched_entry.h"
#include "warningdialog.h"

#include <QApplication>
#include <QTranslator>

int main(int argc, char *argv[])
{
    // Logged before anything can fail: the start was blocked whether or not a
    // window can show. Arguments a launcher passes mean nothing here.
    const QByteArray entryPath = LaunchedEntry::pathFromEnvironment();
    BlockLog::record(entryPath);

    QApplication app(argc, argv);
    QTranslator translator;
    if (translator.load(QStringLiteral(VEK_CATALOGUE)))
        app.installTranslator(&translator);

    WarningDialog dialog(LaunchedEntry::name(entryPath, LaunchedEntry::messagesLocale()));
    dialog.exec();
    return 0;
}
