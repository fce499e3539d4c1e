#include "desktop_entry.h"
#include "mainwindow.h"
#include "program_runner.h"
#include "slide_button.h"

#include <QDebug>

namespace {
const QString changeScript
    = QStringLiteral("/usr/share/vek-tessavor/apps/vek-programcontrol/change_file.sh");

// Directly, never through a shell, so any file name reaches the script as it is.
void runChangeScript(const QString &verb, const QString &entryPath)
{
    ProgramRunner::run(
        changeScript, QStringList { verb, entryPath }, ProgramRunner::Output::Shared);
}
}

void slide_button::GetMSG(QString name)
{
    qDebug() << name;
    qDebug() << (state ? "false" : "true");
    const QString path = DesktopEntry::entryPath(name);
    const bool add = !state;
    if (add) {
        qDebug() << "add";
        runChangeScript(QStringLiteral("add"), path);
    } else {
        qDebug() << "delete";
        runChangeScript(QStringLiteral("delete"), path);
    }
    qDebug() << "finish";

    // The script may be missing, fail or be refused: the entry itself says
    // whether the change was made.
    const QStringList execs
        = MainWindow::readKeyLines(path, QStringLiteral("Exec"), QStringLiteral("Exec"));
    changeTookEffect = DesktopEntry::isBlacklisted(execs) == add;
    if (!changeTookEffect)
        qDebug() << "change did not take effect:" << path;
}
