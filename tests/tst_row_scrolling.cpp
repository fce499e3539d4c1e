/*
 * Fills a MainWindow with 200 desktop entries, moves its list by wheel, keys and scroll bar, and
 * checks which row widgets exist in the "all" and "part" containers. Entries are written before
 * the window is made, as it builds its lists from them unasked. Rows are identified by their
 * vertical position, one each 81 pixels. Discarded rows may stay in the container until deferred
 * deletes are processed, so the tests do that before they count widgets.
 */
#include "mainwindow.h"
#include "slide_button.h"
#include "testutil.h"

#include <QCheckBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QtTest>

// A long list keeps the widgets of the rows near the view only; what any
// scroll brings into view exists before it is painted.
class TestRowScrolling : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void rowsNearTheView_data();
    void rowsNearTheView();
    void passWritesEveryRow_data();
    void passWritesEveryRow();
    void pressedStateOutlivesTheRow();
    void rebuildAfterScrolling();
    void fewWidgetsForManyEntries();
};

namespace {

constexpr int entryCount = 200;
// A row is 80 pixels high and one pixel of gap follows, so row 2 starts at 162.
constexpr int pitch = 81;
constexpr int viewHeight = 420; // the scroll area without its one-pixel frame

// Padded to three digits, as in "App 007", so that sorting by name gives the numeric order the
// tests rely on.
QString appName(int i)
{
    return QStringLiteral("App %1").arg(i, 3, 10, QLatin1Char('0'));
}

// Entries app-000 ... sorted as they are numbered; every seventh blacklisted.
void writeEntries(int count)
{
    // Numbers 3, 10, 17 and so on up to 199 get the Exec line that marks an entry as blacklisted,
    // 29 of the 200.
    for (int i = 0; i < count; ++i)
        TestUtil::writeEntry(QStringLiteral("app-%1.desktop").arg(i, 3, 10, QLatin1Char('0')),
            { "[Desktop Entry]", "Name=" + appName(i), "Comment=Number " + QString::number(i),
                i % 7 == 3 ? "Exec=warning_dialog" : "Exec=app" });
}

QWidget *child(QWidget &window, const char *name)
{
    return window.findChild<QWidget *>(QString::fromLatin1(name));
}

QScrollBar *bar(QWidget &window)
{
    return window.findChild<QScrollArea *>("scrollArea")->verticalScrollBar();
}

// The rows of a container that are not on their way out, by row index.
QMap<int, QWidget *> madeRows(QWidget *container)
{
    QMap<int, QWidget *> rows;
    for (QWidget *row : TestUtil::rowsOf(container)) {
        // A new child that was never shown also counts as hidden, but lacks the explicit show/hide
        // mark, so it is kept. Only rows hidden by an explicit call are left out. Two rows at one
        // place would share a key and count once.
        if (!row->isHidden() || !row->testAttribute(Qt::WA_WState_ExplicitShowHide))
            rows.insert(row->y() / pitch, row);
    }
    return rows;
}

void showActive(MainWindow &w)
{
    w.show();
    w.activateWindow();
    // The scroll area can hold the keyboard focus only in an active window, and the key rows
    // depend on that.
    QVERIFY(QTest::qWaitForWindowActive(&w));
}

void wheel(QWidget *viewport, int notches)
{
    const QPoint at(100, 100);
    for (int i = 0; i < notches; ++i) {
        // An angle of -120 is one notch down. sendEvent delivers it directly, so the list has
        // scrolled on return with no pass through the event loop.
        QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
            Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &event);
    }
}

}

void TestRowScrolling::initTestCase()
{
    QVERIFY(TestUtil::inSandbox());
}

void TestRowScrolling::init()
{
    TestUtil::clearFixtures();
}

void TestRowScrolling::rowsNearTheView_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("count");
    QTest::newRow("as started") << "none" << 0;
    QTest::newRow("wheel, 10 notches") << "wheel" << 10;
    QTest::newRow("wheel, 100 notches") << "wheel" << 100;
    // For drag rows the count is the slider position asked for, not a number of repeats.
    QTest::newRow("scroll bar dragged to the middle") << "drag" << 8000;
    // Far beyond the range on purpose: the scroll bar stops at its maximum, 200 * 81 - 420 =
    // 15780.
    QTest::newRow("scroll bar dragged to the end") << "drag" << 1000000;
    QTest::newRow("scroll bar moved by a step") << "value" << 20;
    QTest::newRow("Down, 7 times") << "Down" << 7;
    QTest::newRow("Page Down, 4 times") << "PageDown" << 4;
    QTest::newRow("End") << "End" << 1;
    QTest::newRow("End, then Page Up twice") << "End PageUp" << 2;
    QTest::newRow("End, then Home") << "End Home" << 1;
}

void TestRowScrolling::rowsNearTheView()
{
    QFETCH(QString, how);
    QFETCH(int, count);
    writeEntries(entryCount);
    MainWindow w;
    showActive(w);
    QWidget *all = child(w, "all");
    QScrollBar *scrollBar = bar(w);
    // The container has the full height of 16200 pixels though few rows exist, so the scroll range
    // is right from the start.
    QCOMPARE(all->height(), entryCount * pitch);
    child(w, "scrollArea")->setFocus();
    QVERIFY(child(w, "scrollArea")->hasFocus());

    const QStringList words = how.split(' ');
    if (how == "wheel") {
        wheel(child(w, "scrollArea")->findChild<QWidget *>("qt_scrollarea_viewport"), count);
    } else if (how == "drag") {
        // With the slider held down, a change of position is signalled as a user's drag, which is
        // not the same path as setValue below.
        scrollBar->setSliderDown(true);
        scrollBar->setSliderPosition(count);
        scrollBar->setSliderDown(false);
    } else if (how == "value") {
        scrollBar->setValue(count);
    } else if (how != "none") {
        const QMap<QString, Qt::Key> keys { { "Down", Qt::Key_Down },
            { "PageDown", Qt::Key_PageDown }, { "PageUp", Qt::Key_PageUp }, { "End", Qt::Key_End },
            { "Home", Qt::Key_Home } };
        // In a two-word row the first key is pressed once and only the last one is repeated: "End
        // PageUp" with 2 is End, Page Up, Page Up.
        if (words.size() == 2)
            QTest::keyClick(child(w, "scrollArea"), keys.value(words.first()));
        for (int i = 0; i < count; ++i)
            QTest::keyClick(child(w, "scrollArea"), keys.value(words.last()));
    }
    const int top = scrollBar->value();
    // A step is 20 pixels, a wheel notch three steps, and a page the height of the view. "End
    // PageUp" with 2 thus expects 15780 - 840 = 14940.
    const int expectedTop = QMap<QString, int> { { "none", 0 }, { "wheel", 60 * count },
        { "drag", count }, { "value", count }, { "Down", 20 * count },
        { "PageDown", viewHeight * count }, { "End", scrollBar->maximum() },
        { "End PageUp", scrollBar->maximum() - viewHeight * count },
        { "End Home", 0 } }.value(how);
    // Drags and wheel turns may ask for more than the range allows, hence the limit on the
    // expected value.
    QCOMPARE(top, std::min(expectedTop, scrollBar->maximum()));
    QCOMPARE(scrollBar->maximum(), entryCount * pitch - viewHeight);

    // Before any event is processed, so before the scroll is painted: every
    // row within a screen of the view exists, is shown and shows its entry.
    const QMap<int, QWidget *> made = madeRows(all);
    // One screen above the view to one below it. At scroll 8000 this is (8000 - 420) / 81 = 93 to
    // (8000 + 840) / 81 = 109. The limits keep the range inside the list at either end.
    const int firstNear = std::max(0, (top - viewHeight) / pitch);
    const int lastNear = std::min(entryCount - 1, (top + 2 * viewHeight) / pitch);
    for (int i = firstNear; i <= lastNear; ++i) {
        QWidget *row = made.value(i);
        QVERIFY2(row, qPrintable(QString("row %1 missing at scroll %2").arg(i).arg(top)));
        QVERIFY(row->isVisible());
        QCOMPARE(row->geometry(), QRect(0, pitch * i, 418, 80));
        QCOMPARE(TestUtil::rowName(row), appName(i));
        QCOMPARE(TestUtil::rowComment(row), "Number " + QString::number(i));
        // A row made late must still get the state of its own entry, and so must the name and
        // comment above.
        QCOMPARE(TestUtil::switchOf(row)->getState(), i % 7 == 3);
        QCOMPARE(TestUtil::switchOf(row)->geometry(), QRect(305, 25, 100, 30));
    }
    // Far from the view there are no rows.
    for (int i : made.keys()) {
        // Three screens and one row of slack on either side. At scroll 8000 rows 82 to 120 may
        // exist, and a row beyond them means that old rows are not dropped.
        QVERIFY2(i * pitch + 80 > top - 3 * viewHeight - pitch
                && i * pitch < top + 4 * viewHeight + pitch,
            qPrintable(QString("row %1 still made at scroll %2").arg(i).arg(top)));
    }
    TestUtil::processDeferredDeletes();
    // madeRows keeps one row for each place and skips hidden ones, so equal sizes mean no
    // duplicates and no leftovers.
    QCOMPARE(madeRows(all).size(), TestUtil::rowsOf(all).size());
    // The map was taken before the deletes, so this also shows that processing them neither made
    // nor removed a row in use.
    QCOMPARE(all->findChildren<slide_button *>().size(), made.size());
}

void TestRowScrolling::passWritesEveryRow_data()
{
    QTest::addColumn<bool>("allList");
    QTest::newRow("all applications") << true;
    QTest::newRow("blacklisted") << false;
}

void TestRowScrolling::passWritesEveryRow()
{
    QFETCH(bool, allList);
    writeEntries(entryCount);
    MainWindow w;
    showActive(w);
    // Starts well down the list, so that the return to the top checked below is a real change.
    bar(w)->setValue(5000);

    TestUtil::MessageCapture messages;
    TestUtil::StdoutCapture out;
    allList ? w.buildAllList() : w.buildPartList();

    // Every entry of the pass is read, resolved and described, in order,
    // whether or not its row is on screen.
    QStringList described;
    QStringList expected;
    for (int i = 0; i < entryCount; ++i) {
        if (allList || i % 7 == 3) {
            // The spelling is that of the messages and has to match exactly. The entries have no
            // Icon line, so the same default picture is expected for each.
            expected << "recive application name is \"" + appName(i) + "\""
                     << "recive application comment is \"Number " + QString::number(i) + "\""
                     << "recive application icon is \"/usr/share/pixmaps/tessavor.png\"";
        }
    }
    // Other messages are dropped but the order is kept, so a described entry out of turn fails the
    // comparison.
    for (const QString &line : messages.lines) {
        if (line.startsWith("recive application name")
            || line.startsWith("recive application comment")
            || line.startsWith("recive application icon"))
            described.append(line);
    }
    QCOMPARE(described, expected);
    // Blacklisted entries start at 3 and come every seventh: (200 + 3) / 7 = 29 rows, 2349 pixels
    // high.
    const int rows = allList ? entryCount : (entryCount + 3) / 7;
    QCOMPARE(child(w, allList ? "all" : "part")->height(), rows * pitch);
    QCOMPARE(child(w, "scrollAreaWidgetContents")->height(), rows * pitch);
    // A pass starts the list at its top, as it always has.
    QCOMPARE(bar(w)->value(), 0);
    // Each row once, though the pass scrolled the list while it ran.
    TestUtil::processDeferredDeletes();
    QSet<int> places;
    for (const QWidget *row : TestUtil::rowsOf(child(w, allList ? "all" : "part")))
        places.insert(row->y());
    // The set drops equal positions, so a smaller set would mean two rows on top of each other.
    QCOMPARE(places.size(), TestUtil::rowsOf(child(w, allList ? "all" : "part")).size());
    QVERIFY(places.contains(0));
}

void TestRowScrolling::pressedStateOutlivesTheRow()
{
    TestUtil::installWorkingChangeScript();
    writeEntries(entryCount);
    MainWindow w;
    showActive(w);
    QWidget *all = child(w, "all");
    // Good only until the scroll below, which discards this row. After that the switch is looked
    // up anew.
    slide_button *first = TestUtil::switchOf(madeRows(all).value(0));
    QTest::mousePress(first, Qt::LeftButton);
    QTest::mouseRelease(first, Qt::LeftButton);
    QVERIFY(first->getState());
    QVERIFY(TestUtil::entryBlacklisted("app-000.desktop"));

    // Far enough for the first row to go, and back.
    bar(w)->setValue(bar(w)->maximum());
    TestUtil::processDeferredDeletes();
    // Proves the widget is gone, so the state read after scrolling back cannot come from the old
    // switch.
    QVERIFY(!madeRows(all).contains(0));
    bar(w)->setValue(0);
    QVERIFY(madeRows(all).contains(0));
    QVERIFY(TestUtil::switchOf(madeRows(all).value(0))->getState());
    // The neighbour was never pressed: the state must return to the right row, not to whichever is
    // made next.
    QVERIFY(!TestUtil::switchOf(madeRows(all).value(1))->getState());
}

void TestRowScrolling::rebuildAfterScrolling()
{
    TestUtil::installWorkingChangeScript();
    writeEntries(entryCount);
    MainWindow w;
    showActive(w);
    bar(w)->setValue(6000);
    // The blacklisted list, then back to all applications.
    QTest::mouseClick(w.findChild<QCheckBox *>("show_all"), Qt::LeftButton);
    TestUtil::processDeferredDeletes();
    QWidget *part = child(w, "part");
    // blacklistCount is shared with the main window, which updates it when the list is rebuilt.
    QCOMPARE(blacklistCount, (entryCount + 3) / 7);
    QCOMPARE(bar(w)->value(), 0);
    QCOMPARE(madeRows(part).value(0)->isVisible(), true);
    // Places in this list count blacklisted entries only, so place 0 shows entry 3 and place 1
    // entry 10.
    QCOMPARE(TestUtil::rowName(madeRows(part).value(0)), appName(3));
    QCOMPARE(TestUtil::rowName(madeRows(part).value(1)), appName(10));

    // A press in the blacklisted list, with the rows scrolled, rebuilds it.
    bar(w)->setValue(bar(w)->maximum());
    // Used twice: 28 is the place of the last of 29 rows, and also the number of rows left once
    // that one is taken off the list.
    const int last = blacklistCount - 1;
    QWidget *row = madeRows(part).value(last);
    QVERIFY(row);
    QTest::mouseClick(TestUtil::switchOf(row), Qt::LeftButton);
    // The pressed row may be deleted here, so neither it nor its switch is used after this point.
    TestUtil::processDeferredDeletes();
    QCOMPARE(blacklistCount, last);
    QCOMPARE(part->height(), last * pitch);
    // The list was at its end when the rebuild came, yet its first row must exist again and be
    // visible.
    QCOMPARE(TestUtil::rowName(madeRows(part).value(0)), appName(3));
    QVERIFY(madeRows(part).value(0)->isVisible());

    QTest::mouseClick(w.findChild<QCheckBox *>("show_all"), Qt::LeftButton);
    TestUtil::processDeferredDeletes();
    QCOMPARE(bar(w)->value(), 0);
    QCOMPARE(TestUtil::rowName(madeRows(child(w, "all")).value(0)), appName(0));
    QVERIFY(madeRows(child(w, "all")).value(0)->isVisible());
}

void TestRowScrolling::fewWidgetsForManyEntries()
{
    writeEntries(entryCount);
    MainWindow w;
    showActive(w);
    // Two lists, each at most the rows of the view and three screens on
    // either side.
    const int bound = 2 * ((7 * viewHeight) / pitch + 3);
    // The limit is 2 * (2940 / 81 + 3) = 78 switches, against 229 if both lists kept a widget for
    // each entry.
    QVERIFY(w.findChildren<slide_button *>().size() <= bound);
    // 97 is no multiple of the 81-pixel pitch, so the view's edge cuts the rows at changing
    // offsets.
    for (int top = 0; top <= bar(w)->maximum(); top += 97) {
        bar(w)->setValue(top);
        TestUtil::processDeferredDeletes();
        QVERIFY2(
            w.findChildren<slide_button *>().size() <= bound, qPrintable(QString::number(top)));
    }
}

QTEST_MAIN(TestRowScrolling)
#include "tst_row_scrolling.moc"
