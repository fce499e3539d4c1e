/*
 * Checks the window around the lists: its start texts and colours, dragging by the top strip,
 * hiding to the tray, closing, and the tray menu with its about program. Widgets are found by
 * object name or type, and events are sent to them either through QTest or, where exact global
 * positions matter, built by hand. Tests that need real visibility show the window and wait until
 * it is exposed, while the drag tests work on a window that is not shown. The about test also
 * writes a script in place of the external program.
 */
#include "mainwindow.h"
#include "program_runner.h"
#include "testutil.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QtTest>

#include <functional>

// Lets the data table hold activation reasons and QFETCH read them back.
Q_DECLARE_METATYPE(QSystemTrayIcon::ActivationReason)

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void startState();
    void palette();
    void dragBounds_data();
    void dragBounds();
    void dragMovesByPointer_data();
    void dragMovesByPointer();
    void pressOnButtonStartsNoDrag_data();
    void pressOnButtonStartsNoDrag();
    void minHidesAndOnlyTriggerShows_data();
    void minHidesAndOnlyTriggerShows();
    void resizeShowsNormal();
    void closingEndsEventLoop_data();
    void closingEndsEventLoop();
    void trayMenu();
    void aboutBlocksUntilEnd();
};

namespace {

// Delivers a mouse event straight to the widget with a global position of the caller's choice. The
// two positions need not agree with where the window really is, which the drag tests use.
void sendMouse(QWidget *widget, QEvent::Type type, QPoint pos, QPoint globalPos,
    Qt::MouseButton button = Qt::LeftButton)
{
    // Follows Qt's convention: button() names the button that caused the event and is empty for a
    // move, while buttons() is the state held afterwards and is empty after a release.
    const Qt::MouseButtons buttons
        = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, pos, globalPos, type == QEvent::MouseMove ? Qt::NoButton : button,
        buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Actions are addressed by position, 0 for about and 1 for back to mainwindow, so reordering the
// menu breaks the callers; trayMenu pins that order.
QAction *trayAction(MainWindow &window, int index)
{
    return window.findChild<QSystemTrayIcon *>()->contextMenu()->actions().at(index);
}

}

void TestMainWindow::initTestCase()
{
    // The about test writes below /usr/share, so the run must stop here outside the sandbox.
    QVERIFY(TestUtil::inSandbox());
}

void TestMainWindow::init()
{
    TestUtil::clearFixtures();
}

void TestMainWindow::startState()
{
    MainWindow window;
    QVERIFY(window.findChild<QCheckBox *>("show_all")->isChecked());
    // isHidden reads the widget's own flag, so these checks work although the window is not shown.
    QVERIFY(!window.findChild<QWidget *>("all")->isHidden());
    QVERIFY(window.findChild<QWidget *>("part")->isHidden());
    QVERIFY(window.findChild<QSystemTrayIcon *>()->isVisible());
    QCOMPARE(window.findChild<QLabel *>("application_list")->text(), "applications list");
    QCOMPARE(window.findChild<QLabel *>("status")->text(), "operation status");
    QCOMPARE(window.findChild<QLabel *>("title")->text(), "program manager --blacklist");
    QCOMPARE(window.findChild<QPushButton *>("back")->text(), "< back");
    QCOMPARE(window.findChild<QLabel *>("check_label")->text(), "show not add list");
}

void TestMainWindow::palette()
{
    MainWindow window;
    auto *central = window.findChild<QWidget *>("centralWidget");
    QVERIFY(central->autoFillBackground());
    // The colour must hold in all three groups, or the background would change when the window
    // loses focus or is disabled.
    for (auto group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled })
        QCOMPARE(
            central->palette().color(group, central->backgroundRole()), QColor(0x55, 0xAA, 0x7F));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Sampling rendered pixels catches a child widget or style sheet painting over the palette,
    // which the colour lookup above cannot see.
    const QImage shot = window.grab().toImage();
    QCOMPARE(QColor(shot.pixel(200, 80)), QColor(0x55, 0xAA, 0x7F)); // title strip
    QCOMPARE(QColor(shot.pixel(200, 590)), QColor(0x55, 0xAA, 0x7F)); // bottom bar
    QCOMPARE(QColor(shot.pixel(200, 115)), QColor(232, 232, 232)); // heading bar
}

// The points sit on the edges of the strip that starts a drag: row 1 and row 40 belong to it, row
// 0 and row 41 do not, and column 0 is outside while column 1 is inside.
void TestMainWindow::dragBounds_data()
{
    QTest::addColumn<QPoint>("press");
    QTest::addColumn<bool>("drags");

    QTest::newRow("(1, 1)") << QPoint(1, 1) << true;
    QTest::newRow("(200, 40)") << QPoint(200, 40) << true;
    QTest::newRow("(421, 20)") << QPoint(421, 20) << true;
    QTest::newRow("(0, 20) column 0") << QPoint(0, 20) << false;
    QTest::newRow("(200, 41) below the strip") << QPoint(200, 41) << false;
    QTest::newRow("(200, 0) row 0") << QPoint(200, 0) << false;
}

void TestMainWindow::dragBounds()
{
    QFETCH(QPoint, press);
    QFETCH(bool, drags);

    MainWindow window;
    window.move(300, 100);
    const QPoint globalPress = QPoint(300, 100) + press;
    // For the point (200, 40) the global press is (500, 140); the move to (510, 145) must then
    // carry the window from (300, 100) to (310, 105).
    sendMouse(&window, QEvent::MouseButtonPress, press, globalPress);
    sendMouse(&window, QEvent::MouseMove, press + QPoint(10, 5), globalPress + QPoint(10, 5));
    QCOMPARE(window.pos(), drags ? QPoint(310, 105) : QPoint(300, 100));

    // A release ends any drag.
    sendMouse(&window, QEvent::MouseButtonRelease, press, globalPress);
    // Were the drag still on, this move would take the window to (350, 150).
    sendMouse(&window, QEvent::MouseMove, press, globalPress + QPoint(50, 50));
    QCOMPARE(window.pos(), drags ? QPoint(310, 105) : QPoint(300, 100));
}

void TestMainWindow::dragMovesByPointer_data()
{
    QTest::addColumn<int>("button");
    QTest::newRow("left button") << int(Qt::LeftButton);
    QTest::newRow("right button") << int(Qt::RightButton);
    QTest::newRow("middle button") << int(Qt::MiddleButton);
}

// The window must end at the global pointer minus the point pressed inside it, whichever button is
// held. No starting position is set, so the result rests on those two values alone.
void TestMainWindow::dragMovesByPointer()
{
    QFETCH(int, button);
    MainWindow window;
    const auto mouseButton = Qt::MouseButton(button);
    sendMouse(&window, QEvent::MouseButtonPress, QPoint(100, 20), QPoint(600, 300), mouseButton);
    sendMouse(&window, QEvent::MouseMove, QPoint(150, 30), QPoint(650, 310), mouseButton);
    // 650 - 100 = 550 and 310 - 20 = 290; the local position of the move plays no part.
    QCOMPARE(window.pos(), QPoint(550, 290));
}

void TestMainWindow::pressOnButtonStartsNoDrag_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("hidesWindow");
    QTest::newRow("min") << "min" << true;
    QTest::newRow("logo") << "pushButton" << false;
}

// A press on a button must stay with the button and not reach the window's drag code.
void TestMainWindow::pressOnButtonStartsNoDrag()
{
    QFETCH(QString, button);
    QFETCH(bool, hidesWindow);

    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QPoint start = window.pos();
    auto *pushButton = window.findChild<QPushButton *>(button);
    QTest::mousePress(pushButton, Qt::LeftButton);
    // Sent to the window itself, as a drag would receive it; with a drag begun the window would
    // leave its start position.
    sendMouse(&window, QEvent::MouseMove, QPoint(300, 30), window.mapToGlobal(QPoint(300, 30)));
    QCOMPARE(window.pos(), start);
    QTest::mouseRelease(pushButton, Qt::LeftButton);
    // Finishing the click shows that the button still works after the move: min hides the window,
    // the logo button leaves it visible.
    QCOMPARE(window.isHidden(), hidesWindow);
}

void TestMainWindow::minHidesAndOnlyTriggerShows_data()
{
    QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");
    QTest::addColumn<bool>("shows");
    QTest::newRow("Trigger") << QSystemTrayIcon::Trigger << true;
    QTest::newRow("Context") << QSystemTrayIcon::Context << false;
    QTest::newRow("DoubleClick") << QSystemTrayIcon::DoubleClick << false;
    QTest::newRow("MiddleClick") << QSystemTrayIcon::MiddleClick << false;
    QTest::newRow("Unknown") << QSystemTrayIcon::Unknown << false;
}

// Hides the window with min, then plays one kind of tray activation. Only Trigger may bring the
// window back, and its position must survive the hiding.
void TestMainWindow::minHidesAndOnlyTriggerShows()
{
    QFETCH(QSystemTrayIcon::ActivationReason, reason);
    QFETCH(bool, shows);

    MainWindow window;
    window.move(120, 80);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(window.findChild<QPushButton *>("min"), Qt::LeftButton);
    QVERIFY(window.isHidden());
    // Emits the tray icon's signal directly, as no real tray click can be simulated portably.
    emit window.findChild<QSystemTrayIcon *>()->activated(reason);
    QCOMPARE(window.isVisible(), shows);
    QCOMPARE(window.pos(), QPoint(120, 80));
}

// A resize event must bring a minimized window back to the normal state and show it, even though
// it was not shown before.
void TestMainWindow::resizeShowsNormal()
{
    MainWindow window;
    window.setWindowState(Qt::WindowMinimized);
    // Old and new size are equal, so the reaction may not depend on the size having changed.
    QResizeEvent event(QSize(422, 592), QSize(422, 592));
    QApplication::sendEvent(&window, &event);
    QVERIFY(window.isVisible());
    QCOMPARE(window.windowState(), Qt::WindowNoState);
}

void TestMainWindow::closingEndsEventLoop_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("hiddenFirst");
    QTest::newRow("close button") << "close" << false;
    QTest::newRow("back button") << "back" << false;
    QTest::newRow("tray back to mainwindow") << "tray" << false;
    QTest::newRow("tray back to mainwindow, window hidden") << "tray" << true;
}

// Each way of closing must make exec() return 0 with the window hidden, including the tray action
// on a window that min had already hidden.
void TestMainWindow::closingEndsEventLoop()
{
    QFETCH(QString, how);
    QFETCH(bool, hiddenFirst);

    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    if (hiddenFirst)
        QTest::mouseClick(window.findChild<QPushButton *>("min"), Qt::LeftButton);
    // A zero timer fires once exec() is processing events, so the close happens inside the loop it
    // has to end.
    QTimer::singleShot(0, &window, [&] {
        if (how == "tray")
            trayAction(window, 1)->trigger();
        else
            QTest::mouseClick(window.findChild<QPushButton *>(how), Qt::LeftButton);
    });
    // If closing does not end the loop, this one does with 99, which fails the comparison instead
    // of hanging the run.
    QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(99); });
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(window.isHidden());
}

void TestMainWindow::trayMenu()
{
    // Has to exist before the window, since the tool tip text is logged while the window is being
    // built.
    TestUtil::MessageCapture messages;
    MainWindow window;
    auto *tray = window.findChild<QSystemTrayIcon *>();
    QCOMPARE(tray->toolTip(), "Tessavor");
    // The inner quotes belong to the message: qDebug() puts them around a QString.
    QVERIFY(messages.lines.contains("\"Tessavor\""));
    QVERIFY(!tray->icon().isNull());
    QVERIFY(!window.windowIcon().isNull());
    QCOMPARE(window.windowIcon().pixmap(32, 32).toImage(),
        QPixmap(":/new/prefix1/images/tessavor.png").toImage());

    QMenu *menu = tray->contextMenu();
    QVERIFY(menu);
    QStringList texts;
    for (QAction *action : menu->actions())
        texts << action->text();
    // The two blanks after "about" are part of the text and are compared as well.
    QCOMPARE(texts, QStringList({ "about  ", "back to mainwindow" }));
    QCOMPARE(menu->styleSheet(),
        "QMenu::item{padding: 2px 25px 2px 20px;padding-left:20px;}"
        "QMenu::item:selected{background-color:#CCDAE7;}");
}

// Shows that the tray action waits for the about program, starts it without arguments and keeps
// the panel's own variable from it.
void TestMainWindow::aboutBlocksUntilEnd()
{
    const QString record = "/usr/share/vek-tessavor/bin/about-record";
    // The script writes one line at its start and one 0.3 seconds later. The ${NAME-unset} form
    // prints "unset" only if the variable does not exist at all; an empty one would print nothing.
    TestUtil::writeScript(TestUtil::aboutProgram,
        "echo \"started with $# arguments, ${VEKPC_PANEL_ONLY-unset}\" >> " + record.toUtf8()
            + "\nsleep 0.3\necho ended >> " + record.toUtf8() + "\n");
    // What the panel sets for itself stays out of the about program's environment.
    ProgramRunner::setOwnVariable("VEKPC_PANEL_ONLY", "panel");
    MainWindow window;
    trayAction(window, 0)->trigger();
    // Read right after trigger() returns: without the wait, "ended" would still be missing.
    QCOMPARE(TestUtil::readFile(record), QByteArray("started with 0 arguments, unset\nended\n"));

    // A missing about program is not reported and the panel carries on: the
    // trigger returns and the tray menu still closes the window.
    QFile::remove(TestUtil::aboutProgram);
    // Begins after the successful run, so just the start of the missing program is watched for
    // messages.
    TestUtil::MessageCapture messages;
    trayAction(window, 0)->trigger();
    QCOMPARE(messages.lines, QStringList());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    trayAction(window, 1)->trigger();
    QVERIFY(window.isHidden());
}

QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
