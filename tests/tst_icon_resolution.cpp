/*
 * Tests how MainWindow::resolveIconPath() turns Icon lines into a path: an absolute value as it
 * stands, then a fixed order of places, then a search script that leaves its answer in a file, and
 * at last a fallback. The tests steer it through the disk alone, by laying out icon files,
 * installing a script and preparing the answer path before the call. One table covers the lookup
 * order and the script's runs; the other covers what may lie at the answer path, including entries
 * planted by a second user. init() resets the fixtures before each row, so nothing carries over.
 */
#include "mainwindow.h"
#include "testutil.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString fallback = QStringLiteral("/usr/share/pixmaps/tessavor.png");
// The fixture script appends its argument here on each run, so the file shows how often and in
// what order it was called.
const QString searchArgs = QStringLiteral("/usr/share/vek-tessavor/tmp/search-args");
const QString answers = QStringLiteral("/usr/share/vek-tessavor/tmp/answers");

// The places in the order they must be tried, with %1 standing for the icon's name. Rows are
// generated from this list, so a change in the lookup's order has to be made here too.
const QStringList templates = {
    "/usr/share/pixmaps/%1.png",
    "/usr/share/icons/TAVR-Basic/apps/24/%1.png",
    "/usr/share/icons/TAVR-Basic/categories/24/%1.png",
    "/usr/share/icons/TAVR-Basic/devices/24/%1.svg",
    "/usr/share/icons/TAVR-Basic/actions/24/%1.png",
    "/usr/share/icons/Mint-X/apps/24/%1.png",
    "/usr/share/icons/hicolor/scalable/categories/%1.svg",
    "/usr/share/icons/hicolor/24x24/apps/%1.svg",
    "/usr/share/icons/hicolor/48x48/apps/%1.png",
    "/usr/share/icons/gnome/24x24/devices/%1.png",
    "/usr/share/icons/gnome/24x24/apps/%1.png",
};

// Answers records its argument and rewrites the result file, Untouched records it but leaves the
// result file alone, and Missing installs no script.
enum class Script { Answers, Untouched, Missing };

// The answer folder as the install makes it (a link to the sticky folder
// under /run) or as a plain sticky folder.
enum class Folder { Plain, Link };
// What a second, unprivileged user left at the answer path.
enum class Planted { Nothing, Fifo, SparseFile, PlainFile, Link };

const QString answerFolder = QStringLiteral("/usr/share/vek-tessavor/tmp");
const QString runFolder = QStringLiteral("/run/vek-tessavor/tmp");
const QString answerContent = QStringLiteral("/usr/share/vek-tessavor/answer-content");

// Runs a shell command as nobody, as another user of the machine would.
int asOtherUser(const QString &command)
{
    // Gives the command's exit status, or a negative number if setpriv cannot be started or
    // crashes, so comparing with 0 covers both kinds of failure.
    return QProcess::execute(
        "setpriv", { "--reuid=65534", "--regid=65534", "--clear-groups", "sh", "-c", command });
}

// A search that writes the content file, if any, to a fresh file and renames
// it over the answer, as the suite's search does, then exits with the status.
void installRenamingSearch(int status)
{
    // With no content file the script leaves the answer path as it is and just exits, which keeps
    // a planted entry in place. mv -T renames over the path itself, so a link there would be
    // replaced and not followed. If the rename fails, the temporary file is removed and the status
    // is 2, whatever was asked for.
    TestUtil::writeScript(TestUtil::searchScript,
        "if [ -f " + answerContent.toUtf8()
            + " ]; then\n"
              "  t=$(mktemp "
            + TestUtil::searchResult.toUtf8()
            + ".XXXXXX) || exit 2\n"
              "  cat "
            + answerContent.toUtf8()
            + " > \"$t\"\n"
              "  mv -T \"$t\" "
            + TestUtil::searchResult.toUtf8()
            + " 2>/dev/null || { rm -f \"$t\"; exit 2; }\n"
              "fi\n"
              "exit "
            + QByteArray::number(status) + "\n");
}

// True when a file of ours is left at the answer path.
bool ownAnswerLeft()
{
    // lstat() looks at the entry itself. With stat(), another user's link to a file of ours would
    // count as ours.
    struct stat info { };
    return lstat(QFile::encodeName(TestUtil::searchResult).constData(), &info) == 0
        && info.st_uid == geteuid();
}

}
// These stand outside the unnamed namespace because the macro specialises a Qt template, which
// must be done at global scope. The types need it to serve as test data columns.
Q_DECLARE_METATYPE(Script)
Q_DECLARE_METATYPE(Folder)
Q_DECLARE_METATYPE(Planted)

class TestIconResolution : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void resolveIconPath_data();
    void resolveIconPath();
    void answerFile_data();
    void answerFile();
    void otherUserSearchesAfterUs();
};

void TestIconResolution::initTestCase()
{
    // The tests write below /usr/share and /run, so they must not start elsewhere: when this
    // fails, QtTest runs none of them.
    QVERIFY(TestUtil::inSandbox());
}

void TestIconResolution::init()
{
    TestUtil::clearFixtures();
    // The fixture script and the test both write into this folder, and a shell redirection would
    // not create it.
    QDir().mkpath("/usr/share/vek-tessavor/tmp");
}

void TestIconResolution::resolveIconPath_data()
{
    QTest::addColumn<QStringList>("iconLines");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<Script>("script");
    // "search name<TAB>path": what the fixture script finds for a name.
    QTest::addColumn<QStringList>("found");
    QTest::addColumn<QByteArray>("earlierResult");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("scriptRuns");

    // An empty list serves three columns: no Icon lines or files, nothing for the script to find,
    // and no script runs expected.
    const QStringList none;
    QTest::newRow("no Icon line") << none << none << Script::Answers << none << QByteArray()
                                  << fallback << none;
    QTest::newRow("empty value") << QStringList { "Icon=" } << none << Script::Answers << none
                                 << QByteArray() << fallback << none;
    // The empty first line settles the matter: foo.png exists in the first place tried, and still
    // the fallback is expected.
    QTest::newRow("only the first Icon line counts")
        << QStringList { "Icon=", "Icon=foo" } << QStringList { "/usr/share/pixmaps/foo.png" }
        << Script::Answers << none << QByteArray() << fallback << none;
    // An absolute value is returned without a look at the disk, and neither the places nor the
    // script come into play.
    QTest::newRow("absolute value, file missing")
        << QStringList { "Icon=/opt/app/icon.png" } << none << Script::Answers << none
        << QByteArray() << "/opt/app/icon.png" << none;
    QTest::newRow("pixmaps wins over themes")
        << QStringList { "Icon=foo" }
        << QStringList { "/usr/share/icons/hicolor/48x48/apps/foo.png",
               "/usr/share/pixmaps/foo.png" }
        << Script::Answers << none << QByteArray() << "/usr/share/pixmaps/foo.png" << none;
    // Each candidate wins over every later one.
    for (int i = 0; i < templates.size(); ++i) {
        // Row i holds its own file and those of all later places. The first of the 11 rows has 11
        // files, the last just one, so a place tried too late shows up as a wrong path.
        QStringList files;
        for (int j = i; j < templates.size(); ++j)
            files << templates.at(j).arg("foo");
        QTest::addRow("candidate %d of %d", i + 1, int(templates.size()))
            << QStringList { "Icon=foo" } << files << Script::Answers << none << QByteArray()
            << templates.at(i).arg("foo") << none;
    }
    // A place's path is its template filled in, whatever the value holds.
    QTest::newRow("value with a folder in it")
        << QStringList { "Icon=sub/foo" } << QStringList { "/usr/share/pixmaps/sub/foo.png" }
        << Script::Answers << none << QByteArray() << "/usr/share/pixmaps/sub/foo.png" << none;
    // The ".." stays in the expected path, as the result is the filled template and not a
    // cleaned-up form of it.
    QTest::newRow("value leading out of its folder")
        << QStringList { "Icon=../icons/hicolor/48x48/apps/foo" }
        << QStringList { "/usr/share/icons/hicolor/48x48/apps/foo.png" } << Script::Answers << none
        << QByteArray() << "/usr/share/pixmaps/../icons/hicolor/48x48/apps/foo.png" << none;
    // The file lies in the last place of the list, so the name has to survive the filling and
    // probing of all the others before it.
    QTest::newRow("value beyond ASCII")
        << QStringList { QString::fromUtf8("Icon=caf\xC3\xA9-\xE7\x81\xAB") }
        << QStringList { QString::fromUtf8("/usr/share/icons/gnome/24x24/apps/caf\xC3\xA9-"
                                           "\xE7\x81\xAB.png") }
        << Script::Answers << none << QByteArray()
        << QString::fromUtf8("/usr/share/icons/gnome/24x24/apps/caf\xC3\xA9-\xE7\x81\xAB.png")
        << none;
    // The value's own %1 must come through as text: a%1b becomes a%1b.png, with no second round of
    // filling.
    QTest::newRow("value with a %1 in it")
        << QStringList { "Icon=a%1b" } << QStringList { "/usr/share/pixmaps/a%1b.png" }
        << Script::Answers << none << QByteArray() << "/usr/share/pixmaps/a%1b.png" << none;
    QTest::newRow("extension probed as foo.png.png")
        << QStringList { "Icon=foo.png" } << QStringList { "/usr/share/pixmaps/foo.png.png" }
        << Script::Answers << none << QByteArray() << "/usr/share/pixmaps/foo.png.png" << none;
    // The suffix is added to the value as given, so the existing foo.png is not found and the
    // script is asked for foo.png.png and then foo.png.svg.
    QTest::newRow("extension handed to the script as foo.png.png")
        << QStringList { "Icon=foo.png" } << QStringList { "/usr/share/pixmaps/foo.png" }
        << Script::Answers << none << QByteArray() << fallback
        << QStringList { "foo.png.png", "foo.png.svg" };
    QTest::newRow("script finds it on the first run")
        << QStringList { "Icon=bar" } << none << Script::Answers
        << QStringList { "bar.png\t/usr/share/icons/Other/32x32/apps/bar.png" } << QByteArray()
        << "/usr/share/icons/Other/32x32/apps/bar.png" << QStringList { "bar.png" };
    // The script is asked for .png first, and for .svg only because that run found nothing. In the
    // row before, the hit on bar.png ends the search after one run.
    QTest::newRow("script finds it on the second run")
        << QStringList { "Icon=bar" } << none << Script::Answers
        << QStringList { "bar.svg\t/usr/share/icons/Other/scalable/apps/bar.svg" } << QByteArray()
        << "/usr/share/icons/Other/scalable/apps/bar.svg" << QStringList { "bar.png", "bar.svg" };
    // Here the script empties the result file, so the old answer is gone by the time it is read.
    // The Untouched row further down leaves the old answer in place, and it must still not be
    // used.
    QTest::newRow("script finds nothing")
        << QStringList { "Icon=bar" } << none << Script::Answers << none
        << QByteArray("/old/answer.png\n") << fallback << QStringList { "bar.png", "bar.svg" };
    QTest::newRow("script missing") << QStringList { "Icon=bar" } << none << Script::Missing << none
                                    << QByteArray() << fallback << none;
    // An earlier answer belongs to another icon.
    QTest::newRow("earlier result not taken as the answer")
        << QStringList { "Icon=bar" } << none << Script::Untouched << none
        << QByteArray("/usr/share/icons/earlier.png\n") << fallback
        << QStringList { "bar.png", "bar.svg" };
    // A result file holding one empty line is an answer, namely the empty path, and ends the
    // search after the first run. A file with no line at all means nothing was found.
    QTest::newRow("empty first result line used whole")
        << QStringList { "Icon=bar" } << none << Script::Answers << QStringList { "bar.png\t" }
        << QByteArray() << QString("") << QStringList { "bar.png" };
}

void TestIconResolution::resolveIconPath()
{
    QFETCH(QStringList, iconLines);
    QFETCH(QStringList, files);
    QFETCH(Script, script);
    QFETCH(QStringList, found);
    QFETCH(QByteArray, earlierResult);
    QFETCH(QString, expected);
    QFETCH(QStringList, scriptRuns);

    for (const QString &file : files)
        TestUtil::writeFile(file, "icon");
    // A null array means no earlier file at all, which differs from an earlier file that is empty.
    if (!earlierResult.isNull())
        TestUtil::writeFile(TestUtil::searchResult, earlierResult);
    TestUtil::writeFile(answers, (found.join('\n') + '\n').toUtf8());
    const QByteArray record = "printf '%s\\n' \"$1\" >> " + searchArgs.toUtf8() + "\n";
    if (script == Script::Answers) {
        // The first awk fetches the path and the second tells whether the name is listed at all.
        // Both are needed, because a name listed with an empty path must give an empty line, while
        // an unlisted name must give an empty file.
        TestUtil::writeScript(TestUtil::searchScript,
            record + "answer=$(awk -F '\\t' -v n=\"$1\" '$1 == n { print $2 }' " + answers.toUtf8()
                + ")\n" + "if awk -F '\\t' -v n=\"$1\" '$1 == n { f = 1 } END { exit !f }' "
                + answers.toUtf8() + "; then printf '%s\\n' \"$answer\" > "
                + TestUtil::searchResult.toUtf8() + "; else : > " + TestUtil::searchResult.toUtf8()
                + "; fi\n");
    } else if (script == Script::Untouched) {
        TestUtil::writeScript(TestUtil::searchScript, record);
    }

    // The capture has to exist before the lookup, or the marker line would be missed.
    TestUtil::MessageCapture messages;
    QCOMPARE(MainWindow::resolveIconPath(iconLines), expected);

    const QByteArray runs = TestUtil::readFile(searchArgs);
    QCOMPARE(QString::fromUtf8(runs).split('\n', Qt::SkipEmptyParts), scriptRuns);
    // Only a lookup that reached the script writes the marker line.
    const QString marker = QStringLiteral("search_icon \"%1\"").arg(expected);
    // With Script::Answers the marker is expected just when the script ran. The other two kinds
    // expect it in any case: in the "script missing" row no run is recorded, but the lookup did
    // get as far as the script.
    QCOMPARE(messages.lines.contains(marker), script != Script::Answers || !scriptRuns.isEmpty());
}

void TestIconResolution::answerFile_data()
{
    QTest::addColumn<Folder>("folder");
    QTest::addColumn<Planted>("planted");
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("expected");

    const QByteArray none;
    const QString found = QStringLiteral("/usr/share/icons/Other/32x32/apps/bar.png");
    const QByteArray answer = found.toUtf8() + "\n";
    QTest::newRow("answer in a plain folder")
        << Folder::Plain << Planted::Nothing << answer << 0 << found;
    QTest::newRow("answer in the linked folder")
        << Folder::Link << Planted::Nothing << answer << 0 << found;
    // The answer is well formed, so only the exit status of 2 can make the lookup drop it.
    QTest::newRow("answer of a search that failed")
        << Folder::Link << Planted::Nothing << answer << 2 << fallback;
    // 5000 letters without a line feed: the lookup must give up on the line, not return a part of
    // it as a path.
    QTest::newRow("no line within 4096 bytes")
        << Folder::Plain << Planted::Nothing << QByteArray(5000, 'a') << 0 << fallback;
    QTest::newRow("FIFO of another user") << Folder::Link << Planted::Fifo << none << 0 << fallback;
    // The file claims 20 GB but takes up hardly any disk space, so reading it to the end would
    // show as a very long run.
    QTest::newRow("20 GB sparse file of another user")
        << Folder::Link << Planted::SparseFile << none << 0 << fallback;
    QTest::newRow("plain file of another user")
        << Folder::Plain << Planted::PlainFile << none << 0 << fallback;
    QTest::newRow("plain file of another user, linked folder")
        << Folder::Link << Planted::PlainFile << none << 0 << fallback;
    // The link belongs to the other user while the file behind it is ours, so a check of the
    // target's owner alone would accept it.
    QTest::newRow("link of another user to a file of ours")
        << Folder::Link << Planted::Link << none << 0 << fallback;
}

void TestIconResolution::answerFile()
{
    QFETCH(Folder, folder);
    QFETCH(Planted, planted);
    QFETCH(QByteArray, written);
    QFETCH(int, status);
    QFETCH(QString, expected);
    if (planted != Planted::Nothing && geteuid() != 0)
        QSKIP("planting as a second user needs root");

    TestUtil::clearDir(runFolder);
    // The name must be free before QFile::link() can put the link there.
    QDir(answerFolder).removeRecursively();
    if (folder == Folder::Link) {
        QVERIFY(QFile::link(runFolder, answerFolder));
    } else {
        QVERIFY(QDir().mkpath(answerFolder));
        // The mode is set apart from mkpath() so that the umask cannot trim it. 01777 lets any
        // user create entries, while the sticky bit keeps them from replacing or removing those of
        // others.
        QVERIFY(chmod(QFile::encodeName(answerFolder).constData(), 01777) == 0);
    }
    if (!written.isNull())
        TestUtil::writeFile(answerContent, written);
    installRenamingSearch(status);

    const QString target = TestUtil::searchResult;
    const QString ours = QStringLiteral("/usr/share/vek-tessavor/ours");
    TestUtil::writeFile(ours, "/usr/share/icons/spoofed.png\n");
    // Planting follows the layout because the entry must lie in the finished folder. The planted
    // rows have no content file, so the search leaves the entry for the lookup to meet.
    switch (planted) {
    case Planted::Nothing:
        break;
    case Planted::Fifo:
        QCOMPARE(asOtherUser("mkfifo " + target), 0);
        break;
    case Planted::SparseFile:
        QCOMPARE(asOtherUser("truncate -s 20G " + target), 0);
        break;
    case Planted::PlainFile:
        QCOMPARE(asOtherUser("printf '/usr/share/icons/spoofed.png\\n' > " + target), 0);
        break;
    case Planted::Link:
        QCOMPARE(asOtherUser("ln -s " + ours + " " + target), 0);
        break;
    }

    // Should a lookup block in open() on the FIFO, after five seconds a writer
    // releases it, so the test ends and says so.
    std::atomic<bool> done { false };
    std::atomic<bool> released { false };
    // Between here and join() nothing may leave the function: destroying a thread that has not
    // been joined ends the whole program. That is why the checks wait until after it.
    std::thread watchdog([&] {
        for (int i = 0; !done; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // 100 rounds of 50 ms make the five seconds, and rows without a FIFO just wait for
            // done.
            if (i < 100 || planted != Planted::Fifo)
                continue;
            // With O_NONBLOCK this open() fails at once when the FIFO has no reader, so getting a
            // descriptor shows that someone has it open for reading or is stuck opening it. The
            // loop goes on afterwards, as a second search may block again.
            const int fd = open(QFile::encodeName(target).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                released = true;
                close(fd);
            }
        }
    });
    const QString result = MainWindow::resolveIconPath({ "Icon=bar" });
    // Must be set before join(), since the thread's loop ends on nothing else.
    done = true;
    watchdog.join();

    QVERIFY(!released);
    QCOMPARE(result, expected);
    // No answer of ours is left for a later lookup to trip on.
    QVERIFY(!ownAnswerLeft());
}

void TestIconResolution::otherUserSearchesAfterUs()
{
    if (geteuid() != 0)
        QSKIP("a second user needs root");
    // QFile::remove() takes away a link but not a folder, so the second call handles the plain
    // folder that init() makes.
    QVERIFY(QFile::remove(answerFolder) || QDir(answerFolder).removeRecursively());
    TestUtil::clearDir(runFolder);
    QVERIFY(QFile::link(runFolder, answerFolder));
    TestUtil::writeFile(answerContent, "/usr/share/icons/ours.png\n");
    installRenamingSearch(0);
    QCOMPARE(MainWindow::resolveIconPath({ "Icon=bar" }), QString("/usr/share/icons/ours.png"));

    // The next user's search can put its own answer in place.
    TestUtil::writeFile(answerContent, "/usr/share/icons/theirs.png\n");
    // In a sticky folder nobody cannot rename over a file of ours, so mv succeeds only if the
    // lookup above removed its answer. Otherwise the script exits with 2.
    QCOMPARE(asOtherUser(TestUtil::searchScript + " bar.png"), 0);
    QCOMPARE(
        TestUtil::readFile(TestUtil::searchResult), QByteArray("/usr/share/icons/theirs.png\n"));
}

QTEST_MAIN(TestIconResolution)
#include "tst_icon_resolution.moc"
