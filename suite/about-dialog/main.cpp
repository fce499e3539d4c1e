#include "aboutdialog.h"
#include "without_gl.h"

#include <QApplication>
#include <QTranslator>

int main(int argc, char *argv[])
{
    leaveOpenGlOut();
    QApplication app(argc, argv);

    // The panel's catalogue, at the suite's fixed place; without it the
    // English texts show.
    QTranslator translator;
    if (translator.load(QStringLiteral(VEK_CATALOGUE)))
        app.installTranslator(&translator);

    AboutDialog dialog;
    dialog.exec();
    return 0;
}
