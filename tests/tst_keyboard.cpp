#include "mainwindow.h"
#include "slide_button.h"
#include "testutil.h"

#include <QAccessible>
#include <QCheckBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

// The list used with the keyboard alone, and what a screen reader learns of
// its switches.
class TestKeyboard : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void tabOrder_data();
    void tabOrder();
    void keysPressTheFocusedSwitch_data();
    void keysPressTheFocusedSwitch();
    void keyboardStaysInTheBlacklistedList();
    void keysScrollAroundTheFocusedSwitch_data();
    void keysScrollAroundTheFocusedSwitch();
    void focusedSwitchIsMarked();
    void focusedButtonIsShown_data();
    void focusedButtonIsShown();
    void switchOutOfViewLosesTheKeyboard();
    void accessibleSwitch_data();
    void accessibleSwitch();
};

namespace {

constexpr int pitch = 81;

QString appName(int i)
{
    return QStringLiteral("App %1").arg(i, 2, 10, QLatin1Char('0'));
}

QString appFile(int i)
{
    return QStringLiteral("app-%1.desktop").arg(i, 2, 10, QLatin1Char('0'));
}

void writeEntries(int count, const QList<int> &blacklisted = {})
{
    for (int i = 0; i < count; ++i)
        TestUtil::writeEntry(appFile(i),
            { "[Desktop Entry]", "Name=" + appName(i), "Comment=Does " + QString::number(i),
                blacklisted.contains(i) ? "Exec=warning_dialog" : "Exec=app" });
}

QWidget *child(QWidget &window, const char *name)
{
    return window.findChild<QWidget *>(QString::fromLatin1(name));
}

QScrollBar *bar(QWidget &window)
{
    return window.findChild<QScrollArea *>("scrollArea")->verticalScrollBar();
}

void showActive(MainWindow &w)
{
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
}

// The switch of the row with the index, in a container, if it is made.
slide_button *switchAt(QWidget *container, int rowIndex)
{
    for (QWidget *row : TestUtil::rowsOf(container)) {
        if (row->y() == rowIndex * pitch && !row->isHidden())
            return TestUtil::switchOf(row);
    }
    return nullptr;
}

// What has the keyboard, in words: a widget's object name, or "all N" and
// "part N" for the switch of row N.
QString focusName(MainWindow &w)
{
    QWidget *focused = QApplication::focusWidget();
    if (auto *sw = qobject_cast<slide_button *>(focused)) {
        QWidget *row = sw->parentWidget();
        return QString("%1 %2").arg(row->parentWidget()->objectName()).arg(row->y() / pitch);
    }
    return focused && w.isAncestorOf(focused) ? focused->objectName() : QString("(outside)");
}

}

void TestKeyboard::initTestCase()
{
    QVERIFY(TestUtil::inSandbox());
}

void TestKeyboard::init()
{
    TestUtil::clearFixtures();
}

void TestKeyboard::tabOrder_data()
{
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("scroll");
    QTest::addColumn<bool>("backwards");
    QTest::addColumn<QStringList>("order");

    const QStringList buttons { "back", "show_all", "min", "close", "pushButton", "scrollArea" };
    QTest::newRow("at the top") << 20 << 0 << false
                                << QStringList { "all 0", "all 1", "all 2", "all 3", "all 4" }
            + buttons;
    QTest::newRow("at the top, backwards")
        << 20 << 0 << true
        << QStringList { "pushButton", "close", "min", "show_all", "back", "all 4", "all 3",
               "all 2", "all 1", "all 0", "scrollArea" };
    // At 500 the rows 6 to 11 are in view, row 6 only from its switch down.
    QTest::newRow("scrolled") << 20 << 500 << false
                              << QStringList { "all 6", "all 7", "all 8", "all 9", "all 10" }
            + buttons;
    QTest::newRow("two rows") << 2 << 0 << false << QStringList { "all 0", "all 1" } + buttons;
    QTest::newRow("no row") << 0 << 0 << false << buttons;
}

void TestKeyboard::tabOrder()
{
    QFETCH(int, entries);
    QFETCH(int, scroll);
    QFETCH(bool, backwards);
    QFETCH(QStringList, order);
    writeEntries(entries);
    MainWindow w;
    showActive(w);
    // The list has the keyboard from the start.
    QCOMPARE(focusName(w), "scrollArea");
    bar(w)->setValue(scroll);

    QStringList seen;
    for (int i = 0; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), backwards ? Qt::Key_Backtab : Qt::Key_Tab,
            backwards ? Qt::ShiftModifier : Qt::NoModifier);
        seen << focusName(w);
    }
    QCOMPARE(seen, order);
}

void TestKeyboard::keysPressTheFocusedSwitch_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("initial");
    QTest::newRow("Space, off") << int(Qt::Key_Space) << false;
    QTest::newRow("Space, on") << int(Qt::Key_Space) << true;
    QTest::newRow("Return, off") << int(Qt::Key_Return) << false;
    QTest::newRow("Enter on the keypad, on") << int(Qt::Key_Enter) << true;
}

void TestKeyboard::keysPressTheFocusedSwitch()
{
    QFETCH(int, key);
    QFETCH(bool, initial);
    TestUtil::installWorkingChangeScript();
    writeEntries(3, initial ? QList<int> { 1 } : QList<int> {});
    MainWindow w;
    showActive(w);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(focusName(w), "all 1");
    slide_button *sw = switchAt(child(w, "all"), 1);
    QCOMPARE(sw->getState(), initial);

    TestUtil::MessageCapture messages;
    QTest::keyPress(sw, Qt::Key(key));
    // A key press asks as a mouse press does, with the same debug lines.
    QCOMPARE(messages.lines,
        QStringList({ "\"" + appFile(1) + "\"", initial ? "false" : "true",
            initial ? "delete" : "add", "finish" }));
    QCOMPARE(TestUtil::entryBlacklisted(appFile(1)), !initial);
    if (key == Qt::Key_Space)
        QCOMPARE(sw->getState(), initial);
    // Held down, Space repeats nothing.
    QKeyEvent repeat(QEvent::KeyPress, key, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(sw, &repeat);
    QTest::keyRelease(sw, Qt::Key(key));
    QCOMPARE(sw->getState(), !initial);
    QCOMPARE(messages.lines.count("finish"), 1);
    QCOMPARE(focusName(w), "all 1");
}

void TestKeyboard::keyboardStaysInTheBlacklistedList()
{
    TestUtil::installWorkingChangeScript();
    writeEntries(6, { 1, 3, 4 });
    MainWindow w;
    showActive(w);
    w.findChild<QCheckBox *>("show_all")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(w.findChild<QCheckBox *>("show_all"), Qt::Key_Space);
    QVERIFY(!w.findChild<QCheckBox *>("show_all")->isChecked());
    QVERIFY(child(w, "part")->isVisible());
    switchAt(child(w, "part"), 1)->setFocus(Qt::TabFocusReason);

    // Taking App 03 off: the list is rebuilt, and App 04 moves up to the
    // place that had the keyboard.
    TestUtil::MessageCapture messages;
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    TestUtil::processDeferredDeletes();
    QVERIFY(messages.lines.contains("j is : 2"));
    QCOMPARE(TestUtil::rowNames(child(w, "part")), QStringList({ appName(1), appName(4) }));
    QCOMPARE(focusName(w), "part 1");
    QVERIFY(!TestUtil::entryBlacklisted(appFile(3)));

    // The last row had it: the one above takes it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    TestUtil::processDeferredDeletes();
    QCOMPARE(TestUtil::rowNames(child(w, "part")), QStringList({ appName(1) }));
    QCOMPARE(focusName(w), "part 0");
    // The last one: the list is empty, and the list itself has the keyboard.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    TestUtil::processDeferredDeletes();
    QVERIFY(messages.lines.contains("last one"));
    QCOMPARE(focusName(w), "scrollArea");
    for (int i : { 1, 3, 4 })
        QVERIFY(!TestUtil::entryBlacklisted(appFile(i)));
}

void TestKeyboard::keysScrollAroundTheFocusedSwitch_data()
{
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<int>("scroll");
    const int max = 40 * pitch - 420;
    QTest::newRow("Down") << QList<int> { Qt::Key_Down } << 20;
    QTest::newRow("Down, Up") << QList<int> { Qt::Key_Down, Qt::Key_Down, Qt::Key_Up } << 20;
    QTest::newRow("Page Down") << QList<int> { Qt::Key_PageDown } << 420;
    QTest::newRow("Page Down, Page Up")
        << QList<int> { Qt::Key_PageDown, Qt::Key_PageDown, Qt::Key_PageUp } << 420;
    QTest::newRow("End") << QList<int> { Qt::Key_End } << max;
    QTest::newRow("End, Home") << QList<int> { Qt::Key_End, Qt::Key_Home } << 0;
}

void TestKeyboard::keysScrollAroundTheFocusedSwitch()
{
    QFETCH(QList<int>, keys);
    QFETCH(int, scroll);
    writeEntries(40);
    MainWindow w;
    showActive(w);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(focusName(w), "all 0");
    for (int key : keys)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    QCOMPARE(bar(w)->value(), scroll);
    // The rows brought into view are there.
    for (int i = scroll / pitch; i * pitch < scroll + 420; ++i) {
        QVERIFY2(switchAt(child(w, "all"), i), qPrintable(QString::number(i)));
        QVERIFY(switchAt(child(w, "all"), i)->isVisible());
    }
}

void TestKeyboard::focusedSwitchIsMarked()
{
    // Enough rows for the scroll bar, which leaves the view narrower than a row.
    writeEntries(8);
    MainWindow w;
    showActive(w);
    slide_button *sw = switchAt(child(w, "all"), 0);
    const QImage unfocused = sw->grab().toImage();
    const QImage window = w.grab().toImage();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(sw->hasFocus());
    const QImage focused = sw->grab().toImage();
    // Reaching the switch moves nothing in the window, not even sideways.
    const QImage windowFocused = w.grab().toImage();
    QRect changedInWindow;
    for (int y = 0; y < window.height(); ++y) {
        for (int x = 0; x < window.width(); ++x) {
            if (window.pixel(x, y) != windowFocused.pixel(x, y))
                changedInWindow |= QRect(x, y, 1, 1);
        }
    }
    QCOMPARE(changedInWindow, QRect(sw->mapTo(&w, QPoint(0, 22)), QSize(76, 2)));

    // The picture stays as it is; the mark is below it, and nowhere else.
    QCOMPARE(focused.copy(0, 0, 76, 20), unfocused.copy(0, 0, 76, 20));
    QVERIFY(focused != unfocused);
    QRect changed;
    for (int y = 0; y < focused.height(); ++y) {
        for (int x = 0; x < focused.width(); ++x) {
            if (focused.pixel(x, y) != unfocused.pixel(x, y))
                changed |= QRect(x, y, 1, 1);
        }
    }
    QCOMPARE(changed, QRect(0, 22, 76, 2));

    // Away from the switch, the window looks as before.
    w.findChild<QPushButton *>("back")->setFocus(Qt::TabFocusReason);
    QCOMPARE(sw->grab().toImage(), unfocused);
    child(w, "scrollArea")->setFocus(Qt::TabFocusReason);
    QCOMPARE(w.grab().toImage(), window);
    // A click never gives a switch the keyboard.
    QTest::mouseClick(switchAt(child(w, "all"), 2), Qt::LeftButton);
    QCOMPARE(focusName(w), "scrollArea");
}

namespace {
// The smallest rectangle holding every pixel in which two images differ.
QRect changedRect(const QImage &a, const QImage &b)
{
    QRect changed;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y))
                changed |= QRect(x, y, 1, 1);
        }
    }
    return changed;
}
}

void TestKeyboard::focusedButtonIsShown_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("tabs");
    QTest::newRow("back") << "back" << 1;
    QTest::newRow("check box") << "show_all" << 2;
    QTest::newRow("min") << "min" << 3;
    QTest::newRow("close") << "close" << 4;
    QTest::newRow("logo") << "pushButton" << 5;
}

void TestKeyboard::focusedButtonIsShown()
{
    QFETCH(QString, button);
    QFETCH(int, tabs);
    writeEntries(2);
    MainWindow w;
    showActive(w);
    const QImage unfocused = w.grab().toImage();
    // Past the two switches.
    for (int i = 0; i < tabs + 2; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget *target = child(w, qPrintable(button));
    QVERIFY(target->hasFocus());

    // Qt's style marks the button itself, and nothing else changes.
    const QRect changed = changedRect(unfocused, w.grab().toImage());
    QVERIFY(!changed.isEmpty());
    QVERIFY2(target->geometry().contains(changed), qPrintable(button));

    // Tab on, round to the list: the window looks as at the start.
    for (int i = tabs; i < 6; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(focusName(w), "scrollArea");
    QCOMPARE(w.grab().toImage(), unfocused);
}

void TestKeyboard::switchOutOfViewLosesTheKeyboard()
{
    writeEntries(40);
    MainWindow w;
    showActive(w);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(focusName(w), "all 0");
    // Scrolled by the wheel, say: Space must not press a switch nobody sees.
    bar(w)->setValue(60);
    QCOMPARE(focusName(w), "scrollArea");
    bar(w)->setValue(bar(w)->maximum());
    TestUtil::processDeferredDeletes();
    QCOMPARE(focusName(w), "scrollArea");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(focusName(w), QString("all %1").arg((bar(w)->maximum() - 25) / pitch + 1));
}

void TestKeyboard::accessibleSwitch_data()
{
    QTest::addColumn<bool>("initial");
    QTest::newRow("off") << false;
    QTest::newRow("on") << true;
}

void TestKeyboard::accessibleSwitch()
{
    QFETCH(bool, initial);
    TestUtil::installWorkingChangeScript();
    writeEntries(3, initial ? QList<int> { 2 } : QList<int> {});
    MainWindow w;
    showActive(w);
    slide_button *sw = switchAt(child(w, "all"), 2);
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(sw);
    QVERIFY(face);
    QCOMPARE(face->role(), QAccessible::CheckBox);
    QCOMPARE(face->text(QAccessible::Name), appName(2));
    QVERIFY(face->state().checkable);
    QCOMPARE(bool(face->state().checked), initial);
    QVERIFY(face->state().focusable);
    QAccessibleActionInterface *actions = face->actionInterface();
    QVERIFY(actions);
    QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));

    TestUtil::MessageCapture messages;
    actions->doAction(QAccessibleActionInterface::toggleAction());

    // The action is a press: the change request, then the flip.
    QVERIFY(messages.lines.contains(initial ? "delete" : "add"));
    QCOMPARE(TestUtil::entryBlacklisted(appFile(2)), !initial);
    QCOMPARE(sw->getState(), !initial);
    QCOMPARE(bool(face->state().checked), !initial);

    // The list and the check box are named by the labels beside them.
    QCOMPARE(QAccessible::queryAccessibleInterface(child(w, "scrollArea"))->text(QAccessible::Name),
        "applications list");
    QCOMPARE(QAccessible::queryAccessibleInterface(child(w, "show_all"))->text(QAccessible::Name),
        "show not add list");
}

QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
