// Rebuild cost and memory of the all-applications list on a large menu.
// Run inside tests/sandbox-run: it writes its own entries into the
// applications folder. Prints ratios measured in one run, not bare times.

#include "mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The number is zero-padded to five digits, so entry 7 becomes app00007 and sorting by name gives
// numeric order.
void writeEntries(int count)
{
    // Saving an image does not create its folder, so the folder must exist before the loop.
    QDir().mkpath("/usr/share/pixmaps");
    QImage icon(32, 32, QImage::Format_ARGB32);
    icon.fill(Qt::darkGreen);
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("app%1").arg(i, 5, 10, QLatin1Char('0'));
        QFile file(QStringLiteral("/usr/share/applications/%1.desktop").arg(name));
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(file.fileName()));
        // The first arg() fills each %1 with the number, the second both %2 with the file's base
        // name; %U has no digit and stays as it is.
        file.write(
            QStringLiteral("[Desktop Entry]\nType=Application\nName=App %1\nName[zh_CN]=应用 %1\n"
                           "Comment=Application number %1\nIcon=%2\nExec=%2 %U\n")
                .arg(i)
                .arg(name)
                .toUtf8());
        icon.save(QStringLiteral("/usr/share/pixmaps/%1.png").arg(name));
    }
}

// Empties both folders of their visible files, whoever wrote them, so main() must check for the
// sandbox first. Subfolders stay.
void clearEntries()
{
    for (const char *dir : { "/usr/share/applications", "/usr/share/pixmaps" }) {
        QDir folder(QString::fromLatin1(dir));
        for (const QString &name : folder.entryList(QDir::Files))
            folder.remove(name);
    }
}

// The second field of statm counts resident pages, taken here as 4 KiB each: 2500 pages give
// 10000. An unreadable file gives -1.
long residentKiB()
{
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLong() * 4;
}

// Released rows wait in deleteLater(), and processEvents() alone does not delete them when no
// event loop runs. Without the explicit send they would pile up across rebuilds.
void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Needs at least one run; of five sorted times it returns the third, so a single slow run does not
// shift the result.
double medianRebuildMs(MainWindow &window, int runs)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        window.buildAllList();
        // Read before settle(), which keeps the deletion of old rows out of the time.
        times.push_back(timer.nsecsElapsed() / 1e6);
        settle();
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Direct children only, since a row's own labels and switch are widgets too.
int rows(MainWindow &window)
{
    return window.findChild<QWidget *>("all")
        ->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)
        .size();
}

}

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("VEKPC_SANDBOX")) {
        std::fprintf(stderr, "run me inside tests/sandbox-run\n");
        return 2;
    }
    // Must precede the QApplication, which picks its platform plugin when constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    QApplication app(argc, argv);
    constexpr int small = 250;
    constexpr int large = 1000;
    constexpr int runs = 5;
    constexpr int rebuilds = 30;

    clearEntries();
    writeEntries(small);
    double smallMs = 0;
    {
        // This window is gone before the large list is measured.
        MainWindow window;
        settle();
        smallMs = medianRebuildMs(window, runs);
    }

    clearEntries();
    writeEntries(large);
    MainWindow window;
    settle();
    const double largeMs = medianRebuildMs(window, runs);
    // Taken after the timed rebuilds, so the cost of first filling the list is not counted as
    // growth.
    const long firstKiB = residentKiB();
    for (int i = 0; i < rebuilds; ++i) {
        window.buildAllList();
        settle();
    }
    const long lastKiB = residentKiB();

    std::printf("all-applications list rebuild, %d vs %d entries: time ratio %.2f (linear: %.2f)\n",
        large, small, largeMs / smallMs, double(large) / small);
    std::printf(
        "after %d more rebuilds of %d entries: %d rows in the list, resident memory ratio %.3f\n",
        rebuilds, large, rows(window), double(lastKiB) / firstKiB);
    return rows(window) == large ? 0 : 1;
}
