#include "pass_output.h"

#include <QLoggingCategory>

#include <cstdio>
#include <iostream>

namespace {

// What the message stream of qDebug() hands on when it ends.
QMessageLogContext debugContext()
{
    return QMessageLogContext(
        QT_MESSAGELOG_FILE, QT_MESSAGELOG_LINE, QT_MESSAGELOG_FUNC, "default");
}

// Whether debug lines go to Qt's own handler: with none installed,
// installing none hands that one back.
bool builtInHandlerInstalled()
{
    // Each call returns the handler it replaces, so the second one yields the built-in handler
    // that the first put in place.
    const QtMessageHandler current = qInstallMessageHandler(nullptr);
    const QtMessageHandler builtIn = qInstallMessageHandler(nullptr);
    // Without this the check itself would remove a custom handler for good.
    if (current != builtIn)
        qInstallMessageHandler(current);
    return current == builtIn;
}

// Appends value as QDebug quotes it. A value that needs no escape is copied
// between quotes; any other is left to QDebug, whose escapes depend on what
// follows them.
void appendQuoted(QString &text, const QString &value)
{
    for (const QChar c : value) {
        const ushort unit = c.unicode();
        if (unit >= 0x20 && unit < 0x7f) {
            if (unit == '"' || unit == '\\') {
                QDebug(&text) << value;
                text.chop(1);
                return;
            }
        } else if (unit < 0xa0 || c.isSurrogate() || !c.isPrint()) {
            QDebug(&text) << value;
            text.chop(1);
            return;
        }
    }
    text.reserve(text.size() + value.size() + 2);
    text.append(QLatin1Char('"'));
    text.append(value);
    text.append(QLatin1Char('"'));
}

}

QString debugLine(const char *text)
{
    return QString::fromUtf8(text);
}

QString debugLine(const QString &value)
{
    QString text;
    appendQuoted(text, value);
    return text;
}

QString debugLine(const QStringList &values)
{
    // Room for the quoted values, made once: growing the line at each
    // value would copy it each time.
    int size = 2;
    for (const QString &value : values)
        size += value.size() + 4;
    QString text;
    text.reserve(size);
    text.append(QLatin1Char('('));
    for (int i = 0; i < values.size(); ++i) {
        if (i > 0)
            text.append(QLatin1String(", "));
        appendQuoted(text, values.at(i));
    }
    text.append(QLatin1Char(')'));
    return text;
}

QString debugLine(const char *text, const QString &value)
{
    QString line = QString::fromUtf8(text);
    line.reserve(line.size() + value.size() + 3);
    line.append(QLatin1Char(' '));
    appendQuoted(line, value);
    return line;
}

void writeDebugLine(const QString &text)
{
    qt_message_output(QtDebugMsg, debugContext(), text);
}

DebugLineWriter::DebugLineWriter()
    : bytes(builtInHandlerInstalled() && QLoggingCategory::defaultCategory()->isDebugEnabled()
        && !qEnvironmentVariableIsSet("QT_MESSAGE_PATTERN"))
{
}

QByteArray DebugLineWriter::lineBytes(const QString &text)
{
    // Qt's handler prints the line with "%s", which ends at a NUL.
    QByteArray line = text.toLocal8Bit();
    const int nul = line.indexOf('\0');
    if (nul >= 0)
        line.truncate(nul);
    line.append('\n');
    return line;
}

DebugLineWriter::~DebugLineWriter()
{
    flush();
}

void DebugLineWriter::writeBytes(const QByteArray &lines) const
{
    if (pending.size() + lines.size() > bufferBytes)
        flush();
    if (lines.size() >= bufferBytes) {
        std::fwrite(lines.constData(), 1, size_t(lines.size()), stderr);
        std::fflush(stderr);
        return;
    }
    if (pending.isEmpty())
        pending.reserve(bufferBytes);
    pending.append(lines);
}

void DebugLineWriter::flush() const
{
    if (pending.isEmpty())
        return;
    std::fwrite(pending.constData(), 1, size_t(pending.size()), stderr);
    std::fflush(stderr);
    pending.resize(0);
}

void PassOutput::debug(const QString &text)
{
    if (!asBytes) {
        pieces.push_back({ text, QByteArray(), Piece::DebugText });
        return;
    }
    // Neighbouring debug lines share one piece and so one write. A standard line between them
    // starts a new piece: debug, debug, standard, debug makes three.
    if (pieces.empty() || pieces.back().kind != Piece::DebugBytes)
        pieces.push_back({ QString(), QByteArray(), Piece::DebugBytes });
    pieces.back().bytes.append(DebugLineWriter::lineBytes(text));
}

void PassOutput::write(const DebugLineWriter &writer) const
{
    for (const Piece &piece : pieces) {
        switch (piece.kind) {
        case Piece::DebugText:
            writer.flush();
            writeDebugLine(piece.text);
            break;
        case Piece::DebugBytes:
            writer.writeBytes(piece.bytes);
            break;
        case Piece::Standard:
            writer.flush();
            std::cout << piece.bytes.constData() << std::endl;
            break;
        }
    }
}
