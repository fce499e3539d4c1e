/*
 * Checks one pass over the desktop entries that fills the blacklist: which Exec line counts as the
 * marker, how rows are laid out, what is logged and what happens to entries that cannot be opened.
 * Entries are written to the applications folder, then either the MainWindow constructor or a
 * direct buildPartList() call reads them. Because a pass reads the folder anew, a test can rewrite
 * an entry and call buildPartList() again. Old rows go through deferred deletion, which has to be
 * flushed before rows are counted.
 */
#include "mainwindow.h"
#include "slide_button.h"
#include "testutil.h"

#include <QtTest>

#include <unistd.h>

class TestPartList : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void marker_data();
    void marker();
    void threeBlacklistedThenOneTakenOff();
    void passWithoutBlacklistedEntry();
    void passDebugLines();
    void unopenableEntryPassedOver_data();
    void unopenableEntryPassedOver();
};

namespace {
QWidget *child(QWidget &window, const char *name)
{
    return window.findChild<QWidget *>(QString::fromLatin1(name));
}

// The file name is separate from the shown name, and calling this again for the same file switches
// the entry on or off the blacklist.
void writeApp(const QString &fileName, const QString &name, bool blacklisted)
{
    TestUtil::writeEntry(fileName,
        { "[Desktop Entry]", "Name=" + name,
            blacklisted ? "Exec=warning_dialog" : "Exec=" + name.toLower() });
}
}

void TestPartList::initTestCase()
{
    QVERIFY(TestUtil::inSandbox());
}

void TestPartList::init()
{
    TestUtil::clearFixtures();
}

// The value has to match warning_dialog exactly, including case and blanks, after the line is cut
// at its = signs.
void TestPartList::marker_data()
{
    QTest::addColumn<QStringList>("execLines");
    QTest::addColumn<bool>("blacklisted");

    QTest::newRow("exact marker") << QStringList { "Exec=warning_dialog" } << true;
    QTest::newRow("marker with a field code") << QStringList { "Exec=warning_dialog %U" } << false;
    QTest::newRow("marker after a blank") << QStringList { "Exec= warning_dialog" } << false;
    // Cut at each =, the line gives "Exec", "warning_dialog" and "x"; the second piece is the one
    // compared, so it matches.
    QTest::newRow("marker cut at a second =") << QStringList { "Exec=warning_dialog=x" } << true;
    QTest::newRow("marker in another case") << QStringList { "Exec=Warning_dialog" } << false;
    QTest::newRow("blank before the =") << QStringList { "Exec =warning_dialog" } << false;
    // The Exec line of the main group comes first and decides; a later one in an action group
    // changes nothing, in either direction.
    QTest::newRow("marker only in an action group")
        << QStringList { "Exec=app", "[Desktop Action new]", "Exec=warning_dialog" } << false;
    QTest::newRow("marker first, command in an action group")
        << QStringList { "Exec=warning_dialog", "[Desktop Action new]", "Exec=app --new" } << true;
    // TryExec= contains the text Exec=, so a search for that text anywhere in the line would
    // wrongly match here.
    QTest::newRow("no Exec line") << QStringList { "TryExec=warning_dialog" } << false;
}

// Uses the lists as the constructor leaves them. The switch in the list of all entries and the
// presence of a row in the blacklist must agree on the same entry.
void TestPartList::marker()
{
    QFETCH(QStringList, execLines);
    QFETCH(bool, blacklisted);
    TestUtil::writeEntry("app.desktop", QStringList { "[Desktop Entry]", "Name=App" } + execLines);

    MainWindow w;
    const QList<QWidget *> allRows = TestUtil::rowsOf(child(w, "all"));
    QCOMPARE(allRows.size(), 1);
    QCOMPARE(TestUtil::switchOf(allRows.first())->getState(), blacklisted);

    QCOMPARE(blacklistCount, blacklisted ? 1 : 0);
    const QList<QWidget *> partRows = TestUtil::rowsOf(child(w, "part"));
    QCOMPARE(partRows.size(), blacklisted ? 1 : 0);
    if (blacklisted) {
        QCOMPARE(TestUtil::rowName(partRows.first()), "App");
        slide_button *sw = TestUtil::switchOf(partRows.first());
        QVERIFY(sw->getState());
        // Inside a row 80 high, a switch 30 high at y 25 is centred: 25 + 30 + 25 = 80.
        QCOMPARE(sw->geometry(), QRect(300, 25, 100, 30));
    }
}

// The entries are written out of order and with a plain one among them, so the rows must come out
// sorted and without a gap for Dog.
void TestPartList::threeBlacklistedThenOneTakenOff()
{
    writeApp("b.desktop", "Bee", true);
    writeApp("A.desktop", "Ant", true);
    writeApp("dog.desktop", "Dog", false);
    writeApp("c.desktop", "Cat", true);
    MainWindow w;
    QWidget *part = child(w, "part");
    QWidget *contents = child(w, "scrollAreaWidgetContents");

    w.buildPartList();
    TestUtil::processDeferredDeletes();
    QCOMPARE(blacklistCount, 3);
    QList<QWidget *> rows = TestUtil::rowsOf(part);
    QCOMPARE(TestUtil::rowNames(part), QStringList({ "Ant", "Bee", "Cat" }));
    for (int i = 0; i < rows.size(); ++i) {
        // Rows are 80 high with 1 free between them, so the three start at 0, 81 and 162.
        QCOMPARE(rows.at(i)->geometry(), QRect(0, 81 * i, 418, 80));
        QVERIFY(TestUtil::switchOf(rows.at(i))->getState());
    }
    // Three rows give 3 * 81 = 243; the scroll area's contents must take the same height, or the
    // last rows could not be scrolled to.
    QCOMPARE(part->geometry(), QRect(0, 0, 418, 243));
    QCOMPARE(contents->geometry(), QRect(0, 0, 418, 243));

    writeApp("b.desktop", "Bee", false);
    w.buildPartList();
    TestUtil::processDeferredDeletes();
    QCOMPARE(blacklistCount, 2);
    // The list has to be fetched again, as the pointers from the first pass are dangling after the
    // flush.
    rows = TestUtil::rowsOf(part);
    QCOMPARE(TestUtil::rowNames(part), QStringList({ "Ant", "Cat" }));
    QCOMPARE(rows.at(0)->geometry(), QRect(0, 0, 418, 80));
    QCOMPARE(rows.at(1)->geometry(), QRect(0, 81, 418, 80));
    // Two rows are left: 2 * 81 = 162, so the height shrinks too.
    QCOMPARE(part->geometry(), QRect(0, 0, 418, 162));
    QCOMPARE(contents->geometry(), QRect(0, 0, 418, 162));
}

// When a pass finds nothing, the count drops to 0 and the rows go, but both geometries keep the
// values of the pass before.
void TestPartList::passWithoutBlacklistedEntry()
{
    writeApp("a.desktop", "Ant", true);
    writeApp("b.desktop", "Bee", false);
    MainWindow w;
    QWidget *part = child(w, "part");
    QWidget *contents = child(w, "scrollAreaWidgetContents");
    QCOMPARE(blacklistCount, 1);
    const QRect partBefore = part->geometry();
    const QRect contentsBefore = contents->geometry();

    writeApp("a.desktop", "Ant", false);
    w.buildPartList();
    TestUtil::processDeferredDeletes();
    QCOMPARE(blacklistCount, 0);
    QVERIFY(TestUtil::rowsOf(part).isEmpty());
    QCOMPARE(part->geometry(), partBefore);
    QCOMPARE(contents->geometry(), contentsBefore);
}

// Pins the log of one pass, line by line and in order. Just the blacklisted entry is logged in
// detail; other.desktop adds nothing.
void TestPartList::passDebugLines()
{
    TestUtil::writeEntry("app.desktop",
        { "[Desktop Entry]", "Name=App", "Name[zh_CN]=Ap", "Comment=Does it", "Icon=/opt/app.png",
            "Exec=warning_dialog" });
    writeApp("other.desktop", "Other", false);
    // Counted in "file number is: 3" along with the two entries, yet the marker inside it has no
    // effect, as its name does not end in .desktop.
    TestUtil::writeFile(TestUtil::applicationsDir + "/notes.txt", "Exec=warning_dialog\n");
    MainWindow w;

    // Starts after the constructor, which already made a pass of its own.
    TestUtil::MessageCapture messages;
    w.buildPartList();
    QCOMPARE(messages.lines,
        QStringList({ "file number is: 3", "\"app.desktop\"", "6666666666 1",
            "(\"Name=App\", \"Name[zh_CN]=Ap\")", "(\"Comment=Does it\")",
            "(\"Icon=/opt/app.png\")", "recive application name is \"Ap\"",
            "recive application comment is \"Does it\"",
            "recive application icon is \"/opt/app.png\"",
            "recive application is \"warning_dialog\"", "77777777777" }));
}

void TestPartList::unopenableEntryPassedOver_data()
{
    QTest::addColumn<bool>("folder");
    QTest::newRow("subdirectory named like an entry") << true;
    QTest::newRow("file without read permission") << false;
}

// An entry that cannot be opened is reported on standard output and skipped, and the pass goes on
// with the others.
void TestPartList::unopenableEntryPassedOver()
{
    QFETCH(bool, folder);
    // Root is not bound by permission bits, so the file would open and the case could not occur.
    if (!folder && geteuid() == 0)
        QSKIP("root reads a file without read permission");
    writeApp("a.desktop", "Ant", true);
    const QString broken = TestUtil::applicationsDir + "/broken.desktop";
    if (folder) {
        QDir().mkpath(broken);
    } else {
        writeApp("broken.desktop", "Broken", true);
        // Comes after the writing, and leaves the owner no read permission. The entry carries the
        // marker, so a count of 1 shows that it was not read.
        QFile::setPermissions(broken, QFile::WriteOwner);
    }
    MainWindow w;

    // Started after the window is built, so the report of this pass is the single one expected.
    TestUtil::StdoutCapture out;
    w.buildPartList();
    TestUtil::processDeferredDeletes();
    QCOMPARE(out.text(), "Open failed:" + broken + "\n");
    QCOMPARE(blacklistCount, 1);
    QCOMPARE(TestUtil::rowNames(child(w, "part")), QStringList { "Ant" });
}

QTEST_MAIN(TestPartList)
#include "tst_part_list.moc"
