#ifndef PASS_OUTPUT_H
#define PASS_OUTPUT_H

#include <QByteArray>
#include <QDebug>
#include <QString>
#include <QStringList>

#include <vector>

// The text of the debug line that qDebug() << items... writes, made where
// qDebug() itself may not be called: off the GUI thread, ahead of the lines
// that must come before it.
template <typename... Items> QString debugLine(const Items &...items)
{
    QString text;
    {
        QDebug stream(&text);
        (stream << ... << items);
    }
    // A message stream drops the blank that its last item left.
    if (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

// The same text for the shapes the list passes write for every entry, made
// without a message stream: a QString, as QDebug quotes it, a list of them,
// and one preceded by plain text.
QString debugLine(const char *text);
QString debugLine(const QString &value);
QString debugLine(const QStringList &values);
QString debugLine(const char *text, const QString &value);

// Writes a line made by debugLine() as qDebug() would have written it.
void writeDebugLine(const QString &text);

// How a pass writes the debug lines it made ahead, decided on the GUI thread
// when the pass starts. While Qt's own handler is in place, debug lines are
// on and no message pattern reshapes them, that handler would write each
// line's bytes to standard error at once: the lines of an entry can be made
// into those bytes ahead and go out in one write. Any other handler gets
// every line as before.
class DebugLineWriter {
public:
    DebugLineWriter();
    // Writes what it still holds.
    ~DebugLineWriter();
    DebugLineWriter(const DebugLineWriter &) = delete;
    DebugLineWriter &operator=(const DebugLineWriter &) = delete;

    bool takesBytes() const
    {
        return bytes;
    }
    // What Qt's handler writes for a line, its line end included.
    static QByteArray lineBytes(const QString &text);
    // The bytes of many entries go out in one write: they are held until
    // flush(), until they fill a buffer, or to the writer's end. Whatever
    // else writes to standard error or output meanwhile flushes first.
    void writeBytes(const QByteArray &lines) const;
    void flush() const;

private:
    static constexpr int bufferBytes = 65536;
    bool bytes = false;
    mutable QByteArray pending;
};

// The lines a list pass writes for one entry, made ahead of the pass and
// written by it in order: debug lines and lines on standard output.
class PassOutput {
public:
    // asBytes: what DebugLineWriter::takesBytes() says for the pass.
    explicit PassOutput(bool asBytes = false)
        : asBytes(asBytes)
    {
    }
    void debug(const QString &text);
    void standard(QByteArray text)
    {
        pieces.push_back({ QString(), std::move(text), Piece::Standard });
    }
    void write(const DebugLineWriter &writer) const;

private:
    struct Piece {
        enum Kind { DebugText, DebugBytes, Standard };
        QString text;
        QByteArray bytes;
        Kind kind;
    };
    bool asBytes;
    std::vector<Piece> pieces;
};

#endif // PASS_OUTPUT_H
