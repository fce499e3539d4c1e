#ifndef DESKTOP_ENTRY_FILE_H
#define DESKTOP_ENTRY_FILE_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

class QTextCodec;

// One desktop entry, read once, whose key queries are answered from memory
// with the same lines a fresh reading of the file would give. A file that
// could not be opened reports so on standard output at every query, as every
// fresh reading of it would.
class DesktopEntryFile {
public:
    explicit DesktopEntryFile(const QString &path);

    bool isOpen() const
    {
        return opened;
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

    // Whether the read reached the file's end.
    bool readAll(int fd, qint64 sizeHint);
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
    QByteArray bytes;
    QTextCodec *codec = nullptr;
    // Split when first asked, unless read through the stream.
    mutable QVector<Line> lines;
    mutable bool split = true;
};

#endif // DESKTOP_ENTRY_FILE_H
