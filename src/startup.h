#ifndef STARTUP_H
#define STARTUP_H

#include <QPoint>
#include <QSize>

class QTranslator;

// Loads the suite's Simplified Chinese catalogue and installs it in the
// application, whether or not it could be read.
QTranslator *installCatalogue();

// Top-left corner that centres a window on the whole virtual desktop;
// integer division truncates toward zero.
QPoint centredPosition(const QSize &desktop, const QSize &window);

#endif // STARTUP_H
