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
    if (codec->mibEnum() != utf8Mib) {
        // Line ends are not single bytes in every encoding.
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
    // Bytes after the last newline that decode to nothing still give an
    // empty line when the stream had not read them with that newline.
    QString tail = decode(start, size);
    if (!tail.isEmpty() || lastNewline < 0 || size > (lastNewline / streamChunk + 1) * streamChunk)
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
// stands, as the stream decodes them: in its chunks, where a broken sequence
// split by a chunk end gives other replacement characters than one unsplit.
QString DesktopEntryFile::decode(int start, int end) const
{
    const bool newline = end < bytes.size();
    // The newline ends an unfinished sequence as it does in the stream.
    const int stop = newline ? end + 1 : end;
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    QString text;
    for (int from = start; from < stop;) {
        const int to = qMin(stop, (from / streamChunk + 1) * streamChunk);
        text += codec->toUnicode(bytes.constData() + from, to - from, &state);
        from = to;
    }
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
    for (const Line &line : lines) {
        if (line.plain) {
            const QLatin1String key(bytes.constData() + line.start, line.keyLength);
            if (key == firstKey || key == secondKey)
                result.append(decode(line.start, line.end));
            continue;
        }
        const QStringView key = QStringView(line.text).left(line.keyLength);
        if (key == firstKey || key == secondKey)
            result.append(line.text);
    }
    return result;
}
