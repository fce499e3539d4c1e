#include "desktop_entry_file.h"

#include <QFile>
#include <QTextCodec>
#include <QTextStream>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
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

// What a byte means to the scan of a line's key.
enum ByteKind : uchar { Ordinary, Equals, Newline, Special, Nul };

struct ByteKinds {
    uchar of[256];
    constexpr ByteKinds()
        : of()
    {
        for (int byte = 0x80; byte < 0x100; ++byte)
            of[byte] = Special;
        of[uchar('\r')] = Special;
        of[uchar('=')] = Equals;
        of[uchar('\n')] = Newline;
        of[0] = Nul;
    }
};

constexpr ByteKinds byteKinds;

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

bool FileStamp::operator==(const FileStamp &other) const
{
    return device == other.device && inode == other.inode && size == other.size
        && mode == other.mode && modifiedSec == other.modifiedSec
        && modifiedNsec == other.modifiedNsec && changedSec == other.changedSec
        && changedNsec == other.changedNsec;
}

DesktopEntryFile::DesktopEntryFile(const QString &path)
    : path(path)
{
    open(nullptr);
}

DesktopEntryFile::DesktopEntryFile(
    const QString &path, const std::function<bool(const FileStamp &)> &unchanged)
    : path(path)
{
    open(&unchanged);
}

void DesktopEntryFile::open(const std::function<bool(const FileStamp &)> *unchanged)
{
    // Opened as QFile opens it, but read on the descriptor: the entries are
    // many and small, and QFile asks for their metadata three times.
    const QByteArray name = QFile::encodeName(path);
    if (name.isEmpty() || name.contains('\0'))
        return;
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    openTime = qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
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
    if (known) {
        fileStamp = FileStamp { quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size),
            quint32(info.st_mode), qint64(info.st_mtim.tv_sec), qint64(info.st_mtim.tv_nsec),
            qint64(info.st_ctim.tv_sec), qint64(info.st_ctim.tv_nsec) };
        if (unchanged && (*unchanged)(*fileStamp)) {
            unchangedFile = true;
            ::close(fd);
            return;
        }
    }
    const bool regular = known && S_ISREG(info.st_mode);
    // The raw bytes: a text stream drops CR only after decoding.
    const bool whole
        = readAll(fd, regular ? std::optional<qint64>(qint64(info.st_size)) : std::nullopt);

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
        // The key runs to the first '=' or the line's end; a CR or a byte
        // beyond ASCII before that makes the line one to decode. The bytes
        // end in a NUL, which stops the scan at the end.
        int at = start;
        uchar kind;
        for (;;) {
            while ((kind = byteKinds.of[uchar(data[at])]) == Ordinary)
                ++at;
            if (kind != Nul || at >= size)
                break;
            ++at;
        }
        int end = at;
        if (kind == Nul)
            break;
        if (kind != Newline) {
            const void *found = std::memchr(data + at, '\n', size_t(size - at));
            if (!found)
                break;
            end = int(static_cast<const char *>(found) - data);
        }
        Line line;
        if (kind == Special) {
            line = decodedLine(decode(start, end));
        } else {
            line.start = start;
            line.end = end;
            line.keyLength = at - start;
            line.plain = true;
        }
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

bool DesktopEntryFile::readAll(int fd, std::optional<qint64> size)
{
    // One byte more than the size, so that the end shows in the same read:
    // a regular file's read that gives exactly the size fstat() gave, short
    // of the byte beyond, has met the end (a file grown since would fill
    // that byte too).
    const qint64 expected = std::max<qint64>(size.value_or(0), 0);
    bytes.resize(int(std::min<qint64>(expected, maxBytes - 1)) + 1);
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
        if (size && got == expected && got < bytes.size()) {
            end = true;
            break;
        }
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
    // ASCII without CR decodes to itself; looked for eight bytes at a time.
    const char *data = bytes.constData();
    int i = start;
    constexpr quint64 ones = 0x0101010101010101;
    constexpr quint64 highs = 0x8080808080808080;
    while (end - i >= 8) {
        quint64 word;
        std::memcpy(&word, data + i, 8);
        const quint64 cr = word ^ (ones * '\r');
        if ((word & highs) != 0 || ((cr - ones) & ~cr & highs) != 0)
            break;
        i += 8;
    }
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

// A key asked, with the pairs that ask it.
struct DesktopEntryFile::Queries::Asked {
    QueryKey key;
    std::vector<int> pairs;
};

DesktopEntryFile::Queries::Queries(const QVector<KeyPair> &pairs)
    : pairs(pairs)
{
    // Each key once: a line has one key, so it matches one of them at most.
    // A pair with an empty first key asks for the first line instead.
    asked.reserve(size_t(pairs.size()) * 2);
    const auto ask = [&](const QString &key, int pair) {
        for (Asked &known : asked) {
            if (known.key.key == key) {
                if (known.pairs.back() != pair)
                    known.pairs.push_back(pair);
                return;
            }
        }
        asked.push_back({ QueryKey(key), { pair } });
    };
    for (int i = 0; i < pairs.size(); ++i) {
        if (pairs[i].first.isEmpty())
            continue;
        ask(pairs[i].first, i);
        ask(pairs[i].second, i);
    }
    // Most lines of bytes match no key, and are passed over on their key's
    // length.
    for (int k = 0; k < int(asked.size()); ++k) {
        const QueryKey &key = asked[size_t(k)].key;
        if (!key.ascii)
            continue;
        if (int(byLength.size()) <= key.length)
            byLength.resize(size_t(key.length) + 1);
        byLength[size_t(key.length)].push_back(k);
    }
}

DesktopEntryFile::Queries::~Queries() = default;

QVector<QStringList> DesktopEntryFile::matchingLines(const QVector<KeyPair> &pairs) const
{
    return matchingLines(Queries(pairs));
}

QVector<QStringList> DesktopEntryFile::matchingLines(const Queries &queries) const
{
    const QVector<KeyPair> &pairs = queries.pairs;
    QVector<QStringList> results(pairs.size());
    if (!opened)
        return results;
    const std::vector<Queries::Asked> &asked = queries.asked;
    const std::vector<std::vector<int>> &byLength = queries.byLength;
    const int longest = int(byLength.size());
    const char *data = bytes.constData();
    const auto add = [&](const Queries::Asked &hit, const Line &line) {
        const QString text = lineText(line);
        for (const int pair : hit.pairs)
            results[pair].append(text);
    };
    const auto take = [&](const Line &line) {
        if (line.plain) {
            if (line.keyLength >= longest)
                return;
            for (const int k : byLength[size_t(line.keyLength)]) {
                const QueryKey &key = asked[size_t(k)].key;
                if (std::memcmp(key.bytes.constData(), data + line.start, size_t(key.length))
                    == 0) {
                    add(asked[size_t(k)], line);
                    return;
                }
            }
            return;
        }
        const QStringView key = QStringView(line.text).left(line.keyLength);
        for (const Queries::Asked &known : asked) {
            if (key == known.key.key) {
                add(known, line);
                return;
            }
        }
    };
    if (split) {
        for (const Line &line : lines)
            take(line);
    } else {
        eachLine([&](Line &&line) {
            // Most lines are passed over here, without a call.
            if (line.plain
                && (line.keyLength >= longest || byLength[size_t(line.keyLength)].empty()))
                return true;
            take(line);
            return true;
        });
    }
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
