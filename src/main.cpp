#include "mainwindow.h"
#include "startup.h"

#include <QApplication>
#include <QDesktopWidget>

#include <iostream>

int main(int argc, char *argv[])
{
    if (const std::optional<int> status = answerOwnOption(argc, argv, std::cout))
        return *status;
    // Qt would abort with a core dump.
    if (const std::optional<std::string> reason = missingDisplay(argc, argv)) {
        std::cerr << "vek-programcontrol: " << *reason << std::endl;
        return 1;
    }
    readTimeZoneOnce();
    leaveOpenGlOut();
    QApplication app(argc, argv);
    installCatalogue();

    MainWindow window;
    window.setFixedSize(422, 592);
    window.setWindowFlags(Qt::FramelessWindowHint);
    // The whole virtual desktop, all screens together, panels not subtracted.
    const QWidget *desktop = QApplication::desktop();
    window.move(centredPosition(desktop->size(), window.size()));
    window.show();
    return app.exec();
}
