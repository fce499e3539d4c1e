/*
 * Checks that debug lines composed by hand match what qDebug() and Qt's own message handler
 * produce, and that lines sent by different routes keep their order. The text tests install a
 * handler that collects messages in a list reached through one global pointer; the byte tests
 * bring Qt's own handler back and compare bytes. The handler, the locale's codec, the environment
 * and the logging rules belong to the whole process: the two handler guards restore theirs on
 * destruction, the others are put back by hand. The last test counts the jobs ReadAhead runs while
 * a loop follows them by index.
 */
#include "pass_output.h"
#include "read_ahead.h"
#include "testutil.h"

#include <QLoggingCategory>
#include <QTemporaryFile>
#include <QTextCodec>
#include <QtTest>

#include <iostream>

#include <atomic>
#include <unistd.h>

namespace {

// The messages that reach the installed handler.
QStringList *captured = nullptr;

// Stores the category in front of the text, so a line "one" from a plain qDebug() arrives as
// "default|one". Warnings and other types are dropped, as is everything while no list is set.
void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (captured && type == QtDebugMsg)
        captured->append(QString::fromLatin1(context.category) + '|' + message);
}

// QtTest logs debug lines through a handler of its own.
class BuiltInHandler {
public:
    // Installing a null handler brings Qt's own one back and returns the one that was active, here
    // QtTest's, for the destructor to reinstall.
    BuiltInHandler()
        : previous(qInstallMessageHandler(nullptr))
    {
    }
    ~BuiltInHandler()
    {
        qInstallMessageHandler(previous);
    }

private:
    QtMessageHandler previous;
};

// Collects debug messages for as long as it lives. Use one at a time: the destructor sets the
// shared pointer to null and does not bring back an earlier list.
class HandlerCapture {
public:
    HandlerCapture()
    {
        // The list is set before the handler goes in, and the destructor takes the handler out
        // before clearing the list, so the handler has a list for as long as it is installed.
        captured = &lines;
        previous = qInstallMessageHandler(capture);
    }
    ~HandlerCapture()
    {
        qInstallMessageHandler(previous);
        captured = nullptr;
    }
    QStringList lines;

private:
    QtMessageHandler previous;
};

// What Qt's own handler writes to standard error while body runs.
template <typename Body> QByteArray standardError(Body body)
{
    QTemporaryFile file;
    if (!file.open())
        return "cannot open a temporary file";
    const BuiltInHandler builtIn;
    // Anything still buffered must go to the real standard error before descriptor 2 is pointed at
    // the file. The second flush, after body, has to come before descriptor 2 is restored, or the
    // last lines would miss the file.
    std::fflush(stderr);
    const int saved = dup(2);
    dup2(file.handle(), 2);
    body();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    // Descriptor 2 shared its offset with the file while redirected, so the writes left the
    // position at the end.
    file.seek(0);
    return file.readAll();
}

}

// QtTest runs each private slot as a test; a slot ending in _data fills the table for the slot
// named before the suffix, which then runs once per row.
class TestPassOutput : public QObject {
    Q_OBJECT

private slots:
    void debugLineAsQDebug_data();
    void debugLineAsQDebug();
    void everyCodeUnitAsQDebug();
    void bytesAsBuiltInHandler();
    void lineBytesAsLocaleCodec_data();
    void lineBytesAsLocaleCodec();
    void bytesOnlyForBuiltInHandler();
    void writeKeepsOrder();
    void writeKeepsOrderAcrossEntries_data();
    void writeKeepsOrderAcrossEntries();
    void readAheadRunsEachJobOnce_data();
    void readAheadRunsEachJobOnce();
};

void TestPassOutput::debugLineAsQDebug_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("plain") << "Name=Foo";
    QTest::newRow("empty") << "";
    QTest::newRow("quote and backslash") << "a\"b\\c";
    QTest::newRow("escaped controls") << "\t\n\r\b\f";
    QTest::newRow("other controls") << QString("\x01\x1f\x7f") + QChar(0x85);
    // Built from pieces because a conversion from a C string would stop at the NUL and lose the
    // "b".
    QTest::newRow("NUL") << QString("a") + QChar(0) + "b";
    QTest::newRow("Chinese") << QString::fromUtf8("火狐 浏览器");
    QTest::newRow("pair, printable") << QString::fromUtf8("\xF0\x9F\x98\x80");
    QTest::newRow("pair, not printable") << QString::fromUcs4(U"\U000E0001");
    QTest::newRow("lone high surrogate") << QString(QChar(0xD800)) + "A";
    QTest::newRow("lone low surrogate") << QString(QChar(0xDC00));
    QTest::newRow("format character before hex digits") << QString(QChar(0x200B)) + "ab12";
    QTest::newRow("trailing blank") << "value ";
    QTest::newRow("quote after plain text") << "Name=Foo \"Bar\"";
    QTest::newRow("backslash last") << "C:\\";
    QTest::newRow("DEL and C1 after Chinese")
        << QString::fromUtf8("火狐") + QChar(0x7f) + QChar(0x9f);
    QTest::newRow("no-break space and soft hyphen") << QString(QChar(0xa0)) + QChar(0xad) + "x";
    QTest::newRow("unassigned and private use") << QString(QChar(0x0378)) + QChar(0xe000);
    // The literal is split because a hex escape takes in every hex digit after it: "\x80b" would
    // be read as one escape, not as a byte and a letter.
    QTest::newRow("pair after plain text") << QString::fromUtf8("Name=a\xF0\x9F\x98\x80"
                                                                "b");
    QTest::newRow("low before high surrogate") << QString(QChar(0xDC00)) + QChar(0xD800);
}

// The same text as a message of qDebug(), for every shape the passes write.
void TestPassOutput::debugLineAsQDebug()
{
    QFETCH(QString, value);
    const QStringList list { value, "Name[zh_CN]=" + value };
    // Must exist before the first qDebug(). Each message is delivered when its statement ends, so
    // all five are in the list, in order, at the comparison.
    HandlerCapture messages;
    qDebug() << value;
    qDebug() << list;
    qDebug() << QStringList();
    qDebug() << "recive application name is" << value;
    qDebug() << "6666666666" << 12;
    QCOMPARE(messages.lines,
        QStringList({ "default|" + debugLine(value), "default|" + debugLine(list),
            "default|" + debugLine(QStringList()),
            "default|" + debugLine("recive application name is", value),
            "default|" + debugLine("6666666666", 12) }));
}

void TestPassOutput::everyCodeUnitAsQDebug()
{
    HandlerCapture messages;
    QStringList expected;
    for (int unit = 0; unit <= 0xFFFF; ++unit) {
        // The hex digits after the unit show whether an escape ends where it should. They also
        // keep a high surrogate unpaired, since "0" is no low surrogate.
        const QString value = QString(QChar(unit)) + "0f";
        qDebug() << value;
        expected << "default|" + debugLine(value);
    }
    QCOMPARE(messages.lines, expected);
}

void TestPassOutput::bytesAsBuiltInHandler()
{
    const QStringList values { "plain", QString::fromUtf8("火狐"), QString("a") + QChar(0) + "b",
        "tab\tend", QString(QChar(0xD800)) };
    QByteArray made;
    for (const QString &value : values)
        made += DebugLineWriter::lineBytes(debugLine("name is", value));
    // A message text with a NUL of its own, as a handler gets it, and one
    // that starts with a NUL: an empty line.
    const QString raw = QString("raw") + QChar(0) + "tail";
    const QString leading = QString(QChar(0)) + "lead";
    made += DebugLineWriter::lineBytes(leading);
    made += DebugLineWriter::lineBytes(raw);
    // Asked inside the body, where Qt's handler is active, and checked once standard error is back
    // in place.
    bool takesBytes = false;
    const QByteArray written = standardError([&] {
        takesBytes = DebugLineWriter().takesBytes();
        for (const QString &value : values)
            qDebug() << "name is" << value;
        writeDebugLine(leading);
        writeDebugLine(raw);
    });
    QVERIFY(takesBytes);
    QCOMPARE(made, written);
    // A NUL inside a quoted value is escaped as visible text, so that line is not cut. The raw
    // texts are: the ending is the newline of the last value, the empty line of the text that
    // starts with a NUL, then "raw" without its "tail".
    QVERIFY(written.contains("\"a\\u0000b\"\n"));
    QVERIFY(written.endsWith("\n\nraw\n"));
}

void TestPassOutput::lineBytesAsLocaleCodec_data()
{
    QTest::addColumn<QByteArray>("codec");
    QTest::newRow("UTF-8") << QByteArray("UTF-8");
    QTest::newRow("ISO-8859-1") << QByteArray("ISO-8859-1");
}

// A line's bytes are those Qt's handler writes in the locale's encoding:
// every code unit before and after other text, and surrogates paired, in the
// wrong order and alone at either end.
void TestPassOutput::lineBytesAsLocaleCodec()
{
    QFETCH(QByteArray, codec);
    QTextCodec *const before = QTextCodec::codecForLocale();
    QTextCodec::setCodecForLocale(QTextCodec::codecForName(codec));
    const auto handlerBytes = [](const QString &text) {
        const QByteArray bytes = text.toLocal8Bit();
        // Building the array from a C string stops at the first NUL, which drops the rest of the
        // text as the handler does: "x" followed by a NUL gives "x" and a newline.
        return QByteArray(bytes.constData()) + '\n';
    };
    QStringList texts { QString(), QString(QChar(0xD83D)) + QChar(0xDE00),
        QString(QChar(0xDE00)) + QChar(0xD83D), QString(QChar(0xD83D)),
        "a" + QString(QChar(0xD83D)), QString(QChar(0xDE00)) + "a",
        QString::fromUtf8("\xE7\x81\xAB\xE7\x8B\x90 caf\xC3\xA9") };
    for (int unit = 0; unit <= 0xFFFF; ++unit) {
        texts << QString(QChar(unit)) + "0f";
        texts << "x" + QString(QChar(unit));
    }
    // Differences are counted, not compared one by one: a failing QCOMPARE returns at once, which
    // would leave the changed codec in place for later tests. For the same reason the codec is
    // restored before the result is checked.
    int differing = 0;
    for (const QString &text : texts)
        differing += DebugLineWriter::lineBytes(text) == handlerBytes(text) ? 0 : 1;
    QTextCodec::setCodecForLocale(before);
    QCOMPARE(differing, 0);
}

void TestPassOutput::bytesOnlyForBuiltInHandler()
{
    // QtTest's own handler is one of the others.
    QVERIFY(!DebugLineWriter().takesBytes());
    const BuiltInHandler builtIn;
    QVERIFY(DebugLineWriter().takesBytes());
    {
        HandlerCapture messages;
        QVERIFY(!DebugLineWriter().takesBytes());
    }
    // The handler was put back.
    QVERIFY(DebugLineWriter().takesBytes());

    qputenv("QT_MESSAGE_PATTERN", "%{type}: %{message}");
    QVERIFY(!DebugLineWriter().takesBytes());
    qunsetenv("QT_MESSAGE_PATTERN");

    // With this rule qDebug() prints nothing, so bytes written past Qt would show lines that
    // should stay silent.
    QLoggingCategory::setFilterRules("default.debug=false");
    QVERIFY(!DebugLineWriter().takesBytes());
    QLoggingCategory::setFilterRules(QString());
    // Also shows that removing the message pattern took effect, as nothing was checked between the
    // two changes.
    QVERIFY(DebugLineWriter().takesBytes());
}

// Debug lines and lines on standard output come out in the order made, with
// either writer.
void TestPassOutput::writeKeepsOrder()
{
    // The flag must suit the writer the output goes to: bytes for one that takes them, text for
    // one that hands its lines to a handler.
    const auto make = [](bool asBytes) {
        PassOutput output(asBytes);
        output.debug("one");
        output.debug("two");
        output.standard("Open failed:/x");
        output.debug("three");
        return output;
    };
    bool takesBytes = false;
    const QStringList log = TestUtil::sessionLog([&] {
        const DebugLineWriter writer;
        takesBytes = writer.takesBytes();
        make(writer.takesBytes()).write(writer);
    });
    QVERIFY(takesBytes);
    QCOMPARE(log, QStringList({ "one", "two", "Open failed:/x", "three" }));

    HandlerCapture messages;
    const DebugLineWriter writer;
    QVERIFY(!writer.takesBytes());
    make(false).write(writer);
    // "Open failed:/x" is absent because it went to standard output, which the handler does not
    // see.
    QCOMPARE(messages.lines, QStringList({ "default|one", "default|two", "default|three" }));
}

void TestPassOutput::writeKeepsOrderAcrossEntries_data()
{
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("lineLength");
    QTest::newRow("a few short entries") << 5 << 10;
    // An entry here makes lines of 40 and 41 characters, 83 bytes with their newlines, so 3000
    // entries come to about 249000 bytes. In the next row a single entry makes 140003.
    QTest::newRow("more than a buffer of entries") << 3000 << 40;
    QTest::newRow("entries of more than a buffer each") << 3 << 70000;
}

// The bytes of many entries, held between writes, come out in order with
// the lines written otherwise between them: an entry's standard output, a
// debug line made as text, and lines written straight after a flush.
void TestPassOutput::writeKeepsOrderAcrossEntries()
{
    QFETCH(int, entries);
    QFETCH(int, lineLength);
    QStringList expected;
    const QStringList log = TestUtil::sessionLog([&] {
        const DebugLineWriter writer;
        QVERIFY(writer.takesBytes());
        for (int i = 0; i < entries; ++i) {
            // The number in front ties each line to its entry, so a lost or swapped one shows up:
            // entry 3 at length 10 is "3.........".
            const QString line = QString::number(i).leftJustified(lineLength, QLatin1Char('.'));
            PassOutput output(true);
            output.debug(line);
            expected << line;
            // The two remainders spread the interruptions unevenly: entries 3, 10, 17 write to
            // standard output, 5, 16, 27 flush, and 38 is the first to do both. The row of five
            // entries meets only the first kind, the row of three neither.
            if (i % 7 == 3) {
                output.standard("Open failed:/" + QByteArray::number(i));
                expected << "Open failed:/" + QString::number(i);
            }
            output.debug(line + "b");
            expected << line + "b";
            output.write(writer);
            if (i % 11 == 5) {
                // The qDebug() and std::cout lines below bypass the writer, so bytes it still held
                // would come out after them.
                writer.flush();
                qDebug() << "row" << i;
                std::cout << "out " << i << std::endl;
                expected << "row " + QString::number(i) << "out " + QString::number(i);
            }
        }
    });
    QCOMPARE(log.size(), expected.size());
    QCOMPARE(log, expected);
}

void TestPassOutput::readAheadRunsEachJobOnce_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("none") << 0;
    QTest::newRow("one") << 1;
    QTest::newRow("short list, no workers") << 63;
    QTest::newRow("long list") << 5000;
}

// Every job runs exactly once, each is done when the loop gets it, and the
// workers stay within their window of the loop.
void TestPassOutput::readAheadRunsEachJobOnce()
{
    QFETCH(int, count);
    // Sized once, as atomics can be neither copied nor moved and the vector could not grow. The
    // counters are declared outside the block because the jobs use them by reference and they must
    // outlive ahead.
    std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
    std::atomic<int> looked { -1 };
    std::atomic<int> furthestLead { 0 };
    {
        ReadAhead ahead(count, [&](int i) {
            int lead = i - looked.load();
            int seen = furthestLead.load();
            // Keeps the maximum across threads without a lock. A failed exchange reloads seen:
            // with lead 5 and seen 3, if another thread stores 7 first, seen becomes 7 and the
            // loop ends.
            while (lead > seen && !furthestLead.compare_exchange_weak(seen, lead)) { }
            // Uneven jobs, so that workers finish out of order.
            if (i % 7 == 0)
                QThread::usleep(50);
            ++runs[size_t(i)];
        });
        for (int i = 0; i < count; ++i) {
            ahead.waitFor(i);
            QCOMPARE(runs[size_t(i)].load(), 1);
            // Moved on only after the check, so looked is one behind the index being waited for.
            looked = i;
        }
    }
    for (int i = 0; i < count; ++i)
        QCOMPARE(runs[size_t(i)].load(), 1);
    // The extra one comes from that lag: while the loop waits for 10, looked is 9, and a job
    // window places past 10 has a lead of window + 1.
    QVERIFY2(furthestLead <= ReadAhead::window + 1, qPrintable(QString::number(furthestLead)));
}

// Runs with a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TestPassOutput)
#include "tst_pass_output.moc"
