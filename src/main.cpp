#include "mainwindow.h"
#include "startup.h"

#include <QApplication>
#include <QDesktopWidget>

int main(int argc, char *argv[])
{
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
