#include "desktop_entry_file.h"

#include <QFile>
#include <QTextCodec>
#include <QTextStream>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <limits>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The size of the chunks a text stream reads from its device.
constexpr int streamChunk = 16384;
constexpr int utf8Mib = 106;
// What a QByteArray can hold.
constexpr qint64 maxBytes = std::numeric_limits<int>::max() - 64;
constexpr char byteOrderMark[] = "\xEF\xBB\xBF";

// The bytes of a UTF-8 sequence that begins with lead; 0 for a byte that
// begins none (ASCII, a continuation byte, one the decoder refuses at once).
int sequenceLength(uchar lead)
{
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// Whether the length bytes at data are one character as the decoder takes
// it: continuation bytes, the shortest form, no surrogate, at most U+10FFFF.
bool validSequence(const char *data, int available, int length)
{
    if (available < length)
        return false;
    char32_t c = uchar(data[0]) & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        const uchar next = uchar(data[k]);
        if ((next & 0xC0) != 0x80)
            return false;
        c = (c << 6) | (next & 0x3F);
    }
    constexpr char32_t least[] = { 0, 0, 0x80, 0x800, 0x10000 };
    return c >= least[length] && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

}

// A query key, matched against the bytes of a plain key; one beyond ASCII
// matches none.
struct DesktopEntryFile::QueryKey {
    explicit QueryKey(const QString &key)
        : key(key)
        , length(key.size())
    {
        for (const QChar c : key) {
            if (c.unicode() >= 0x80)
                ascii = false;
        }
        if (ascii)
            bytes = key.toLatin1();
    }

    bool matches(const char *keyBytes, int keyLength) const
    {
        return ascii && length == keyLength
            && std::memcmp(bytes.constData(), keyBytes, size_t(length)) == 0;
    }

    const QString &key;
    const int length;
    bool ascii = true;
    QByteArray bytes;
};

DesktopEntryFile::DesktopEntryFile(const QString &path)
    : path(path)
{
    // Opened as QFile opens it, but read on the descriptor: the entries are
    // many and small, and QFile asks for their metadata three times.
    const QByteArray name = QFile::encodeName(path);
    if (name.isEmpty() || name.contains('\0'))
        return;
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info { };
    const bool known = fstat(fd, &info) == 0;
    if (known && S_ISDIR(info.st_mode)) {
        ::close(fd);
        return;
    }
    opened = true;
    const bool regular = known && S_ISREG(info.st_mode);
    // The raw bytes: a text stream drops CR only after decoding.
    const bool whole = readAll(fd, regular ? info.st_size : 0);

    // The codec a text stream picks: a byte-order mark, else the locale's.
    const uchar first = bytes.isEmpty() ? 0x80 : uchar(bytes.at(0));
    if (first == 0x00 || first == 0xEF || first == 0xFE || first == 0xFF)
        codec = QTextCodec::codecForUtfText(bytes, nullptr);
    if (!codec)
        codec = QTextCodec::codecForLocale();
    // Line ends are not single bytes in every encoding. A file of more than
    // one chunk is split here only when the stream's chunks decode it as one
    // decoding does.
    const bool chunked = bytes.size() > streamChunk;
    if (codec->mibEnum() != utf8Mib || (chunked && !(regular && whole && decodesAlikeInChunks()))) {
        readDecodedLines(fd);
        ::close(fd);
        bytes.clear();
        return;
    }
    ::close(fd);
    // Split on bytes when asked: a query for one line may stop at it.
    split = false;
}

template <typename Take> void DesktopEntryFile::eachLine(Take take) const
{
    const char *data = bytes.constData();
    const int size = bytes.size();
    if (size == 0)
        return;
    int start = 0;
    // The stream's decoder drops a byte-order mark only at the file's start.
    if (size >= 3 && std::memcmp(data, byteOrderMark, 3) == 0)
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
        if (!line.plain)
            line = decodedLine(decode(start, end));
        if (!take(std::move(line)))
            return;
        lastNewline = end;
        start = end + 1;
    }

    // Bytes after the last newline that decode to nothing give no line, but
    // a stream whose last line ended in an earlier chunk than the file's last
    // has to read on to find that out, and gives an empty line. A file
    // without a newline gives one line, even an empty one.
    QString tail = start < size ? decode(start, size) : QString();
    const bool readsOn
        = lastNewline >= 0 && qint64(lastNewline / streamChunk + 1) * streamChunk < size;
    if (!tail.isEmpty() || lastNewline < 0 || readsOn)
        take(decodedLine(std::move(tail)));
}

void DesktopEntryFile::splitLines() const
{
    split = true;
    lines.reserve(bytes.size() / 32);
    eachLine([this](Line &&line) {
        lines.append(std::move(line));
        return true;
    });
}

bool DesktopEntryFile::readAll(int fd, qint64 sizeHint)
{
    // One byte more than the size, so that the end shows in the same read.
    bytes.resize(int(std::min<qint64>(std::max<qint64>(sizeHint, 0), maxBytes - 1)) + 1);
    int got = 0;
    bool end = false;
    for (;;) {
        if (got == bytes.size()) {
            if (bytes.size() >= maxBytes)
                break;
            bytes.resize(int(std::min<qint64>(qint64(bytes.size()) * 2, maxBytes)));
        }
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        end = n == 0;
        if (n <= 0)
            break;
        got += int(n);
    }
    bytes.truncate(got);
    return end;
}

bool DesktopEntryFile::decodesAlikeInChunks() const
{
    const char *data = bytes.constData();
    const int size = bytes.size();
    const int from = size >= 3 && std::memcmp(data, byteOrderMark, 3) == 0 ? 3 : 0;
    for (const char *at = data + from;
         (at = static_cast<const char *>(std::memchr(at, '\xEF', size_t(data + size - at))));
         ++at) {
        if (data + size - at >= 3 && std::memcmp(at, byteOrderMark, 3) == 0)
            return false;
    }
    for (int boundary = streamChunk; boundary < size; boundary += streamChunk) {
        // The sequence of the lead byte before the chunk's end, if only
        // continuation bytes follow it there and it needs more.
        int lead = boundary - 1;
        while (lead > boundary - 4 && (uchar(data[lead]) & 0xC0) == 0x80)
            --lead;
        const int length = sequenceLength(uchar(data[lead]));
        if (lead + length > boundary && !validSequence(data + lead, size - lead, length))
            return false;
    }
    return true;
}

void DesktopEntryFile::readDecodedLines(int fd)
{
    QFile file;
    if (lseek(fd, 0, SEEK_SET) != 0
        || !file.open(fd, QIODevice::ReadOnly | QIODevice::Text, QFileDevice::DontCloseHandle))
        return;
    QTextStream stream(&file);
    while (!stream.atEnd())
        lines.append(decodedLine(stream.readLine()));
}

DesktopEntryFile::Line DesktopEntryFile::decodedLine(QString text)
{
    const int equals = text.indexOf(QLatin1Char('='));
    Line line;
    line.keyLength = equals < 0 ? text.size() : equals;
    line.text = std::move(text);
    return line;
}

// Decodes the bytes from start up to end, where a newline or the file's end
// stands, as the stream decodes them.
QString DesktopEntryFile::decode(int start, int end) const
{
    // ASCII without CR decodes to itself.
    const char *data = bytes.constData();
    int i = start;
    while (i < end && uchar(data[i]) < 0x80 && data[i] != '\r')
        ++i;
    if (i == end)
        return QString::fromLatin1(data + start, end - start);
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

QByteArray DesktopEntryFile::unopenedReport() const
{
    return "Open failed:" + path.toLocal8Bit();
}

QStringList DesktopEntryFile::keyLines(const QString &firstKey, const QString &secondKey) const
{
    if (!opened)
        std::cout << unopenedReport().constData() << std::endl;
    return matchingLines(firstKey, secondKey);
}

inline bool DesktopEntryFile::matches(const Line &line, const QueryKey &query) const
{
    if (line.plain)
        return query.matches(bytes.constData() + line.start, line.keyLength);
    return QStringView(line.text).left(line.keyLength) == query.key;
}

QStringList DesktopEntryFile::matchingLines(const QString &firstKey, const QString &secondKey) const
{
    QStringList result;
    if (!opened)
        return result;
    if (firstKey.isEmpty()) {
        if (split) {
            if (!lines.isEmpty())
                result.append(lineText(lines.first()));
        } else {
            eachLine([&](Line &&line) {
                result.append(lineText(line));
                return false;
            });
        }
        return result;
    }
    if (!split)
        splitLines();
    const QueryKey first(firstKey);
    const QueryKey second(secondKey);
    for (const Line &line : lines) {
        if (matches(line, first) || matches(line, second))
            result.append(lineText(line));
    }
    return result;
}

QVector<QStringList> DesktopEntryFile::matchingLines(const QVector<KeyPair> &pairs) const
{
    QVector<QStringList> results(pairs.size());
    if (!opened)
        return results;
    std::vector<QueryKey> keys;
    keys.reserve(size_t(pairs.size()) * 2);
    for (const KeyPair &pair : pairs) {
        keys.emplace_back(pair.first);
        keys.emplace_back(pair.second);
    }
    // The lengths of the keys a line of bytes can match: most lines match
    // none and are passed over on their length.
    quint64 lengths = 0;
    bool longKeys = false;
    for (const QueryKey &key : keys) {
        if (key.ascii && key.length < 64)
            lengths |= quint64(1) << key.length;
        longKeys = longKeys || (key.ascii && key.length >= 64);
    }
    const auto take = [&](const Line &line) {
        if (line.plain && (line.keyLength >= 64 ? !longKeys : !(lengths >> line.keyLength & 1)))
            return;
        std::optional<QString> text;
        for (int i = 0; i < pairs.size(); ++i) {
            if (pairs[i].first.isEmpty())
                continue;
            if (matches(line, keys[size_t(2 * i)]) || matches(line, keys[size_t(2 * i + 1)])) {
                if (!text)
                    text = lineText(line);
                results[i].append(*text);
            }
        }
    };
    if (split) {
        for (const Line &line : lines)
            take(line);
    } else {
        eachLine([&](Line &&line) {
            take(line);
            return true;
        });
    }
    // An empty first key asks for the first line.
    for (int i = 0; i < pairs.size(); ++i) {
        if (pairs[i].first.isEmpty())
            results[i] = matchingLines(QString(), QString());
    }
    return results;
}

std::optional<QString> DesktopEntryFile::firstMatchingLine(const QString &key) const
{
    std::optional<QString> found;
    if (!opened || key.isEmpty())
        return found;
    const QueryKey query(key);
    if (split) {
        for (const Line &line : lines) {
            if (matches(line, query))
                return lineText(line);
        }
        return found;
    }
    eachLine([&](Line &&line) {
        if (!matches(line, query))
            return true;
        found = lineText(line);
        return false;
    });
    return found;
}
