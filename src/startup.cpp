/*
 * Holds the steps that surround the creation of the Qt application: answering the program's own
 * options, probing the X display, setting environment variables, loading translations and placing
 * the window. The OpenGL setting has to be made before the application object exists, since Qt
 * reads it while loading its X support.
 */
#include "startup.h"
#include "program_runner.h"

#include <QCoreApplication>
#include <QTranslator>

#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

QTranslator *installCatalogue()
{
    // Never deleted: it stays installed until the process ends.
    auto *translator = new QTranslator;
    translator->load(
        QStringLiteral("/usr/share/vek-tessavor/apps/vek-programcontrol/locale/zh_CN.qm"),
        QString(), QString(), QString());
    QCoreApplication::installTranslator(translator);
    return translator;
}

void readTimeZoneOnce()
{
    // The leading colon makes the C library take the rest as a file name, not as a zone rule.
    ProgramRunner::setOwnVariable("TZ", ":/etc/localtime");
}

void leaveOpenGlOut()
{
    ProgramRunner::setOwnVariable("QT_XCB_GL_INTEGRATION", "none");
}

QPoint centredPosition(const QSize &desktop, const QSize &window)
{
    // A window of 800x600 on a desktop of 1920x1080 lands at (560, 240). One wider than the
    // desktop gets a negative x: 1000 on 800 gives -100.
    return QPoint((desktop.width() - window.width()) / 2, (desktop.height() - window.height()) / 2);
}

std::optional<int> answerOwnOption(int argc, char *argv[], std::ostream &out)
{
    // Starts past the program's name; the first match decides, so "--version --help" prints only
    // the version.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            out << "Usage: vek-programcontrol [Qt options]\n"
                   "Shows the desktop's applications and puts them on the blacklist or takes\n"
                   "them off it.\n\n"
                   "  -h, --help  show this help and exit\n"
                   "  --version   show the version and exit\n";
            return 0;
        }
        if (argument == "--version") {
            out << "vek-programcontrol " VEKPC_VERSION "\n";
            return 0;
        }
    }
    return std::nullopt;
}

namespace {

// The value of a Qt option given as "-name value", or null.
const char *optionValue(int argc, char *argv[], const char *name)
{
    // Stops one short of the end, so a name given last, with no value after it, is not matched.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return argv[i + 1];
    }
    return nullptr;
}

}

std::optional<std::string> missingDisplay(int argc, char *argv[])
{
    const char *platform = optionValue(argc, argv, "-platform");
    if (!platform)
        platform = std::getenv("QT_QPA_PLATFORM");
    // Any other platform reports its own troubles.
    if (platform && *platform && std::strcmp(platform, "xcb") != 0)
        return std::nullopt;
    const char *display = optionValue(argc, argv, "-display");
    if (!display)
        display = std::getenv("DISPLAY");
    if (!display || !*display)
        return std::string("no X display (DISPLAY is not set)");
    // xcb_connect() returns an object even when it fails, so the error is asked for separately and
    // the object is released either way.
    xcb_connection_t *connection = xcb_connect(display, nullptr);
    const bool failed = xcb_connection_has_error(connection) != 0;
    xcb_disconnect(connection);
    if (failed)
        return "cannot open the X display \"" + std::string(display) + '"';
    return std::nullopt;
}
