#include "block_log.h"
#include "interface_language.h"
#include "launched_entry.h"
#include "warningdialog.h"
#include "without_gl.h"

#include <QApplication>
#include <QLocale>
#include <QTranslator>

int main(int argc, char *argv[])
{
    // Logged before anything can fail: the start was blocked whether or not a
    // window can show. Arguments a launcher passes mean nothing here, except
    // the entry's name that a blocked D-Bus service file gives.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const QByteArray entryPath
        = LaunchedEntry::launchedPath(LaunchedEntry::sourcesOfThisProcess(arguments));
    BlockLog::record(entryPath);

    leaveOpenGlOut();
    QApplication app(argc, argv);
    // The suite's one catalogue, where the user's languages ask for it.
    QTranslator translator;
    if (InterfaceLanguage::simplifiedChinese(QLocale::system().uiLanguages())
        && translator.load(QStringLiteral(VEK_CATALOGUE)))
        app.installTranslator(&translator);

    WarningDialog dialog(LaunchedEntry::name(entryPath, LaunchedEntry::messagesLocale()));
    dialog.exec();
    return 0;
}
