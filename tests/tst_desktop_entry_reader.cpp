/*
 * Compares the lines the desktop-entry reader returns for a key pair with written-out expectations
 * and with what QTextStream makes of the same bytes. Small literal files go straight to
 * readKeyLines(); files built around the 16384-byte chunk go to differences(), which takes
 * streamLines() and keyed() as its yardstick. filler(), placed() and mixture() build those files
 * byte by byte, so a row tests its case only while its offset arithmetic is exact. Stdout is
 * captured around the readings, since a readable file must print nothing and one that cannot be
 * opened must print one report.
 */
#include "desktop_entry.h"
#include "desktop_entry_file.h"
#include "mainwindow.h"
#include "testutil.h"

#include <QtTest>

#include <random>

namespace {

// The size of the chunks a text stream reads from its file.
constexpr int chunk = 16384;

// Every line of a file as a text stream reads it, as the reader was first
// written: QFile in text mode, QTextStream::readLine() until atEnd().
QStringList streamLines(const QString &path)
{
    QStringList lines;
    QFile file(path);
    // Text mode drops each CR, not only one before an LF, and QTextStream does so after decoding.
    // A file that does not open gives the same empty list as an empty file.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return lines;
    QTextStream stream(&file);
    while (!stream.atEnd())
        lines << stream.readLine();
    return lines;
}

// The lines the reader returns for a key pair, taken from all lines.
QStringList keyed(const QStringList &lines, const QString &firstKey, const QString &secondKey)
{
    // An empty first key asks for the first line whatever the second key is; mid() on an empty
    // list gives an empty list.
    if (firstKey.isEmpty())
        return lines.mid(0, 1);
    QStringList result;
    for (const QString &line : lines) {
        // A line without '=' is its own key, and an empty line or one that starts with '=' has the
        // empty key.
        const QString key = line.section(QLatin1Char('='), 0, 0);
        // One test for both keys adds a line once even when the keys are equal, and keeps the
        // lines in file order rather than grouped by key.
        if (key == firstKey || key == secondKey)
            result << line;
    }
    return result;
}

// Where the reader and the text stream part for one file: the key pairs the
// panel asks, first-line mode, an empty key and every key of the file's own
// lines, so that every line is compared. Empty when they agree.
QString differences(const QString &path)
{
    const QStringList lines = streamLines(path);
    // { "", "" } asks for the first line, while { "Name", "" } has an empty second key and so also
    // takes empty lines and lines that start with '='.
    QList<QPair<QString, QString>> pairs { { "Name", "Name" }, { "Name", "Name[zh_CN]" },
        { "Comment", "Comment[zh_CN]" }, { "Icon", "Icon" }, { "Exec", "Exec" },
        { "NoDisplay", "NoDisplay" }, { "OnlyShowIn", "OnlyShowIn" }, { "", "" }, { "Name", "" } };
    QSet<QString> keys;
    for (const QString &line : lines) {
        const QString key = line.section(QLatin1Char('='), 0, 0);
        // The empty key is left out because as a first key it would switch to first-line mode; the
        // pair { "Name", "" } above compares those lines instead.
        if (!key.isEmpty() && !keys.contains(key)) {
            keys.insert(key);
            pairs.append({ key, key });
        }
    }
    // All pairs in one walk, as the all-applications pass asks.
    QVector<DesktopEntryFile::KeyPair> asked;
    for (const auto &pair : pairs)
        asked.append({ pair.first, pair.second });
    const QVector<QStringList> atOnce = DesktopEntryFile(path).matchingLines(asked);
    for (int i = 0; i < pairs.size(); ++i) {
        // value() gives an empty list past the end, so an answer vector that is too short is
        // compared like any other and not read out of range.
        if (atOnce.value(i) != keyed(lines, pairs[i].first, pairs[i].second))
            return QStringLiteral("%1, keys \"%2\" and \"%3\" asked together: %4 lines, the "
                                  "stream's %5")
                .arg(path, pairs[i].first, pairs[i].second)
                .arg(atOnce.value(i).size())
                .arg(keyed(lines, pairs[i].first, pairs[i].second).size());
    }
    // The same pairs again, one call each, so that the single-pair path is compared with the
    // stream independently of the joint walk.
    for (const auto &pair : pairs) {
        QStringList expected = keyed(lines, pair.first, pair.second);
        QStringList got = MainWindow::readKeyLines(path, pair.first, pair.second);
        // A query for the first line of a key reads no further than that.
        if (got == expected && !pair.first.isEmpty() && pair.first == pair.second) {
            // Reached only when the full lists agree, so a mismatch found above is kept for the
            // report. From here both lists hold at most one line, and an optional without a value
            // becomes an empty list, which stays distinct from a matched empty line.
            const std::optional<QString> first
                = DesktopEntryFile(path).firstMatchingLine(pair.first);
            got = first ? QStringList { *first } : QStringList();
            expected = expected.mid(0, 1);
        }
        if (got != expected) {
            int i = 0;
            // Stops at the first index where the lists differ. If one list is a prefix of the
            // other, that index is the shorter one's size, and shown() then says "nothing" for it.
            while (i < got.size() && i < expected.size() && got.at(i) == expected.at(i))
                ++i;
            const auto shown = [&](const QStringList &list) {
                // Percent-encoding makes control characters and bytes beyond ASCII visible in the
                // message and leaves plain ASCII for fromLatin1(); blanks, '=' and brackets stay
                // readable. Only 60 characters are shown, hence the full length beside them.
                return i < list.size()
                    ? "\"" + list.at(i).left(60).toUtf8().toPercentEncoding(" =[]") + "\" ("
                        + QByteArray::number(list.at(i).size()) + " characters)"
                    : QByteArray("nothing");
            };
            return QStringLiteral("%1, keys \"%2\" and \"%3\": line %4 is %5, the stream's %6 "
                                  "(%7 lines against %8)")
                .arg(path, pair.first, pair.second)
                .arg(i)
                .arg(QString::fromLatin1(shown(got)), QString::fromLatin1(shown(expected)))
                .arg(got.size())
                .arg(expected.size());
        }
    }
    return QString();
}

// Lines of filler, size bytes in all, the last one ended by a newline, so
// that what follows starts at a known offset.
QByteArray filler(int size)
{
    // Each filler line has a numbered key of its own, so differences() asks for each of them
    // separately. A full line is its key, '=', 70 bytes of value and a newline: filler(100) makes
    // one of 84 bytes, then one of 16 with two bytes of value.
    QByteArray bytes;
    int n = 0;
    while (bytes.size() < size) {
        QByteArray line = "Keywords[x" + QByteArray::number(n++) + "]=";
        const int room = size - bytes.size();
        // When the room left cannot hold even the key, '=' and a newline, a line of 'k' without
        // '=' closes the gap: filler(5) is "kkkk\n" and filler(1) just a newline. Room is at least
        // 1 inside the loop, so the count of 'k' is never negative.
        if (room < line.size() + 1) {
            bytes += QByteArray(room - 1, 'k') + '\n';
            break;
        }
        // The value is cut so that its newline still fits; a line may therefore end exactly at the
        // wanted size, which ends the loop.
        line += QByteArray(std::min(room - line.size() - 1, 70), 'v');
        bytes += line + '\n';
    }
    return bytes;
}

// Bytes that put `middle` at offset `at`, between filler and an entry's lines.
QByteArray placed(int at, const QByteArray &middle, const QByteArray &after = "\nName=a\nIcon=b\n")
{
    // The default tail starts with a newline, which ends the line that the middle leaves open. A
    // row passes an empty tail when the middle itself must end the file.
    return filler(at) + middle + after;
}

// A file of pieces that a long entry may hold, in a fixed pseudo-random order.
QByteArray mixture(unsigned seed, int size)
{
    // Pieces that hold a NUL need their length spelled out, since a QByteArray made from a bare
    // literal stops at the first NUL. Several pieces have no newline, so neighbours join into
    // longer lines with NULs, CRs and multi-byte characters at changing places.
    static const QByteArray pieces[] = { "Name=plain\n", "Name[zh_CN]=\xE7\x81\xAB\xE7\x8B\x90\n",
        "Comment=caf\xC3\xA9\r\n", "\r", "\n", "Icon=x\n", QByteArray("Exec=a\0b\n", 9),
        QByteArray("Na\0me=c\n", 8), "\xF0\x9F\x98\x80", "\xE2\x82\xAC", "=\n",
        "Keywords=" + QByteArray(300, 'k') + "\n", "NoDisplay\n", "[Desktop Action x]\n" };
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pick(0, int(std::size(pieces)) - 1);
    QByteArray bytes;
    // Pieces are appended whole, so the result may be longer than the size asked for, by up to 309
    // bytes when the 310-byte one comes last.
    while (bytes.size() < size)
        bytes += pieces[pick(random)];
    return bytes;
}

}

// Qt Test runs the private slots in the order declared here, and takes a slot whose name ends in
// _data as the row table of the slot named before that ending.
class TestDesktopEntryReader : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void readKeyLines_data();
    void readKeyLines();
    void lineValue_data();
    void lineValue();
    void unreadableFile_data();
    void unreadableFile();
    void sameLinesAsTextStream_data();
    void sameLinesAsTextStream();
    void fixtureSameLinesAsTextStream();
};

void TestDesktopEntryReader::initTestCase()
{
    // The tests write to and create folders below the system's application paths, so they must not
    // run outside the sandbox. A failure here keeps Qt Test from running the other slots.
    QVERIFY(TestUtil::inSandbox());
}

void TestDesktopEntryReader::readKeyLines_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("firstKey");
    QTest::addColumn<QString>("secondKey");
    QTest::addColumn<QStringList>("expected");

    const QByteArray entry = "[Desktop Entry]\nName=Foo\nName[zh_CN]=Bar\nExec=foo %U\n"
                             "[Desktop Action new]\nName=New Window\nExec=foo --new\n";
    // The second key is set but must have no effect once the first one is empty.
    QTest::newRow("first-line mode")
        << entry << QString() << QString("Name") << QStringList { "[Desktop Entry]" };
    // An empty first line is a list of one empty string, which the next row, an empty file, must
    // not give.
    QTest::newRow("first-line mode, empty first line")
        << QByteArray("\nName=Foo\n") << QString() << QString() << QStringList { "" };
    QTest::newRow("empty file") << QByteArray() << QString() << QString() << QStringList();
    QTest::newRow("empty file, keyed")
        << QByteArray() << QString("Name") << QString("Name") << QStringList();
    // The search does not stop at a group header: lines of later groups are returned too, in file
    // order.
    QTest::newRow("key in two groups") << entry << QString("Name") << QString("Name")
                                       << QStringList { "Name=Foo", "Name=New Window" };
    QTest::newRow("localised key as second key")
        << entry << QString("Name") << QString("Name[zh_CN]")
        << QStringList { "Name=Foo", "Name[zh_CN]=Bar", "Name=New Window" };
    QTest::newRow("localised key is a key of its own")
        << QByteArray("Name[zh_CN]=Bar\n") << QString("Name") << QString("Name") << QStringList();
    // Keys are compared exactly, without trimming or case folding, so three of the four lines are
    // not "Name".
    QTest::newRow("case and blanks count")
        << QByteArray("name=a\nName =b\n Name=c\nName=d\n") << QString("Name") << QString("Name")
        << QStringList { "Name=d" };
    QTest::newRow("bare key without =")
        << QByteArray("NoDisplay\nNoDisplay=true\n") << QString("NoDisplay") << QString("NoDisplay")
        << QStringList { "NoDisplay", "NoDisplay=true" };
    QTest::newRow("whole line with a second =")
        << QByteArray("Exec=env A=1 app\n") << QString("Exec") << QString("Exec")
        << QStringList { "Exec=env A=1 app" };
    QTest::newRow("same key twice returns each line once")
        << QByteArray("Icon=a\nIcon=b\n") << QString("Icon") << QString("Icon")
        << QStringList { "Icon=a", "Icon=b" };
    QTest::newRow("CRLF line ends") << QByteArray("Name=Foo\r\nIcon=foo\r\n") << QString("Icon")
                                    << QString("Icon") << QStringList { "Icon=foo" };
    QTest::newRow("no final newline") << QByteArray("Name=Foo\nIcon=foo") << QString("Icon")
                                      << QString("Icon") << QStringList { "Icon=foo" };
    QTest::newRow("UTF-8 byte-order mark")
        << QByteArray("\xEF\xBB\xBFName=Foo\n") << QString("Name") << QString("Name")
        << QStringList { "Name=Foo" };
    // The length is given because the UTF-16 bytes hold NULs. The low byte comes first: 34 6C is
    // U+6C34.
    QTest::newRow("UTF-16 byte-order mark")
        << QByteArray("\xFF\xFEN\0a\0m\0e\0=\0\x34\x6C\n\0", 16) << QString("Name")
        << QString("Name") << QStringList { QStringLiteral("Name=") + QChar(0x6C34) };
    QTest::newRow("UTF-8 text") << QByteArray("Name[zh_CN]=火狐\n") << QString("Name")
                                << QString("Name[zh_CN]")
                                << QStringList { QString::fromUtf8("Name[zh_CN]=火狐") };
    QTest::newRow("CRLF, first-line mode") << QByteArray("Name=Foo\r\nIcon=foo\r\n") << QString()
                                           << QString() << QStringList { "Name=Foo" };
    QTest::newRow("lone CR inside key and value")
        << QByteArray("Na\rme=Foo\nIcon=a\rb\n") << QString("Name") << QString("Icon")
        << QStringList { "Name=Foo", "Icon=ab" };
    QTest::newRow("lone CR is no line end")
        << QByteArray("Name=Foo\rIcon=foo\n") << QString("Name") << QString("Icon")
        << QStringList { "Name=FooIcon=foo" };
    // One byte is there to read, so the stream gives one line, empty once the CR is dropped. An
    // empty file gives none.
    QTest::newRow("CR only file") << QByteArray("\r") << QString() << QString()
                                  << QStringList { "" };
    QTest::newRow("no final newline, first-line mode")
        << QByteArray("Name=Foo") << QString() << QString() << QStringList { "Name=Foo" };
    QTest::newRow("byte-order mark only")
        << QByteArray("\xEF\xBB\xBF") << QString() << QString() << QStringList { "" };
    QTest::newRow("byte-order mark, first-line mode")
        << QByteArray("\xEF\xBB\xBF[Desktop Entry]\n") << QString() << QString()
        << QStringList { "[Desktop Entry]" };
    // Only a mark at the start of the text is dropped. Here U+FEFF remains part of the key, so the
    // line is found only through the second key, which carries it too.
    QTest::newRow("byte-order mark on a later line is kept")
        << QByteArray("Name=a\n\xEF\xBB\xBFName=b\n") << QString("Name")
        << QString(QChar(0xFEFF)) + "Name"
        << QStringList { "Name=a", QString(QChar(0xFEFF)) + "Name=b" };
    // The literal is split after \xFF because a hex escape takes in all hex digits that follow,
    // and 'b' is one.
    QTest::newRow("invalid UTF-8 in a value")
        << QByteArray("Name=a\xFF"
                      "b\nIcon=c\n")
        << QString("Name") << QString("Name")
        << QStringList { QString("Name=a") + QChar(0xFFFD) + "b" };
    QTest::newRow("invalid UTF-8 in a key")
        << QByteArray("Na\xFFme=a\nName=b\n") << QString("Name")
        << QString("Na") + QChar(0xFFFD) + "me"
        << QStringList { QString("Na") + QChar(0xFFFD) + "me=a", "Name=b" };
    // Inside one buffer each byte of the broken sequence becomes a replacement character of its
    // own: E6 and 88 give two.
    QTest::newRow("truncated sequence before line end")
        << QByteArray("Name=a\xE6\x88\nIcon=x\n") << QString("Name") << QString("Icon")
        << QStringList { QString("Name=a") + QString(2, QChar(0xFFFD)), "Icon=x" };
    // Without the CR, E6 88 88 would be one valid character, U+6208. Three replacement characters
    // are expected, so a reader must not take the CR out before it decodes.
    QTest::newRow("truncated sequence before CR")
        << QByteArray("Name=a\xE6\x88\r\x88\n") << QString("Name") << QString("Name")
        << QStringList { QString("Name=a") + QString(3, QChar(0xFFFD)) };
    // At the end of the file the unfinished sequence gives no character at all, where a following
    // newline would have turned it into replacement characters.
    QTest::newRow("truncated sequence at end of file")
        << QByteArray("Icon=x\nName=a\xE6\x88") << QString("Name") << QString("Icon")
        << QStringList { "Icon=x", "Name=a" };
    QTest::newRow("incomplete sequence only")
        << QByteArray("\xE6") << QString() << QString() << QStringList { "" };
    QTest::newRow("Latin-1 bytes")
        << QByteArray("Name=Caf\xE9\n") << QString("Name") << QString("Name")
        << QStringList { QString("Name=Caf") + QChar(0xFFFD) };
    QTest::newRow("embedded NUL in a value")
        << QByteArray("Name=a\0b\nIcon=c\n", 16) << QString("Name") << QString("Name")
        << QStringList { QString("Name=a") + QChar(0) + "b" };
    QTest::newRow("embedded NUL in a key")
        << QByteArray("Na\0me=a\nName=b\n", 15) << QString("Name") << QString("Name")
        << QStringList { "Name=b" };
    QTest::newRow("empty line key matches an empty second key") << QByteArray(
        "=a\n\nName=b\n") << QString("Name") << QString() << QStringList { "=a", "", "Name=b" };
    QTest::newRow("tab before =") << QByteArray("Name\t=a\nName=b\n") << QString("Name")
                                  << QString("Name") << QStringList { "Name=b" };
    QTest::newRow("only a newline")
        << QByteArray("\n") << QString("Name") << QString() << QStringList { "" };
    // The empty second key would match an empty last line, so the empty list shows that the CR
    // after the newline makes no line of its own. The next row expects the opposite.
    QTest::newRow("CR after the last newline")
        << QByteArray("x\n\r") << QString("Name") << QString() << QStringList();
    // 16383 bytes and the newline fill the first buffer of 16384. The CR is left for a second
    // read, so the stream is not yet at its end and yields one more line, which is empty.
    QTest::newRow("CR after the last newline, past a buffer")
        << QByteArray(16383, 'x') + "\n\r" << QString("Name") << QString() << QStringList { "" };
    QTest::newRow("line longer than any buffer")
        << "Icon=a\nName=" + QByteArray(100000, 'x') + "\nName=b" << QString("Name")
        << QString("Name") << QStringList { "Name=" + QString(100000, 'x'), "Name=b" };
    // "Name=" and 16378 bytes take 16383, so the first byte of the three-byte character is the
    // last of the buffer and the other two open the next.
    QTest::newRow("character split by a buffer end")
        << "Name=" + QByteArray(16378, 'x') + "火\n"
        << QString("Name") << QString("Name")
        << QStringList { "Name=" + QString(16378, 'x') + QString::fromUtf8("火") };
    // The four bytes take offsets 16380 to 16383. F0 and the first ED are replaced one by one; ED
    // 98 could still become a character, so it is held over the buffer's end and replaced as one,
    // which makes three and not four.
    QTest::newRow("broken sequence split by a buffer end")
        << "Name=" + QByteArray(16375, 'x') + "\xF0\xED\xED\x98\n"
        << QString("Name") << QString("Name")
        << QStringList { "Name=" + QString(16375, 'x') + QString(3, QChar(0xFFFD)) };
    // The mark starts at offset 16382, so two of its bytes end the buffer and the third opens the
    // next. It is dropped here, though text comes before it, unlike the mark on a later line
    // above.
    QTest::newRow("byte-order mark split by a buffer end")
        << QByteArray(16382, 'x') + "\xEF\xBB\xBFy\n"
        << QString() << QString() << QStringList { QString(16382, 'x') + "y" };
    QTest::newRow("UTF-16 big-endian byte-order mark")
        << QByteArray("\xFE\xFF\0N\0a\0m\0e\0=\0x\0\n\0I\0=\0y", 20) << QString("Name")
        << QString("Name") << QStringList { "Name=x" };
}

void TestDesktopEntryReader::readKeyLines()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, firstKey);
    QFETCH(QString, secondKey);
    QFETCH(QStringList, expected);

    const QString path = TestUtil::applicationsDir + "/reader.desktop";
    TestUtil::writeFile(path, content);
    // Capturing has to start before the first reading, so that the last check covers the output of
    // both calls.
    TestUtil::StdoutCapture out;
    QCOMPARE(MainWindow::readKeyLines(path, firstKey, secondKey), expected);
    // firstMatchingLine() takes a single key, so only rows that ask for the same key twice can be
    // checked against it.
    if (!firstKey.isEmpty() && firstKey == secondKey) {
        const std::optional<QString> first = DesktopEntryFile(path).firstMatchingLine(firstKey);
        // Presence is checked apart from the text, because value_or() makes a missing line look
        // like a matched empty one.
        QCOMPARE(first.has_value(), !expected.isEmpty());
        QCOMPARE(first.value_or(QString()), expected.value(0));
    }
    QCOMPARE(out.text(), QString());
}

void TestDesktopEntryReader::lineValue_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    QTest::newRow("plain") << "Exec=foo %U"
                           << "Exec"
                           << "foo %U";
    // The value is what lies between the first and the second '=', here "env A", although
    // readKeyLines() returns such a line whole.
    QTest::newRow("value cut at second =") << "Exec=env A=1 app"
                                           << "Exec"
                                           << "env A";
    // Without '=' the whole line is the key and the value is empty, so the value alone does not
    // tell this row from "Icon=".
    QTest::newRow("bare key") << "NoDisplay"
                              << "NoDisplay"
                              << "";
    QTest::newRow("empty value") << "Icon="
                                 << "Icon"
                                 << "";
    QTest::newRow("blanks kept") << "Name = Foo"
                                 << "Name "
                                 << " Foo";
}

void TestDesktopEntryReader::lineValue()
{
    QFETCH(QString, line);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QCOMPARE(DesktopEntry::lineKey(line), key);
    QCOMPARE(DesktopEntry::lineValue(line), value);
}

void TestDesktopEntryReader::unreadableFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("missing") << "/usr/share/applications/missing.desktop";
    // A folder must be reported like a missing file, not read as an empty entry.
    QTest::newRow("directory") << "/usr/share/applications/kde4";
    QTest::newRow("path with blank") << "/usr/share/applications/no such.desktop";
}

void TestDesktopEntryReader::unreadableFile()
{
    QFETCH(QString, path);
    // Makes the folder that the "directory" row names; mkpath() also succeeds when it exists
    // already, so running it for each row does no harm.
    QDir().mkpath("/usr/share/applications/kde4");
    TestUtil::StdoutCapture out;
    QCOMPARE(MainWindow::readKeyLines(path, "Name", "Name"), QStringList());
    // The report holds the path as given, blanks included, with no space after the colon and one
    // newline at the end.
    QCOMPARE(out.text(), "Open failed:" + path + "\n");
}

// Files of more than one stream chunk, split on their bytes where the chunks
// decode them alike, and read through the stream where they do not: the same
// lines either way.
void TestDesktopEntryReader::sameLinesAsTextStream_data()
{
    QTest::addColumn<QByteArray>("content");

    const QByteArray bom = "\xEF\xBB\xBF";
    const QByteArray fire = "\xE7\x81\xAB";
    const QByteArray grin = "\xF0\x9F\x98\x80";
    QTest::newRow("plain lines over four chunks") << placed(3 * chunk + 100, "Name=z");
    // The final newline is the chunk's last byte, so no empty line may follow it.
    QTest::newRow("exactly one chunk") << filler(chunk);
    QTest::newRow("exactly two chunks") << filler(2 * chunk);
    QTest::newRow("one byte past a chunk") << filler(chunk) + "N";
    // The filler is one chunk before the replacement and grows by a byte for each line, so the
    // file passes the chunk's end.
    QTest::newRow("CRLF line ends over chunks")
        << filler(chunk).replace("\n", "\r\n") + "Name=a\r\nIcon=b\r\n";
    // Offset chunk - 1 is the last byte of the first chunk: the CR falls there and the LF opens
    // the second.
    QTest::newRow("CR and LF split by a chunk end") << placed(chunk - 1, "\r\nName=x");
    QTest::newRow("CR inside a key at a chunk end") << placed(chunk - 2, "N\rame=x");
    QTest::newRow("byte-order mark at 0") << bom + placed(2 * chunk, "Name=y");
    // The first mark takes three bytes, so filler of chunk - 3 puts the second one exactly at
    // offset chunk.
    QTest::newRow("byte-order mark at 0 and at a chunk's start")
        << bom + placed(chunk - 3, bom + "Name=y");
    QTest::newRow("byte-order mark at a chunk's start") << placed(chunk, bom + "Name=y");
    QTest::newRow("byte-order mark split by a chunk end") << placed(chunk - 1, bom + "Name=y");
    QTest::newRow("byte-order mark inside a later chunk") << placed(chunk + 10, bom + "Name=y");
    QTest::newRow("byte-order mark after text in a later chunk")
        << placed(chunk, "Name=" + fire + bom);
    // A broken sequence decodes to no character: the stream may still take
    // the mark for the file's first (it does where the bytes after the break
    // fill its decoder's blocks of 16 to the chunk's end).
    QTest::newRow("byte-order mark at a chunk's start after a broken sequence of its lead")
        << placed(chunk - 22,
               "Name=\xEF"
               "abcdefghijklmnop"
                   + bom);
    // Six bytes up to the broken lead and four letters fill the chunk's last ten, so the mark
    // again starts at offset chunk, but with too few bytes after the break to fill a block of 16.
    QTest::newRow("byte-order mark at a chunk's start after a broken sequence and text")
        << placed(chunk - 10,
               "Name=\xEF"
               "abcd"
                   + bom);
    // EF BC 81 is a valid character, U+FF01, with the mark's lead byte. Here text was decoded
    // before the mark, unlike after a broken sequence.
    QTest::newRow("byte-order mark at a chunk's start after a character of its lead")
        << placed(chunk - 8, "Name=\xEF\xBC\x81" + bom);
    QTest::newRow("byte-order mark at a chunk's start after text")
        << placed(chunk - 8, "Name=" + fire + bom);
    // "Name=" takes five bytes, so starting at chunk - 5 - cut leaves exactly cut bytes of the
    // character before the chunk's end. With cut = 1 the filler is 16378 bytes and the character
    // starts at 16383.
    for (int cut = 1; cut < 3; ++cut)
        QTest::addRow("3-byte character split %d|%d by a chunk end", cut, 3 - cut)
            << placed(chunk - 5 - cut, "Name=" + fire);
    for (int cut = 1; cut < 4; ++cut)
        QTest::addRow("4-byte character split %d|%d by a chunk end", cut, 4 - cut)
            << placed(chunk - 5 - cut, "Name=" + grin);
    QTest::newRow("character in a key split by a chunk end")
        << placed(chunk - 2, "N" + fire + "me=x");
    QTest::newRow("invalid byte as a chunk's last") << placed(chunk - 6, "Name=\xFF");
    QTest::newRow("invalid byte as a chunk's first") << placed(chunk - 5, "Name=\xFF");
    // The two bytes of the sequence stand at chunk - 3 and chunk - 2, and the newline is the
    // chunk's last byte, so the break shows within one chunk. The next row moves all this by one
    // byte, which leaves the newline to the next chunk.
    QTest::newRow("truncated sequence at a chunk end") << placed(chunk - 8, "Name=\xE7\x81");
    QTest::newRow("truncated sequence then a newline at a chunk's start")
        << placed(chunk - 7, "Name=\xE7\x81");
    QTest::newRow("continuation bytes at a chunk's start") << placed(chunk, "\x81\xABName=x");
    QTest::newRow("invalid byte far from a chunk end") << placed(chunk + 4000, "Name=\xC3(");
    // A sequence that a chunk's end cuts after a lead byte and continuation
    // bytes is held over to the next chunk and replaced as one there.
    const QList<QPair<const char *, QByteArray>> broken { { "surrogate", "\xED\xA0\x80" },
        { "overlong 2-byte", "\xC0\x80" }, { "overlong 3-byte", "\xE0\x9F\xBF" },
        { "overlong 4-byte", "\xF0\x8F\xBF\xBF" }, { "beyond U+10FFFF", "\xF4\x90\x80\x80" },
        { "lead byte 0xF5", "\xF5\x80\x80\x80" }, { "3-byte cut short", "\xE7\x81=" },
        { "4-byte cut short", "\xF0\x9F\x98x" } };
    // Each sequence is cut at every inner position, from one byte before the chunk's end up to all
    // but one.
    for (const auto &sequence : broken) {
        for (int cut = 1; cut < sequence.second.size(); ++cut)
            QTest::addRow("%s split %d|%d by a chunk end", sequence.first, cut,
                int(sequence.second.size()) - cut)
                << placed(chunk - 5 - cut, "Name=" + sequence.second);
    }
    // U+FFFE, U+FDD0, U+FFFF and U+FFFD in these rows all have the lead byte EF, as the byte-order
    // mark does, so looking at the lead alone cannot tell them from it.
    QTest::newRow("noncharacter U+FFFE") << placed(chunk + 10, "Name=\xEF\xBF\xBE");
    QTest::newRow("noncharacter U+FDD0") << placed(chunk + 10, "Name=\xEF\xB7\x90");
    QTest::newRow("noncharacter at a chunk's start") << placed(chunk, "\xEF\xBF\xBF=x");
    QTest::newRow("replacement character itself") << placed(chunk - 1, "\xEF\xBF\xBDName=x");
    // The empty tail makes the sequence the last bytes of the file; the default one would complete
    // the line with a newline.
    QTest::newRow("truncated sequence at the file's end") << placed(chunk, "Name=\xE7\x81", "");
    QTest::newRow("NULs in keys and values")
        << placed(chunk - 3, QByteArray("N\0ame=\0\nName=a\0b\nIcon\0=c", 25));
    QTest::newRow("NUL as a chunk's last byte") << placed(chunk - 1, QByteArray("\0Name=x", 7));
    QTest::newRow("line longer than three chunks")
        << "Icon=a\nName=" + QByteArray(3 * chunk + 5, 'x') + "\nName=b\n";
    // 16385 characters of three bytes follow the five of "Name=". The first three chunk ends then
    // fall two, none and one byte into a character, so one line meets each way of cutting it.
    QTest::newRow("long line of characters over chunks")
        << "Name=" + fire.repeated(3 * chunk / 3 + 1) + "\nIcon=" + grin.repeated(5000) + "\n";
    // The '=' comes 50 bytes into the second chunk, so the key cannot be compared from one chunk
    // alone.
    QTest::newRow("long key over a chunk end") << QByteArray(chunk + 50, 'K') + "=v\nName=a\n";
    QTest::newRow("long line without a newline at the end")
        << "Name=a\nIcon=" + QByteArray(2 * chunk, 'i');
    QTest::newRow("no newline at all") << QByteArray(2 * chunk + 1, 'x');
    QTest::newRow("only CRs over two chunks") << QByteArray(chunk + 3, '\r');
    QTest::newRow("last newline ends a chunk, CR in the next")
        << filler(chunk - 20) + "Name=" + QByteArray(14, 'a') + "\n\r";
    // After the newline that ends the first chunk, a whole chunk holds only CRs, and two more open
    // a third. A chunk that decodes to no text is thus not yet the end of the file.
    QTest::newRow("last newline ends a chunk, CRs in two more")
        << filler(chunk) + QByteArray(chunk + 2, '\r');
    // The newline stands at chunk - 3, with two of the CRs in its chunk and two in the next.
    QTest::newRow("last newline before a chunk's end, CRs after it")
        << filler(chunk - 2) + "\r\r\r\r";
    QTest::newRow("last newline ends a chunk, text in the next") << filler(chunk) + "Name=t";
    QTest::newRow("last newline ends a chunk, truncated sequence in the next")
        << filler(chunk) + "\xE7\x81";
    QTest::newRow("last newline ends a chunk, byte-order mark in the next") << filler(chunk) + bom;
    // "N" is the first chunk's last byte, and the newline and the CR are the first two of the
    // second.
    QTest::newRow("last newline is a chunk's first byte, CR after it")
        << filler(chunk - 1) + "N\n\r";
    QTest::newRow("empty lines around a chunk end") << placed(chunk - 2, "\n\n\n\n");
    // "Name=a" ends the first chunk and the CR opens the next; dropping it must join both parts
    // into one line, "Name=aIcon=b".
    QTest::newRow("lone CR at a chunk end keeps the line whole")
        << placed(chunk - 6, "Name=a\rIcon=b");
    // Short entries, split on their bytes: what ends a key and what makes
    // a line one to decode.
    QTest::newRow("short: CR inside a key") << QByteArray("Na\rme=x\nName=y\nN\r=z\n");
    QTest::newRow("short: characters in keys")
        << "N" + fire + "me=x\nName=y\nName[" + grin + "]=z\nName\xFF=w\n";
    QTest::newRow("short: '=' first, empty lines, '=' last") << QByteArray("=v\n\n\nName=a\n=");
    // The length of 27 keeps the NULs in; the last line starts with one and has neither '=' nor a
    // newline.
    QTest::newRow("short: NULs in a key, a value and the last line")
        << QByteArray("Na\0me=x\nIcon=\0\nName=a\n\0Name", 27);
    QTest::newRow("short: last line a key without '='") << QByteArray("Name=a\nIcon");
    QTest::newRow("short: CR after the '=' only") << QByteArray("Name=a\r\nIcon=b\r\n\r");
    // The keys are 1 to 6, 11, 12, 14 and 15 bytes long. Up to "Name[zh_CN]x" each begins with the
    // one before it, so a comparison that ignores the length would return lines of the wrong key.
    QTest::newRow("short: keys of every length up to 16")
        << QByteArray("N=1\nNa=2\nNam=3\nName=4\nName[=5\nName[z=6\nName[zh_CN]=7\n"
                      "Name[zh_CN]x=8\nComment[zh_CN]=9\nComment[zh_CN]]=10\n");
    QByteArray utf16 = "\xFF\xFE";
    // Writes each code unit low byte first, as the mark FF FE announces. The text of 14 units,
    // 1500 times over, makes 42002 bytes with the mark, so it passes two chunk ends.
    for (const QChar c : QString("Name=x\nIcon=" + QString(QChar(0x6C34)) + "\n").repeated(1500))
        utf16 += QByteArray(1, char(c.unicode() & 0xFF)) + char(c.unicode() >> 8);
    QTest::newRow("UTF-16 byte-order mark, long") << utf16;
    // The size goes through one to four chunks by seed % 4, plus 77 bytes so that it is no
    // multiple of a chunk: at least 16461 bytes for seed 4 and 65613 for seed 3.
    for (unsigned seed = 1; seed <= 12; ++seed)
        QTest::addRow("mixed pieces %u", seed) << mixture(seed, chunk * int(1 + seed % 4) + 77);
    QTest::newRow("mixed pieces with an invalid byte at the end")
        << mixture(99, 3 * chunk) + "\xFF";
}

void TestDesktopEntryReader::sameLinesAsTextStream()
{
    QFETCH(QByteArray, content);
    const QString path = TestUtil::applicationsDir + "/long.desktop";
    TestUtil::writeFile(path, content);
    TestUtil::StdoutCapture out;
    const QString found = differences(path);
    // The message names the file, the key pair and the first differing line, which is often all
    // there is to tell which bytes of a long row matter.
    QVERIFY2(found.isEmpty(), qPrintable(found));
    QCOMPARE(out.text(), QString());
}

// With ENTRY_FIXTURE=DIR, every file of DIR (the start-up benchmark's
// entries, say) read by the reader and by a text stream: the same lines.
void TestDesktopEntryReader::fixtureSameLinesAsTextStream()
{
    const QString fixture = qEnvironmentVariable("ENTRY_FIXTURE");
    // An unset variable and an empty one both skip the test, so an ordinary run needs no fixture.
    if (fixture.isEmpty())
        QSKIP("ENTRY_FIXTURE names no folder of entries");
    const QFileInfoList files = QDir(fixture).entryInfoList(QDir::Files);
    // A folder that is missing or holds no files must fail here, or the loop would compare nothing
    // and the test would pass.
    QVERIFY(!files.isEmpty());
    int long_ = 0;
    for (const QFileInfo &file : files) {
        // Counts the files longer than one chunk; one of exactly 16384 bytes is not among them.
        // The count shows in the final message whether the fixture reached the chunk ends at all.
        long_ += file.size() > chunk ? 1 : 0;
        const QString found = differences(file.absoluteFilePath());
        QVERIFY2(found.isEmpty(), qPrintable(found));
    }
    qInfo(
        "%d files, %d of them over one chunk, the same lines either way", int(files.size()), long_);
}

// readKeyLines() is called on the class and no window is made, so a core application without a
// display is enough. The class is declared in a source file, so its moc output has to be included
// after it.
QTEST_GUILESS_MAIN(TestDesktopEntryReader)
#include "tst_desktop_entry_reader.moc"
