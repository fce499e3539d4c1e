#include "desktop_entry.h"
#include "mainwindow.h"
#include "program_runner.h"

#include <QDebug>
#include <QFile>

#include <optional>

namespace {

const QString fallbackIcon = QStringLiteral("/usr/share/pixmaps/tessavor.png");
const QString searchScript
    = QStringLiteral("/usr/share/vek-tessavor/apps/vek-programcontrol/search_icon.sh");
const QString searchResultFile = QStringLiteral("/usr/share/vek-tessavor/tmp/.find_icon");

const char *const candidateTemplates[] = {
    "/usr/share/pixmaps/%1.png",
    "/usr/share/icons/TAVR-Basic/apps/24/%1.png",
    "/usr/share/icons/TAVR-Basic/categories/24/%1.png",
    "/usr/share/icons/TAVR-Basic/devices/24/%1.svg",
    "/usr/share/icons/TAVR-Basic/actions/24/%1.png",
    "/usr/share/icons/Mint-X/apps/24/%1.png",
    "/usr/share/icons/hicolor/scalable/categories/%1.svg",
    "/usr/share/icons/hicolor/24x24/apps/%1.svg",
    "/usr/share/icons/hicolor/48x48/apps/%1.png",
    "/usr/share/icons/gnome/24x24/devices/%1.png",
    "/usr/share/icons/gnome/24x24/apps/%1.png",
};

// Runs the icon search script and waits for as long as it runs; its output is
// not read.
void runSearchScript(const QString &searchName)
{
    ProgramRunner::run(searchScript, QStringList { searchName }, ProgramRunner::Output::Discarded);
}

// The first line of the result file, used whole; none when the file is empty.
std::optional<QString> askSearchScript(const QString &searchName)
{
    runSearchScript(searchName);
    const QStringList lines = MainWindow::readKeyLines(searchResultFile, QString(), QString());
    if (lines.isEmpty())
        return std::nullopt;
    return lines.first();
}

}

QString MainWindow::resolveIconPath(const QStringList &iconLines)
{
    if (iconLines.isEmpty())
        return fallbackIcon;
    const QString value = DesktopEntry::lineValue(iconLines.first());
    if (value.startsWith(QLatin1Char('/')))
        return value;
    if (value.isEmpty())
        return fallbackIcon;

    for (const char *candidate : candidateTemplates) {
        const QString path = QString::fromLatin1(candidate).arg(value);
        if (QFile::exists(path))
            return path;
    }

    std::optional<QString> found = askSearchScript(QStringLiteral("%1.png").arg(value));
    if (!found)
        found = askSearchScript(QStringLiteral("%1.svg").arg(value));
    const QString result = found.value_or(fallbackIcon);
    qDebug() << "search_icon" << result;
    return result;
}
