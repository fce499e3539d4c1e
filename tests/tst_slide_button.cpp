/*
 * Sends mouse events to a slide_button, first on its own and then inside a MainWindow, and checks
 * its state, its drawn picture, the SendMSG signal and the entry on disk. Tests that expect no
 * request install the recording script and check that its record file is absent; the others
 * install a script that really changes the entry. In the mouse tests the entry file and the switch
 * must start in the same state, since a press acts on the file and the release shows the result.
 */
#include "mainwindow.h"
#include "slide_button.h"
#include "testutil.h"

#include <QPainter>
#include <QSignalSpy>
#include <QtTest>

// Lets QtTest keep a mouse button in a data column and fetch it again.
Q_DECLARE_METATYPE(Qt::MouseButton)

class TestSlideButton : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void initialGeometryAndPicture();
    void setState_data();
    void setState();
    void pressThenRelease_data();
    void pressThenRelease();
    void releaseWithoutPress_data();
    void releaseWithoutPress();
    void doubleClickInAllList_data();
    void doubleClickInAllList();
};

namespace {

const QString appFile = QStringLiteral("app.desktop");

void writeApp(bool blacklisted)
{
    // The Exec line alone makes the entry blacklisted or not; entryBlacklisted later reads the
    // state back from this file.
    TestUtil::writeEntry(appFile,
        { "[Desktop Entry]", "Name=App", blacklisted ? "Exec=warning_dialog" : "Exec=app %U" });
}

// What the switch draws, against what a picture of the bundle looks like on
// the same background.
QImage shown(slide_button &button)
{
    // grab renders the widget without a window on screen. The fixed format matters because images
    // of different formats do not compare equal.
    return button.grab(QRect(0, 0, 76, 20)).toImage().convertToFormat(QImage::Format_RGB32);
}

QImage expectedPicture(const slide_button &button, bool on)
{
    QImage image(76, 20, QImage::Format_RGB32);
    // The button's own background goes in first, so transparent parts of the picture come out as
    // they do in the widget.
    image.fill(button.palette().color(button.backgroundRole()));
    QPainter painter(&image);
    painter.drawPixmap(
        0, 0, QPixmap(on ? ":/new/prefix1/images/btn_on.png" : ":/new/prefix1/images/btn_off.png"));
    return image;
}

}

void TestSlideButton::initTestCase()
{
    QVERIFY(TestUtil::inSandbox());
}

void TestSlideButton::init()
{
    TestUtil::clearFixtures();
    // Where the recording script writes.
    QDir().mkpath(QFileInfo(TestUtil::changeRecord).absolutePath());
}

void TestSlideButton::initialGeometryAndPicture()
{
    // Declared before the button so that it is destroyed after it. The other way round the parent
    // would delete a child that lives on the stack.
    QWidget row;
    slide_button button(appFile, &row);
    QCOMPARE(button.geometry(), QRect(100, 0, 76, 20));
    QVERIFY(!button.isWindow());
    QVERIFY(!button.getState());
    // If both pictures were equal, or neither loaded, the comparison of what is drawn would prove
    // nothing.
    QVERIFY(expectedPicture(button, false) != expectedPicture(button, true));
    QCOMPARE(shown(button), expectedPicture(button, false));
}

void TestSlideButton::setState_data()
{
    QTest::addColumn<bool>("initial");
    QTest::addColumn<bool>("target");
    QTest::newRow("off to on") << false << true;
    QTest::newRow("on to off") << true << false;
    // Setting the state a switch already has must leave it alone, not toggle it.
    QTest::newRow("on to on") << true << true;
}

void TestSlideButton::setState()
{
    QFETCH(bool, initial);
    QFETCH(bool, target);
    TestUtil::installRecordingChangeScript();
    QWidget row;
    slide_button button(appFile, &row);
    button.setState(initial);
    // Watches only from here, so the setup call above is not counted.
    QSignalSpy sent(&button, &slide_button::SendMSG);

    button.setState(target);
    QCOMPARE(button.getState(), target);
    QCOMPARE(shown(button), expectedPicture(button, target));
    // setState only changes what is shown: no signal goes out and the change script is not run.
    QCOMPARE(sent.count(), 0);
    QVERIFY(!QFile::exists(TestUtil::changeRecord));
}

void TestSlideButton::pressThenRelease_data()
{
    QTest::addColumn<bool>("initial");
    QTest::addColumn<Qt::MouseButton>("button");
    // The button column is there because right and middle buttons are expected to act just like
    // the left one.
    QTest::newRow("off, left button") << false << Qt::LeftButton;
    QTest::newRow("on, left button") << true << Qt::LeftButton;
    QTest::newRow("off, right button") << false << Qt::RightButton;
    QTest::newRow("on, right button") << true << Qt::RightButton;
    QTest::newRow("off, middle button") << false << Qt::MiddleButton;
}

void TestSlideButton::pressThenRelease()
{
    QFETCH(bool, initial);
    QFETCH(Qt::MouseButton, button);
    TestUtil::installWorkingChangeScript();
    writeApp(initial);
    QWidget row;
    slide_button sw(appFile, &row);
    // Brought in line with the entry written above, so that the press asks for the opposite of
    // both.
    sw.setState(initial);
    QSignalSpy sent(&sw, &slide_button::SendMSG);

    QTest::mousePress(&sw, button);
    QCOMPARE(sent.count(), 1);
    QCOMPARE(sent.first().first().toString(), appFile);
    // The press only asks; the picture follows at the release.
    QCOMPARE(sw.getState(), initial);
    QCOMPARE(shown(sw), expectedPicture(sw, initial));
    // The entry has already changed when the press returns, though no main window is listening,
    // while the switch still shows the old state.
    QCOMPARE(TestUtil::entryBlacklisted(appFile), !initial);

    QTest::mouseRelease(&sw, button);
    // Still one: the release updates the picture without asking again.
    QCOMPARE(sent.count(), 1);
    QCOMPARE(sw.getState(), !initial);
    QCOMPARE(shown(sw), expectedPicture(sw, !initial));
}

void TestSlideButton::releaseWithoutPress_data()
{
    QTest::addColumn<bool>("initial");
    QTest::newRow("off") << false;
    QTest::newRow("on") << true;
}

void TestSlideButton::releaseWithoutPress()
{
    QFETCH(bool, initial);
    TestUtil::installRecordingChangeScript();
    writeApp(initial);
    QWidget row;
    slide_button sw(appFile, &row);
    sw.setState(initial);
    QSignalSpy sent(&sw, &slide_button::SendMSG);

    // A release alone, as when the button went down elsewhere, must not toggle the switch or start
    // a request.
    QTest::mouseRelease(&sw, Qt::LeftButton);
    QCOMPARE(sw.getState(), initial);
    QCOMPARE(sent.count(), 0);
    QVERIFY(!QFile::exists(TestUtil::changeRecord));
}

void TestSlideButton::doubleClickInAllList_data()
{
    QTest::addColumn<bool>("initial");
    QTest::addColumn<QStringList>("requests");
    // Each press asks for the opposite of the current state: from off the first adds the entry and
    // the second deletes it again.
    QTest::newRow("starts off") << false << QStringList { "add", "delete" };
    QTest::newRow("starts on") << true << QStringList { "delete", "add" };
}

void TestSlideButton::doubleClickInAllList()
{
    QFETCH(bool, initial);
    QFETCH(QStringList, requests);
    TestUtil::installWorkingChangeScript();
    writeApp(initial);
    // Made after the entry is written, as the list is filled from the files found then.
    MainWindow w;
    const QList<QWidget *> rows = TestUtil::rowsOf(w.findChild<QWidget *>("all"));
    QCOMPARE(rows.size(), 1);
    slide_button *sw = TestUtil::switchOf(rows.first());
    QVERIFY(sw);
    QCOMPARE(sw->getState(), initial);

    TestUtil::MessageCapture messages;
    // A double click arrives as press, release, double click, release; the
    // double click acts as a second press.
    QTest::mousePress(sw, Qt::LeftButton);
    QTest::mouseRelease(sw, Qt::LeftButton);
    // The first click must be complete before the second press, or both presses would make the
    // same request.
    QCOMPARE(sw->getState(), !initial);
    QTest::mouseDClick(sw, Qt::LeftButton);
    QTest::mouseRelease(sw, Qt::LeftButton);

    // Two toggles cancel out, on the switch and in the file alike.
    QCOMPARE(sw->getState(), initial);
    QCOMPARE(TestUtil::entryBlacklisted(appFile), initial);
    QStringList made;
    for (const QString &line : messages.lines) {
        // Requests show up as messages of just this one word, so their order can be read from the
        // log.
        if (line == "add" || line == "delete")
            made.append(line);
        QVERIFY2(!line.startsWith("change did not take effect"), qPrintable(line));
    }
    QCOMPARE(made, requests);
}

QTEST_MAIN(TestSlideButton)
#include "tst_slide_button.moc"
