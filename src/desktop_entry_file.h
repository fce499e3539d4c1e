#ifndef DESKTOP_ENTRY_FILE_H
#define DESKTOP_ENTRY_FILE_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <optional>
#include <vector>

class QTextCodec;

// What fstat() tells of an open file that any change to it changes: which
// file it is, its size and mode, its modification and change times.
struct FileStamp {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    quint32 mode = 0;
    qint64 modifiedSec = 0;
    qint64 modifiedNsec = 0;
    qint64 changedSec = 0;
    qint64 changedNsec = 0;

    bool operator==(const FileStamp &other) const;
};

// One desktop entry, read once, whose key queries are answered from memory
// with the same lines a fresh reading of the file would give. A file that
// could not be opened reports so on standard output at every query, as every
// fresh reading of it would.
class DesktopEntryFile {
public:
    explicit DesktopEntryFile(const QString &path);
    // Opened in the same way; when unchanged(stamp) says that what the file
    // held at an equal stamp is known already, nothing is read (reused()).
    DesktopEntryFile(const QString &path, const std::function<bool(const FileStamp &)> &unchanged);

    bool isOpen() const
    {
        return opened;
    }
    // Opened, and its stamp found unchanged: it holds no lines.
    bool reused() const
    {
        return unchangedFile;
    }
    // The stamp of an open file, none when fstat() failed.
    const std::optional<FileStamp> &stamp() const
    {
        return fileStamp;
    }
    // The real-time clock just before the file was opened, in nanoseconds.
    qint64 openedAt() const
    {
        return openTime;
    }

    // The whole lines whose line key is firstKey or secondKey, in file order;
    // an empty firstKey gives the first line only.
    QStringList keyLines(const QString &firstKey, const QString &secondKey) const;
    // The same lines without the report of a file that could not be opened,
    // for a reader that writes its reports later, in order.
    QStringList matchingLines(const QString &firstKey, const QString &secondKey) const;
    // The lines of several key pairs, each as matchingLines() gives them,
    // found in one walk over the lines.
    struct KeyPair {
        QString first;
        QString second;
    };
    QVector<QStringList> matchingLines(const QVector<KeyPair> &pairs) const;
    // Key pairs made ready once for the walks of many entries; read-only,
    // so any thread may use one. The pairs must outlive it.
    class Queries {
    public:
        explicit Queries(const QVector<KeyPair> &pairs);
        ~Queries();
        Queries(const Queries &) = delete;
        Queries &operator=(const Queries &) = delete;

    private:
        friend class DesktopEntryFile;
        struct Asked;
        const QVector<KeyPair> &pairs;
        std::vector<Asked> asked;
        // The indices into asked of the ASCII keys, by their length.
        std::vector<std::vector<int>> byLength;
    };
    QVector<QStringList> matchingLines(const Queries &queries) const;
    // The first of the lines whose line key is key, read no further than
    // that line; none when no line has it.
    std::optional<QString> firstMatchingLine(const QString &key) const;
    // What a query of a file that could not be opened writes on standard
    // output, without the line end.
    QByteArray unopenedReport() const;

private:
    // A plain line has a key of ASCII bytes without CR, which decodes to
    // itself, so it is matched on its bytes and decoded only when returned.
    struct Line {
        QString text;
        int keyLength;
        int start = 0;
        int end = 0;
        bool plain = false;
    };

    void open(const std::function<bool(const FileStamp &)> *unchanged);
    // Whether the read reached the file's end. size is a regular file's
    // size as fstat() gave it, else none.
    bool readAll(int fd, std::optional<qint64> size);
    // A text stream decodes a file of more than one chunk chunk by chunk; it
    // gives the lines that one decoding of each line gives unless a chunk's
    // end cuts a sequence after its lead byte and continuation bytes and the
    // whole is not a character (the stream replaces the cut part as one), or
    // the file holds a byte-order mark past its start (the stream drops one
    // that begins a chunk).
    bool decodesAlikeInChunks() const;
    // Every line through a text stream, from the start of the file.
    void readDecodedLines(int fd);
    static Line decodedLine(QString text);
    // Calls take(line) for each line of the bytes in order, while it
    // returns true.
    template <typename Take> void eachLine(Take take) const;
    void splitLines() const;
    struct QueryKey;
    bool matches(const Line &line, const QueryKey &query) const;
    QString decode(int start, int end) const;
    QString lineText(const Line &line) const;

    QString path;
    bool opened = false;
    bool unchangedFile = false;
    std::optional<FileStamp> fileStamp;
    qint64 openTime = 0;
    QByteArray bytes;
    QTextCodec *codec = nullptr;
    // Split when first asked, unless read through the stream.
    mutable QVector<Line> lines;
    mutable bool split = true;
};

#endif // DESKTOP_ENTRY_FILE_H
