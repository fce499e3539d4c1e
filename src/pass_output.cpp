/*
 * Collects the output of one entry as pieces and replays them later in the same order. Debug text
 * either goes through Qt's message handler line by line or, when DebugLineWriter allows it, is
 * turned into bytes and written to standard error directly.
 */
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

void DebugLineWriter::writeBytes(const QByteArray &lines) const
{
    std::fwrite(lines.constData(), 1, size_t(lines.size()), stderr);
    std::fflush(stderr);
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
            writeDebugLine(piece.text);
            break;
        case Piece::DebugBytes:
            writer.writeBytes(piece.bytes);
            break;
        case Piece::Standard:
            // Ends at the first NUL; the flush keeps this line ahead of the standard error pieces
            // that follow.
            std::cout << piece.bytes.constData() << std::endl;
            break;
        }
    }
}
