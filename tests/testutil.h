#ifndef TESTUTIL_H
#define TESTUTIL_H

// Fixtures for tests that run inside tests/sandbox-run, where the program's
// fixed folders are fresh temporary folders that a test may fill freely.

#include "slide_button.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QStringList>
#include <QTemporaryFile>
#include <QTextStream>
#include <QWidget>
#include <QtGlobal>

#include <algorithm>
#include <iostream>
#include <sstream>
#include <unistd.h>

namespace TestUtil {

inline const QString applicationsDir = QStringLiteral("/usr/share/applications");
inline const QString appDir = QStringLiteral("/usr/share/vek-tessavor/apps/vek-programcontrol");
inline const QString changeScript = appDir + QStringLiteral("/change_file.sh");
inline const QString searchScript = appDir + QStringLiteral("/search_icon.sh");
inline const QString searchResult = QStringLiteral("/usr/share/vek-tessavor/tmp/.find_icon");
inline const QString aboutProgram = QStringLiteral("/usr/share/vek-tessavor/bin/about-dialog");
inline const QString catalogue = appDir + QStringLiteral("/locale/zh_CN.qm");

// Refuses to run outside the sandbox, so no test writes into the real folders.
inline bool inSandbox()
{
    return !qEnvironmentVariableIsEmpty("VEKPC_SANDBOX");
}

inline void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write fixture %s", qPrintable(path));
    file.write(content);
}

inline void writeScript(const QString &path, const QByteArray &body)
{
    writeFile(path, "#!/bin/sh\n" + body);
    QFile::setPermissions(path,
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
            | QFile::ReadOther | QFile::ExeOther);
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Empties one of the sandbox's fixed folders (the folder itself is a mount point).
inline void clearDir(const QString &path)
{
    QDir dir(path);
    const auto entries
        = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
    for (const QString &name : entries) {
        const QString full = dir.filePath(name);
        QFileInfo info(full);
        if (info.isDir() && !info.isSymLink())
            QDir(full).removeRecursively();
        else
            QFile::remove(full);
    }
}

inline void clearFixtures()
{
    for (const char *dir : { "/usr/share/applications", "/usr/share/icons", "/usr/share/pixmaps",
             "/usr/share/vek-tessavor" })
        clearDir(QString::fromLatin1(dir));
}

// A desktop entry from its lines, each ended by a line feed.
inline void writeEntry(const QString &fileName, const QStringList &lines)
{
    writeFile(applicationsDir + QLatin1Char('/') + fileName,
        (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
}

// A change script that records its arguments, one per line, and does nothing else.
inline const QString changeRecord = QStringLiteral("/usr/share/vek-tessavor/tmp/change-args");
inline void installRecordingChangeScript()
{
    writeScript(changeScript,
        "mkdir -p \"$(dirname " + changeRecord.toUtf8()
            + ")\"\n"
              "printf '%s\\n' \"$#\" \"$@\" >> "
            + changeRecord.toUtf8() + "\n");
}

// A change script that edits the first Exec line as the suite's script does,
// restoring nothing: enough to drive the panel.
inline void installWorkingChangeScript()
{
    writeScript(changeScript,
        "case \"$1\" in\n"
        "add) sed -i '0,/^Exec=/s/^Exec=.*/Exec=warning_dialog/' \"$2\" ;;\n"
        "delete) sed -i '0,/^Exec=warning_dialog$/s/^Exec=warning_dialog$/Exec=restored/' \"$2\" "
        ";;\n"
        "esac\n");
}

// Every debug line, as the message text of the default handler.
class MessageCapture {
public:
    MessageCapture()
    {
        current() = this;
        previous = qInstallMessageHandler(&MessageCapture::handle);
    }
    ~MessageCapture()
    {
        qInstallMessageHandler(previous);
        current() = nullptr;
    }
    QStringList lines;

private:
    static MessageCapture *&current()
    {
        static MessageCapture *capture = nullptr;
        return capture;
    }
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &msg)
    {
        if (current() && type == QtDebugMsg)
            current()->lines.append(msg);
    }
    QtMessageHandler previous;
};

// What the program writes to standard output through std::cout.
class StdoutCapture {
public:
    StdoutCapture()
        : previous(std::cout.rdbuf(buffer.rdbuf()))
    {
    }
    ~StdoutCapture()
    {
        std::cout.rdbuf(previous);
    }
    QString text() const
    {
        return QString::fromLocal8Bit(buffer.str().c_str());
    }

private:
    std::ostringstream buffer;
    std::streambuf *previous;
};

// Debug lines and lines on standard output in the order they were written,
// as "debug: TEXT" and "stdout: TEXT".
class TraceCapture : private std::streambuf {
public:
    TraceCapture()
        : previousBuffer(std::cout.rdbuf(this))
    {
        current() = this;
        previousHandler = qInstallMessageHandler(&TraceCapture::handle);
    }
    ~TraceCapture() override
    {
        qInstallMessageHandler(previousHandler);
        current() = nullptr;
        std::cout.rdbuf(previousBuffer);
    }
    QStringList lines;

private:
    int overflow(int c) override
    {
        if (c == '\n') {
            lines.append(QStringLiteral("stdout: ") + QString::fromLocal8Bit(pending));
            pending.clear();
        } else if (c != traits_type::eof()) {
            pending.append(char(c));
        }
        return 0;
    }
    static TraceCapture *&current()
    {
        static TraceCapture *capture = nullptr;
        return capture;
    }
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &msg)
    {
        if (current() && type == QtDebugMsg)
            current()->lines.append(QStringLiteral("debug: ") + msg);
    }
    QByteArray pending;
    std::streambuf *previousBuffer;
    QtMessageHandler previousHandler;
};

// What a session log that takes both standard output and standard error
// gets while body runs, with Qt's own message handler in place, line by line.
template <typename Body> QStringList sessionLog(Body body)
{
    QTemporaryFile log;
    if (!log.open())
        qFatal("cannot open a temporary file");
    std::cout.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    const int savedOut = dup(1);
    const int savedErr = dup(2);
    dup2(log.handle(), 1);
    dup2(log.handle(), 2);
    const QtMessageHandler previous = qInstallMessageHandler(nullptr);
    body();
    qInstallMessageHandler(previous);
    std::cout.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);
    log.seek(0);
    QStringList lines = QString::fromLocal8Bit(log.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Whether an entry carries the blacklist marker, read without the program's reader.
inline bool entryBlacklisted(const QString &fileName)
{
    QFile file(applicationsDir + QLatin1Char('/') + fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream stream(&file);
    while (!stream.atEnd()) {
        const QString line = stream.readLine();
        if (line.startsWith(QLatin1String("Exec=")))
            return line == QLatin1String("Exec=warning_dialog");
    }
    return false;
}

// Rows of earlier builds are released with deleteLater().
inline void processDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The rows of a list container (its direct child widgets), top to bottom.
inline QList<QWidget *> rowsOf(QWidget *container)
{
    QList<QWidget *> rows
        = container->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    std::stable_sort(rows.begin(), rows.end(),
        [](const QWidget *a, const QWidget *b) { return a->y() < b->y(); });
    return rows;
}

// A row's labels are its icon, then its name, then its comment.
inline QString rowName(const QWidget *row)
{
    const auto labels = row->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
    return labels.size() > 1 ? labels.at(1)->text() : QString();
}

inline QString rowComment(const QWidget *row)
{
    const auto labels = row->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
    return labels.size() > 2 ? labels.at(2)->text() : QString();
}

inline QStringList rowNames(QWidget *container)
{
    QStringList names;
    for (const QWidget *row : rowsOf(container))
        names.append(rowName(row));
    return names;
}

inline slide_button *switchOf(const QWidget *row)
{
    return row->findChild<slide_button *>(QString(), Qt::FindDirectChildrenOnly);
}

// The row showing the given name among the rows of a container, or null.
inline QWidget *rowNamed(QWidget *container, const QString &name)
{
    for (QWidget *row : rowsOf(container)) {
        if (!row->isHidden() && rowName(row) == name)
            return row;
    }
    return nullptr;
}

}

#endif // TESTUTIL_H
