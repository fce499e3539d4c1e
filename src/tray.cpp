#include "mainwindow.h"
#include "program_runner.h"

#include <QAction>
#include <QDebug>
#include <QIcon>
#include <QMenu>

#include <cstdlib>

namespace {
const char aboutProgram[] = "/usr/share/vek-tessavor/bin/about-dialog";
const char trayMenuStyle[] = "QMenu::item{padding: 2px 25px 2px 20px;padding-left:20px;}"
                             "QMenu::item:selected{background-color:#CCDAE7;}";
}

void MainWindow::createTrayIcon()
{
    const QIcon icon(QStringLiteral(":/new/prefix1/images/tessavor.png"));
    setWindowIcon(icon);
    trayIcon = new QSystemTrayIcon(this);
    trayIcon->setIcon(icon);
    trayIcon->setToolTip(tr("Tessavor"));
    qDebug() << trayIcon->toolTip();

    trayMenu = new QMenu(this);
    trayMenu->setStyleSheet(QString::fromLatin1(trayMenuStyle));
    aboutAction = new QAction(tr("about  "), this);
    trayMenu->addAction(aboutAction);
    connect(aboutAction, SIGNAL(triggered()), this, SLOT(open_about()));
    backAction = new QAction(tr("back to mainwindow"), this);
    trayMenu->addAction(backAction);
    connect(backAction, SIGNAL(triggered()), this, SLOT(quit()));
    trayIcon->setContextMenu(trayMenu);
    trayIcon->setVisible(true);
    connect(trayIcon, SIGNAL(activated(QSystemTrayIcon::ActivationReason)), this,
        SLOT(iconActivated(QSystemTrayIcon::ActivationReason)));
}

void MainWindow::open_about()
{
    // Through the shell and blocking: the window stays frozen until the about
    // box is closed, and its status means nothing to the panel. The shell
    // drops what the panel set for itself, so the about program gets the
    // environment the panel was given.
    QByteArray command = aboutProgram;
    const QByteArrayList own = ProgramRunner::ownVariables();
    if (!own.isEmpty())
        command.prepend("unset " + own.join(' ') + "; ");
    [[maybe_unused]] const int status = std::system(command.constData());
}
