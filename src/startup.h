#ifndef STARTUP_H
#define STARTUP_H

#include <QPoint>
#include <QSize>

#include <optional>
#include <ostream>
#include <string>

class QTranslator;

// Loads the suite's Simplified Chinese catalogue and installs it in the
// application, whether or not it could be read.
QTranslator *installCatalogue();

// With TZ unset, the C library looks at /etc/localtime again for every local
// time, and Qt asks for one at every image it loads; TZ naming that file
// keeps the same zone, read once.
void readTimeZoneOnce();

// Leaves out Qt's OpenGL support, which the widgets never use: on X it loads
// the server's GL driver, some 10 MB with Mesa's.
void leaveOpenGlOut();

// Top-left corner that centres a window on the whole virtual desktop;
// integer division truncates toward zero.
QPoint centredPosition(const QSize &desktop, const QSize &window);

// Answers --help, -h and --version before Qt sees the arguments: the exit
// status, or none for a command line that is Qt's.
std::optional<int> answerOwnOption(int argc, char *argv[], std::ostream &out);

// Why the X display that Qt would open cannot be opened, or none when it can
// (or Qt is to use another platform).
std::optional<std::string> missingDisplay(int argc, char *argv[]);

#endif // STARTUP_H
