#include "desktop_entry_file.h"

#include <QFile>
#include <QTextCodec>
#include <QTextStream>

#include <cstring>
#include <iostream>

namespace {

// The size of the chunks a text stream reads from its device.
constexpr int streamChunk = 16384;
constexpr int utf8Mib = 106;

// A query key as bytes; one beyond ASCII matches no plain key.
struct QueryKey {
    explicit QueryKey(const QString &key)
        : bytes(key.toLatin1())
    {
        for (const QChar c : key) {
            if (c.unicode() >= 0x80)
                ascii = false;
        }
    }

    bool matches(const char *key, int keyLength) const
    {
        return ascii && bytes.size() == keyLength
            && std::memcmp(key, bytes.constData(), size_t(keyLength)) == 0;
    }

    QByteArray bytes;
    bool ascii = true;
};

}

DesktopEntryFile::DesktopEntryFile(const QString &path)
    : path(path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    opened = true;
    // The raw bytes: a text stream drops CR only after decoding.
    file.setTextModeEnabled(false);
    bytes = file.readAll();

    // The codec a text stream picks: a byte-order mark, else the locale's.
    codec = QTextCodec::codecForUtfText(bytes, nullptr);
    if (!codec)
        codec = QTextCodec::codecForLocale();
    if (codec->mibEnum() != utf8Mib || bytes.size() > streamChunk) {
        // Line ends are not single bytes in every encoding, and where the
        // stream decodes in several chunks, a byte-order mark or a broken
        // sequence at a chunk's start decodes otherwise.
        file.seek(0);
        file.setTextModeEnabled(true);
        readDecodedLines(file);
        bytes.clear();
        return;
    }

    const char *data = bytes.constData();
    const int size = bytes.size();
    int start = 0;
    // The stream's decoder drops a byte-order mark only at the file's start.
    if (size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0)
        start = 3;
    int lastNewline = -1;
    while (start < size) {
        const void *found = std::memchr(data + start, '\n', size - start);
        if (!found)
            break;
        const int end = int(static_cast<const char *>(found) - data);
        Line line;
        line.start = start;
        line.end = end;
        const void *equals = std::memchr(data + start, '=', end - start);
        line.keyLength
            = equals ? int(static_cast<const char *>(equals) - data) - start : end - start;
        line.plain = true;
        for (int i = start; i < start + line.keyLength; ++i) {
            const uchar byte = uchar(data[i]);
            if (byte >= 0x80 || byte == '\r') {
                line.plain = false;
                break;
            }
        }
        if (line.plain)
            lines.append(std::move(line));
        else
            appendDecodedLine(decode(start, end));
        lastNewline = end;
        start = end + 1;
    }

    if (start >= size && (lastNewline >= 0 || size == 0))
        return;
    // Bytes after the last newline that decode to nothing give no line; a
    // file without a newline gives one line, even an empty one.
    QString tail = decode(start, size);
    if (!tail.isEmpty() || lastNewline < 0)
        appendDecodedLine(std::move(tail));
}

void DesktopEntryFile::readDecodedLines(QFile &file)
{
    QTextStream stream(&file);
    while (!stream.atEnd())
        appendDecodedLine(stream.readLine());
}

void DesktopEntryFile::appendDecodedLine(QString text)
{
    const int equals = text.indexOf(QLatin1Char('='));
    const int keyLength = equals < 0 ? text.size() : equals;
    Line line;
    line.text = std::move(text);
    line.keyLength = keyLength;
    lines.append(std::move(line));
}

// Decodes the bytes from start up to end, where a newline or the file's end
// stands, as the stream decodes them in its single chunk.
QString DesktopEntryFile::decode(int start, int end) const
{
    const bool newline = end < bytes.size();
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    // The newline ends an unfinished sequence as it does in the stream.
    QString text
        = codec->toUnicode(bytes.constData() + start, end - start + (newline ? 1 : 0), &state);
    text.remove(QLatin1Char('\r'));
    if (newline)
        text.chop(1);
    return text;
}

QString DesktopEntryFile::lineText(const Line &line) const
{
    return line.plain ? decode(line.start, line.end) : line.text;
}

QStringList DesktopEntryFile::keyLines(const QString &firstKey, const QString &secondKey) const
{
    QStringList result;
    if (!opened) {
        std::cout << "Open failed:" << path.toLocal8Bit().constData() << std::endl;
        return result;
    }
    if (firstKey.isEmpty()) {
        if (!lines.isEmpty())
            result.append(lineText(lines.first()));
        return result;
    }
    const QueryKey first(firstKey);
    const QueryKey second(secondKey);
    for (const Line &line : lines) {
        if (line.plain) {
            const char *key = bytes.constData() + line.start;
            if (first.matches(key, line.keyLength) || second.matches(key, line.keyLength))
                result.append(decode(line.start, line.end));
            continue;
        }
        const QStringView key = QStringView(line.text).left(line.keyLength);
        if (key == firstKey || key == secondKey)
            result.append(line.text);
    }
    return result;
}
