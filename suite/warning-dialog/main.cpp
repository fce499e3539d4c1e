#include "block_log.h"
#include "block_message.h"
#include "block_origin.h"
#include "interface_language.h"
#include "launched_entry.h"
#include "own_options.h"
#include "single_window.h"
#include "warningdialog.h"
#include "without_gl.h"

#include <QApplication>
#include <QLocale>
#include <QTranslator>

#include <iostream>

#include <unistd.h>

int main(int argc, char *argv[])
{
    // Before anything else: no display is needed, and it is no blocked start.
    if (const std::optional<int> status = OwnOptions::answer(argc, argv, std::cout))
        return *status;
    // Logged before anything can fail: the start was blocked whether or not a
    // window can show. Arguments a launcher passes mean nothing here, except
    // the entry's name that a blocked D-Bus service file gives.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const QByteArray entryPath
        = LaunchedEntry::launchedPath(LaunchedEntry::sourcesOfThisProcess(arguments));
    BlockLog::record(entryPath);
    if (!SingleWindow::claim(entryPath))
        return 0;
    // Started by the session bus for a blocked service file, which waits for
    // the service's name (never taken here) and kills the process it started
    // when the wait ends, 25 s on. The window goes on in a child of its own;
    // the started process ends at once with status 1, so the caller
    // (gapplication launch, an Activate call) learns at once that the start
    // failed. One thread so far: fork is safe.
    if (qEnvironmentVariableIsSet("DBUS_STARTER_BUS_TYPE")
        && LaunchedEntry::startedForBlockedService(arguments)) {
        const pid_t child = ::fork();
        if (child > 0)
            ::_exit(1);
        if (child == 0)
            ::setsid();
    }

    leaveOpenGlOut();
    QApplication app(argc, argv);
    // The suite's one catalogue, where the user's languages ask for it.
    QTranslator translator;
    if (InterfaceLanguage::simplifiedChinese(QLocale::system().uiLanguages())
        && translator.load(QStringLiteral(VEK_CATALOGUE)))
        app.installTranslator(&translator);

    const QByteArray locale = LaunchedEntry::messagesLocale();
    const QString entryName = LaunchedEntry::name(entryPath, locale);
    WindowWords words;
    words.panelCanLift = BlockOrigin::panelCanLift(entryPath, BlockOrigin::readRegistry());
    words.administrator = BlockMessage::load(
        locale, entryName.isEmpty() ? WarningDialog::tr("this application") : entryName);
    WarningDialog dialog(entryName, words);
    dialog.exec();
    return 0;
}
