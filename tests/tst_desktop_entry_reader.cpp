/*
 * Pins down how desktop entry files are read line by line: which lines MainWindow::readKeyLines()
 * returns for two keys, and how DesktopEntry splits a line into key and value. Most of the tables
 * cover odd input such as stray carriage returns, byte-order marks, broken UTF-8 and characters
 * that straddle a read buffer. The content goes through a real file, and standard output is
 * captured because a file that cannot be opened is reported there. No window is created, since
 * readKeyLines() is called without an object.
 */
#include "desktop_entry.h"
#include "mainwindow.h"
#include "testutil.h"

#include <QtTest>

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
};

void TestDesktopEntryReader::initTestCase()
{
    QVERIFY(TestUtil::inSandbox());
}

// A line is returned whole if its key equals either of the two keys. An empty first key switches
// to first-line mode, which returns just the first line of the file.
void TestDesktopEntryReader::readKeyLines_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("firstKey");
    QTest::addColumn<QString>("secondKey");
    QTest::addColumn<QStringList>("expected");

    const QByteArray entry = "[Desktop Entry]\nName=Foo\nName[zh_CN]=Bar\nExec=foo %U\n"
                             "[Desktop Action new]\nName=New Window\nExec=foo --new\n";
    // The second key has no effect in this mode: "Name" is given, yet only the group heading comes
    // back.
    QTest::newRow("first-line mode")
        << entry << QString() << QString("Name") << QStringList { "[Desktop Entry]" };
    QTest::newRow("first-line mode, empty first line")
        << QByteArray("\nName=Foo\n") << QString() << QString() << QStringList { "" };
    // A file without any bytes has no first line, so the list is empty. A file that starts with a
    // newline has an empty first line, and the list then holds one empty string.
    QTest::newRow("empty file") << QByteArray() << QString() << QString() << QStringList();
    QTest::newRow("empty file, keyed")
        << QByteArray() << QString("Name") << QString("Name") << QStringList();
    // Group headings are not taken into account, so the name of an action is returned along with
    // the name of the application.
    QTest::newRow("key in two groups") << entry << QString("Name") << QString("Name")
                                       << QStringList { "Name=Foo", "Name=New Window" };
    // The lines come in file order and not sorted by key, so the localised name stands between the
    // two plain ones.
    QTest::newRow("localised key as second key")
        << entry << QString("Name") << QString("Name[zh_CN]")
        << QStringList { "Name=Foo", "Name[zh_CN]=Bar", "Name=New Window" };
    QTest::newRow("localised key is a key of its own")
        << QByteArray("Name[zh_CN]=Bar\n") << QString("Name") << QString("Name") << QStringList();
    // The key is everything before the first =, compared exactly. "Name " and " Name" are
    // therefore other keys than "Name".
    QTest::newRow("case and blanks count")
        << QByteArray("name=a\nName =b\n Name=c\nName=d\n") << QString("Name") << QString("Name")
        << QStringList { "Name=d" };
    // A line without = is a key as a whole, so it matches too.
    QTest::newRow("bare key without =")
        << QByteArray("NoDisplay\nNoDisplay=true\n") << QString("NoDisplay") << QString("NoDisplay")
        << QStringList { "NoDisplay", "NoDisplay=true" };
    QTest::newRow("whole line with a second =")
        << QByteArray("Exec=env A=1 app\n") << QString("Exec") << QString("Exec")
        << QStringList { "Exec=env A=1 app" };
    // Both keys match both lines here, but a line is tested once and not once per key.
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
    // The length is passed because the text has zero bytes, at which a plain C string would end.
    // The bytes 34 6C are U+6C34 with the low byte first.
    QTest::newRow("UTF-16 byte-order mark")
        << QByteArray("\xFF\xFEN\0a\0m\0e\0=\0\x34\x6C\n\0", 16) << QString("Name")
        << QString("Name") << QStringList { QStringLiteral("Name=") + QChar(0x6C34) };
    QTest::newRow("UTF-8 text") << QByteArray("Name[zh_CN]=火狐\n") << QString("Name")
                                << QString("Name[zh_CN]")
                                << QStringList { QString::fromUtf8("Name[zh_CN]=火狐") };
    QTest::newRow("CRLF, first-line mode") << QByteArray("Name=Foo\r\nIcon=foo\r\n") << QString()
                                           << QString() << QStringList { "Name=Foo" };
    // Carriage returns are dropped wherever they stand, even inside a key, so "Na\rme" is found as
    // "Name".
    QTest::newRow("lone CR inside key and value")
        << QByteArray("Na\rme=Foo\nIcon=a\rb\n") << QString("Name") << QString("Icon")
        << QStringList { "Name=Foo", "Icon=ab" };
    // Only the newline ends a line. With the carriage return dropped, the two entries run together
    // into one.
    QTest::newRow("lone CR is no line end")
        << QByteArray("Name=Foo\rIcon=foo\n") << QString("Name") << QString("Icon")
        << QStringList { "Name=FooIcon=foo" };
    QTest::newRow("CR only file") << QByteArray("\r") << QString() << QString()
                                  << QStringList { "" };
    QTest::newRow("no final newline, first-line mode")
        << QByteArray("Name=Foo") << QString() << QString() << QStringList { "Name=Foo" };
    QTest::newRow("byte-order mark only")
        << QByteArray("\xEF\xBB\xBF") << QString() << QString() << QStringList { "" };
    QTest::newRow("byte-order mark, first-line mode")
        << QByteArray("\xEF\xBB\xBF[Desktop Entry]\n") << QString() << QString()
        << QStringList { "[Desktop Entry]" };
    // A mark is removed at the start of the file only. On a later line it stays as U+FEFF and
    // belongs to the key, so the second key has to contain it to match.
    QTest::newRow("byte-order mark on a later line is kept")
        << QByteArray("Name=a\n\xEF\xBB\xBFName=b\n") << QString("Name")
        << QString(QChar(0xFEFF)) + "Name"
        << QStringList { "Name=a", QString(QChar(0xFEFF)) + "Name=b" };
    // The literal is in two pieces because b is a hex digit and would otherwise be read as part of
    // the escape. The bad byte becomes one U+FFFD.
    QTest::newRow("invalid UTF-8 in a value")
        << QByteArray("Name=a\xFF"
                      "b\nIcon=c\n")
        << QString("Name") << QString("Name")
        << QStringList { QString("Name=a") + QChar(0xFFFD) + "b" };
    QTest::newRow("invalid UTF-8 in a key")
        << QByteArray("Na\xFFme=a\nName=b\n") << QString("Name")
        << QString("Na") + QChar(0xFFFD) + "me"
        << QStringList { QString("Na") + QChar(0xFFFD) + "me=a", "Name=b" };
    // The two bytes begin a character of three. The newline cuts it short, and each of them
    // becomes a U+FFFD of its own.
    QTest::newRow("truncated sequence before line end")
        << QByteArray("Name=a\xE6\x88\nIcon=x\n") << QString("Name") << QString("Icon")
        << QStringList { QString("Name=a") + QString(2, QChar(0xFFFD)), "Icon=x" };
    // The carriage return breaks the sequence before it is dropped, so the last byte does not
    // complete the character and three replacements result.
    QTest::newRow("truncated sequence before CR")
        << QByteArray("Name=a\xE6\x88\r\x88\n") << QString("Name") << QString("Name")
        << QStringList { QString("Name=a") + QString(3, QChar(0xFFFD)) };
    // At the end of the file nothing follows that would show the sequence to be broken, so its
    // bytes vanish without a replacement.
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
    // An empty second key is a real key, unlike an empty first one. It matches the empty line and
    // also "=a", whose key is empty.
    QTest::newRow("empty line key matches an empty second key") << QByteArray(
        "=a\n\nName=b\n") << QString("Name") << QString() << QStringList { "=a", "", "Name=b" };
    QTest::newRow("tab before =") << QByteArray("Name\t=a\nName=b\n") << QString("Name")
                                  << QString("Name") << QStringList { "Name=b" };
    QTest::newRow("only a newline")
        << QByteArray("\n") << QString("Name") << QString() << QStringList { "" };
    // After the last newline a lone carriage return does not make another line. If it did, the
    // empty second key would match it.
    QTest::newRow("CR after the last newline")
        << QByteArray("x\n\r") << QString("Name") << QString() << QStringList();
    // The 16383 letters and the newline fill a buffer of 16384 bytes, so the carriage return is
    // still unread when the next line is asked for. This time an empty line does come back, unlike
    // in the row above.
    QTest::newRow("CR after the last newline, past a buffer")
        << QByteArray(16383, 'x') + "\n\r" << QString("Name") << QString() << QStringList { "" };
    QTest::newRow("line longer than any buffer")
        << "Icon=a\nName=" + QByteArray(100000, 'x') + "\nName=b" << QString("Name")
        << QString("Name") << QStringList { "Name=" + QString(100000, 'x'), "Name=b" };
    // The key, the = and the letters make 5 + 16378 = 16383 bytes. The first byte of the
    // three-byte character is thus the last one in the buffer, and the other two must be joined to
    // it.
    QTest::newRow("character split by a buffer end")
        << "Name=" + QByteArray(16378, 'x') + "火\n"
        << QString("Name") << QString("Name")
        << QStringList { "Name=" + QString(16378, 'x') + QString::fromUtf8("火") };
    // Here 5 + 16375 = 16380 bytes come first, so the four broken bytes end the buffer and the
    // newline opens the next one. They give three replacements, not four.
    QTest::newRow("broken sequence split by a buffer end")
        << "Name=" + QByteArray(16375, 'x') + "\xF0\xED\xED\x98\n"
        << QString("Name") << QString("Name")
        << QStringList { "Name=" + QString(16375, 'x') + QString(3, QChar(0xFFFD)) };
    // After 16382 letters the buffer ends with two bytes of the mark. In this position the mark
    // disappears, although it is not at the start of the file.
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

    // Every row overwrites the same file, so no row depends on the one before.
    const QString path = TestUtil::applicationsDir + "/reader.desktop";
    TestUtil::writeFile(path, content);
    TestUtil::StdoutCapture out;
    QCOMPARE(MainWindow::readKeyLines(path, firstKey, secondKey), expected);
    // Reading a file that opens must print nothing, however broken its content is.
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
    // The value runs only from the first = to the second, so "Exec=env A=1 app" gives "env A".
    // Code that needs the full command must use the whole line from readKeyLines().
    QTest::newRow("value cut at second =") << "Exec=env A=1 app"
                                           << "Exec"
                                           << "env A";
    // Without an = the value is empty, the same as for "Icon=". The value alone cannot tell the
    // two apart.
    QTest::newRow("bare key") << "NoDisplay"
                              << "NoDisplay"
                              << "";
    QTest::newRow("empty value") << "Icon="
                                 << "Icon"
                                 << "";
    // Blanks on both sides of the = are kept, in the key as well as in the value.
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
    QTest::newRow("directory") << "/usr/share/applications/kde4";
    QTest::newRow("path with blank") << "/usr/share/applications/no such.desktop";
}

void TestDesktopEntryReader::unreadableFile()
{
    QFETCH(QString, path);
    // The directory row needs a directory that exists, so that it fails for being one and not for
    // being absent.
    QDir().mkpath("/usr/share/applications/kde4");
    TestUtil::StdoutCapture out;
    QCOMPARE(MainWindow::readKeyLines(path, "Name", "Name"), QStringList());
    // The caller gets an empty list, as for a file without matches. The printed line is the only
    // sign of the failure, with the path neither quoted nor escaped.
    QCOMPARE(out.text(), "Open failed:" + path + "\n");
}

// No widgets are made, so a QCoreApplication is enough and no display is needed.
QTEST_GUILESS_MAIN(TestDesktopEntryReader)
#include "tst_desktop_entry_reader.moc"
