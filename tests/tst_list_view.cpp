/*
 * Checks how the main window swaps between its list of all entries and its list of blacklisted
 * ones when show_all is clicked or a row's switch is pressed. Desktop entries and a change script
 * are written first, a MainWindow is built over them, and simulated mouse events drive it. The
 * outcome is read back from the rows, from blacklistCount and from captured debug and standard
 * output. Rows replaced by a rebuild die through deferred deletion, so the click helpers flush
 * pending deletes before the tests count rows.
 */
#include "mainwindow.h"
#include "slide_button.h"
#include "testutil.h"

#include <QCheckBox>
#include <QPointer>
#include <QtTest>

namespace {

enum class Script { Working, Failing };

// Counted as a whole line of standard output; the table expects it once where the actions include
// "check" and not at all elsewhere.
const QString digits = QStringLiteral("22222222222222222222222222222");

QWidget *child(QWidget &window, const char *name)
{
    return window.findChild<QWidget *>(QString::fromLatin1(name));
}

// "A" is the entry a.desktop named A.
void writeEntries(const QStringList &blacklisted, const QStringList &plain)
{
    // The Exec value decides the group: warning_dialog marks an entry as blacklisted, while its
    // own lower-cased name as command keeps it off.
    for (const QString &name : blacklisted)
        TestUtil::writeEntry(name.toLower() + ".desktop",
            { "[Desktop Entry]", "Name=" + name, "Exec=warning_dialog" });
    for (const QString &name : plain)
        TestUtil::writeEntry(name.toLower() + ".desktop",
            { "[Desktop Entry]", "Name=" + name, "Exec=" + name.toLower() });
}

// Toggles the box rather than setting it. A new window starts checked, so the first call unchecks
// and the second checks again.
void clickShowAll(MainWindow &w)
{
    QTest::mouseClick(w.findChild<QCheckBox *>("show_all"), Qt::LeftButton);
    TestUtil::processDeferredDeletes();
}

// Press and release the switch of the visible row that shows the name.
void pressSwitch(MainWindow &w, const char *list, const QString &name)
{
    QWidget *row = TestUtil::rowNamed(child(w, list), name);
    // A failure here returns from this helper alone, so a caller has to ask
    // QTest::currentTestFailed() before it goes on.
    QVERIFY2(row, qPrintable(QString("no row %1 in %2").arg(name, list)));
    // QPointer becomes null if the switch is destroyed, so a switch deleted too early shows up as
    // a failed check and not as a release on a dangling pointer.
    QPointer<slide_button> sw = TestUtil::switchOf(row);
    QTest::mousePress(sw, Qt::LeftButton);
    // A rebuild from inside the press releases the row only after its handler.
    QVERIFY(sw);
    QTest::mouseRelease(sw, Qt::LeftButton);
    TestUtil::processDeferredDeletes();
}

// The names keep the order of the rows, so expected lists have to be written in that order too.
QStringList namesSwitchedOn(QWidget *container)
{
    QStringList names;
    for (QWidget *row : TestUtil::rowsOf(container)) {
        if (TestUtil::switchOf(row)->getState())
            names.append(TestUtil::rowName(row));
    }
    return names;
}

}
// Stands outside the unnamed namespace because the macro must be used at global scope; it lets a
// data column hold a Script and QFETCH read it back.
Q_DECLARE_METATYPE(Script)

class TestListView : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void viewSwitching_data();
    void viewSwitching();
    void pressedRowDeletedAfterItsHandler();
    void manyRebuildsKeepOnlyLatestRows();
};

void TestListView::initTestCase()
{
    // When this check fails, QtTest runs none of the test functions, so nothing gets written
    // outside the sandbox.
    QVERIFY(TestUtil::inSandbox());
}

void TestListView::init()
{
    // QtTest calls this before each data row as well, so entries written for one row cannot add to
    // the counts of the next.
    TestUtil::clearFixtures();
}

// A row gives the entries, the script and the actions, then the state expected once the last
// action is done. Actions run from left to right.
void TestListView::viewSwitching_data()
{
    QTest::addColumn<QStringList>("blacklisted");
    QTest::addColumn<QStringList>("plain");
    QTest::addColumn<Script>("script");
    // "uncheck"/"check": a click on show_all; "all X"/"part X": a press on the
    // switch of the row named X in that list.
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<bool>("allShown");
    QTest::addColumn<bool>("partShown");
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("partNames");
    QTest::addColumn<QStringList>("allOn");
    // The debug lines "part", "j is :" and "last one", in order.
    QTest::addColumn<QStringList>("viewLines");
    QTest::addColumn<int>("digitLines");

    const QStringList none;
    const Script working = Script::Working;
    QTest::newRow("start state") << QStringList { "A" } << QStringList { "B" } << working << none
                                 << true << true << false << 1 << QStringList { "A" }
                                 << QStringList { "A" } << none << 0;
    // With a count of 0 the blacklist stays hidden although the box is unchecked, so neither list
    // shows.
    QTest::newRow("unchecking with nothing blacklisted")
        << none << QStringList { "B" } << working << QStringList { "uncheck" } << false << false
        << false << 0 << none << none << QStringList { "part" } << 0;
    QTest::newRow("unchecking with two blacklisted")
        << QStringList { "A", "C" } << QStringList { "B" } << working << QStringList { "uncheck" }
        << false << false << true << 2 << QStringList { "A", "C" } << QStringList { "A", "C" }
        << QStringList { "part" } << 0;
    // The press takes the count from 1 to 0, which hides the blacklist and adds "last one". A
    // still counts as switched on in the other list, because that list is not rebuilt by the
    // press.
    QTest::newRow("pressing the only blacklisted")
        << QStringList { "A" } << QStringList { "B" } << working
        << QStringList { "uncheck", "part A" } << false << false << false << 0 << none
        << QStringList { "A" } << QStringList { "part", "j is : 0", "last one" } << 0;
    QTest::newRow("pressing one of several blacklisted")
        << QStringList { "A", "C" } << QStringList { "B" } << working
        << QStringList { "uncheck", "part A" } << false << false << true << 1 << QStringList { "C" }
        << QStringList { "A", "C" } << QStringList { "part", "j is : 1" } << 0;
    // The script exits with 1 and leaves a.desktop as it was, so the rebuild after the press finds
    // both entries again: the count stays 2 and "j is : 2" is logged.
    QTest::newRow("a press that does not take effect keeps the entry")
        << QStringList { "A", "C" } << QStringList { "B" } << Script::Failing
        << QStringList { "uncheck", "part A" } << false << false << true << 2
        << QStringList { "A", "C" } << QStringList { "A", "C" }
        << QStringList { "part", "j is : 2" } << 0;
    QTest::newRow("checking again")
        << QStringList { "A" } << QStringList { "B" } << working
        << QStringList { "uncheck", "check" } << true << true << false << 1 << QStringList { "A" }
        << QStringList { "A" } << QStringList { "part" } << 1;
    // Checking rebuilds the list of all entries, so A now shows as off there and C alone is on.
    // Compare the row without the final "check", where A is still on.
    QTest::newRow("checking again after taking one off")
        << QStringList { "A", "C" } << QStringList { "B" } << working
        << QStringList { "uncheck", "part A", "check" } << true << true << false << 1
        << QStringList { "C" } << QStringList { "C" } << QStringList { "part", "j is : 1" } << 1;
    QTest::newRow("checking again with an empty blacklist")
        << QStringList { "A" } << QStringList { "B" } << working
        << QStringList { "uncheck", "part A", "check" } << true << true << false << 0 << none
        << none << QStringList { "part", "j is : 0", "last one" } << 1;
    // B turns on in its own list, yet the count stays 1 and the blacklist still holds just A,
    // since this press starts no rebuild.
    QTest::newRow("a press in the all-applications list rebuilds nothing")
        << QStringList { "A" } << QStringList { "B" } << working << QStringList { "all B" } << true
        << true << false << 1 << QStringList { "A" } << QStringList { "A", "B" } << none << 0;
    // B was blacklisted by the press before, so unchecking finds two entries where the start had
    // one.
    QTest::newRow("unchecking reads the entries as they are then")
        << QStringList { "A" } << QStringList { "B" } << working
        << QStringList { "all B", "uncheck" } << false << false << true << 2
        << QStringList { "A", "B" } << QStringList { "A", "B" } << QStringList { "part" } << 0;
}

void TestListView::viewSwitching()
{
    QFETCH(QStringList, blacklisted);
    QFETCH(QStringList, plain);
    QFETCH(Script, script);
    QFETCH(QStringList, actions);
    QFETCH(bool, checked);
    QFETCH(bool, allShown);
    QFETCH(bool, partShown);
    QFETCH(int, count);
    QFETCH(QStringList, partNames);
    QFETCH(QStringList, allOn);
    QFETCH(QStringList, viewLines);
    QFETCH(int, digitLines);
    // The script and the entries have to be in place before the window exists, because its
    // constructor already fills both lists.
    if (script == Script::Working)
        TestUtil::installWorkingChangeScript();
    else
        TestUtil::writeScript(TestUtil::changeScript, "exit 1\n");
    writeEntries(blacklisted, plain);

    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QPoint startPos = w.pos();
    // Capturing starts after the window is built, so output from the first fill does not count
    // towards viewLines or digitLines.
    TestUtil::MessageCapture messages;
    TestUtil::StdoutCapture out;
    for (const QString &action : actions) {
        if (action == "uncheck" || action == "check") {
            clickShowAll(w);
        } else {
            const QStringList words = action.split(' ');
            pressSwitch(w, qPrintable(words.at(0)), words.at(1));
        }
        // Stops after a failed press; further actions would run on a state the row does not
        // describe.
        if (QTest::currentTestFailed())
            return;
    }

    QCOMPARE(w.findChild<QCheckBox *>("show_all")->isChecked(), checked);
    // isVisibleTo tells whether the list would show with the window itself shown, so it reflects
    // the list's own hidden flag.
    QCOMPARE(child(w, "all")->isVisibleTo(&w), allShown);
    QCOMPARE(child(w, "part")->isVisibleTo(&w), partShown);
    QCOMPARE(blacklistCount, count);
    QCOMPARE(TestUtil::rowNames(child(w, "part")), partNames);
    // Blacklisted or not, an entry has one row here, so the total stays the same whatever the
    // actions did.
    QCOMPARE(TestUtil::rowsOf(child(w, "all")).size(), blacklisted.size() + plain.size());
    QCOMPARE(namesSwitchedOn(child(w, "all")), allOn);

    QStringList seen;
    // Other debug lines of a rebuild are dropped, which keeps this table independent of what a
    // pass logs about single entries.
    for (const QString &line : messages.lines) {
        if (line == "part" || line == "last one" || line.startsWith("j is :"))
            seen.append(line);
    }
    QCOMPARE(seen, viewLines);
    QCOMPARE(out.text().split('\n').count(digits), digitLines);
    QVERIFY(w.isVisible());
    QCOMPARE(w.pos(), startPos);
}

// Follows one switch through a press that rebuilds the list it sits in. The old row is hidden at
// once but must outlive the press and the release, as its own handler is still running when the
// rebuild replaces it.
void TestListView::pressedRowDeletedAfterItsHandler()
{
    TestUtil::installWorkingChangeScript();
    writeEntries({ "A", "C", "D" }, { "B" });
    MainWindow w;
    clickShowAll(w);
    QWidget *part = child(w, "part");
    QPointer<QWidget> row = TestUtil::rowNamed(part, "A");
    QVERIFY(row);
    QPointer<slide_button> sw = TestUtil::switchOf(row);

    QTest::mousePress(sw, Qt::LeftButton);
    QVERIFY(sw);
    QVERIFY(row->isHidden());
    QTest::mouseRelease(sw, Qt::LeftButton);
    QVERIFY(sw);

    // Nothing has flushed deferred deletes up to here, which is why the row and its switch could
    // still be checked above.
    TestUtil::processDeferredDeletes();
    QVERIFY(!row);
    QVERIFY(!sw);
    QCOMPARE(TestUtil::rowNames(part), QStringList({ "C", "D" }));
    QVERIFY(part->isVisibleTo(&w));
}

// Twenty clicks leave the box checked again; rows left over from any of the rebuilds would show up
// in the counts below.
void TestListView::manyRebuildsKeepOnlyLatestRows()
{
    TestUtil::installWorkingChangeScript();
    writeEntries({ "A", "C" }, { "B", "D" });
    MainWindow w;
    for (int i = 0; i < 10; ++i) {
        clickShowAll(w);
        clickShowAll(w);
    }
    // Both lists are rebuilt once more directly, with no flush in between, so one flush has to
    // clear the old rows of both.
    w.buildAllList();
    w.buildPartList();
    TestUtil::processDeferredDeletes();

    QCOMPARE(TestUtil::rowNames(child(w, "all")), QStringList({ "A", "B", "C", "D" }));
    QCOMPARE(TestUtil::rowNames(child(w, "part")), QStringList({ "A", "C" }));
    // Four switches in the list of all entries plus two in the blacklist; the search covers the
    // whole window, so a stray switch elsewhere counts too.
    QCOMPARE(w.findChildren<slide_button *>().size(), 6);
}

QTEST_MAIN(TestListView)
#include "tst_list_view.moc"
