/*
 * Holds the main window to its form: the name, class, parent, geometry and style sheet of its
 * widgets, their creation order, the scroll area settings, an empty layout and the fonts. Each
 * test builds a new MainWindow and finds the widgets by object name, so renaming one breaks the
 * tests as surely as moving it. Nothing is shown and no row is added, so the values are those the
 * window has straight after construction.
 */
#include "mainwindow.h"
#include "testutil.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QScrollArea>
#include <QtTest>

class TestForm : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void objects_data();
    void objects();
    void creationOrder();
    void properties();
    void fonts();
};

void TestForm::initTestCase()
{
    QVERIFY(TestUtil::inSandbox());
}

// Runs before each data row as well, so every window is built after a clean-up of the fixtures.
void TestForm::init()
{
    TestUtil::clearFixtures();
}

// Each row gives an object name with its expected class, parent, geometry and style sheet. The
// geometry is relative to the parent: "status" at (320, 5) lies in "widget", which itself starts
// at (2, 100), so it appears at (322, 105) in the central widget.
void TestForm::objects_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("styleSheet");

    const QString white = "background-color: rgb(255, 255, 255);";
    const QString grey = "color: rgb(79, 79, 79);";
    const QString whiteText = "color: rgb(255, 255, 255);";
    QTest::newRow("scrollArea") << "scrollArea"
                                << "QScrollArea"
                                << "centralWidget" << QRect(2, 130, 418, 422) << white;
    // QScrollArea moves its contents into an inner viewport, so the parent is the widget that Qt
    // names qt_scrollarea_viewport and not scrollArea.
    QTest::newRow("scrollAreaWidgetContents")
        << "scrollAreaWidgetContents"
        << "QWidget"
        << "qt_scrollarea_viewport" << QRect(0, 0, 269, 200) << white;
    QTest::newRow("all") << "all"
                         << "QWidget"
                         << "scrollAreaWidgetContents" << QRect(0, 0, 120, 80) << "";
    QTest::newRow("part") << "part"
                          << "QWidget"
                          << "scrollAreaWidgetContents" << QRect(0, 0, 120, 80) << "";
    // The selectors contain the object name, so the name and the style sheet must be changed
    // together or the button loses its picture.
    QTest::newRow("min")
        << "min"
        << "QPushButton"
        << "centralWidget" << QRect(380, 10, 16, 16)
        << "QPushButton#min{border-image: url(:/new/prefix1/images/min.png);}\n"
           "QPushButton#min:hover{border-image: url(:/new/prefix1/images/min_enter.png);}";
    QTest::newRow("close")
        << "close"
        << "QPushButton"
        << "centralWidget" << QRect(400, 10, 16, 16)
        << "QPushButton#close{border-image: url(:/new/prefix1/images/close.png);}\n"
           "QPushButton#close:hover{border-image: url(:/new/prefix1/images/close_enter.png);}";
    // The sheets are compared as plain text, so the newline at the end counts.
    QTest::newRow("widget") << "widget"
                            << "QWidget"
                            << "centralWidget" << QRect(2, 100, 418, 30)
                            << "background-color: rgb(232, 232, 232);\n";
    QTest::newRow("application_list") << "application_list"
                                      << "QLabel"
                                      << "widget" << QRect(10, 5, 111, 17) << grey;
    QTest::newRow("status") << "status"
                            << "QLabel"
                            << "widget" << QRect(320, 5, 91, 20) << grey;
    QTest::newRow("title") << "title"
                           << "QLabel"
                           << "centralWidget" << QRect(60, 20, 271, 51) << whiteText;
    // Three rules for one button: its picture, the picture under the mouse and the text colour.
    QTest::newRow("back")
        << "back"
        << "QPushButton"
        << "centralWidget" << QRect(0, 560, 51, 22)
        << "QPushButton#back{border-image: url(:/new/prefix1/images/blank.png);}\n"
           "QPushButton#back:hover{border-image: url(:/new/prefix1/images/blank_enter.png);}\n"
           "QPushButton#back{color: rgb(255, 255, 255);}";
    // The box has no text of its own. It ends at x = 296, and check_label starts at 300 to caption
    // it.
    QTest::newRow("show_all") << "show_all"
                              << "QCheckBox"
                              << "centralWidget" << QRect(280, 560, 16, 23) << "";
    QTest::newRow("pushButton") << "pushButton"
                                << "QPushButton"
                                << "centralWidget" << QRect(20, 30, 30, 34)
                                << "border-image: url(:/new/prefix1/images/logo.png);";
    QTest::newRow("check_label") << "check_label"
                                 << "QLabel"
                                 << "centralWidget" << QRect(300, 562, 111, 17) << whiteText;
    QTest::newRow("verticalLayoutWidget") << "verticalLayoutWidget"
                                          << "QWidget"
                                          << "centralWidget" << QRect(70, 20, 160, 80) << "";
}

void TestForm::objects()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, styleSheet);

    MainWindow window;
    auto *widget = window.findChild<QWidget *>(name);
    // Ends the test here if the name is unknown, before the pointer is used below.
    QVERIFY(widget);
    // This is the exact class, so replacing a widget by a subclass with its own Q_OBJECT fails.
    // Both sides are C strings, which QCOMPARE compares by content.
    QCOMPARE(widget->metaObject()->className(), qPrintable(className));
    QCOMPARE(widget->parentWidget()->objectName(), parent);
    QCOMPARE(widget->geometry(), geometry);
    QCOMPARE(widget->styleSheet(), styleSheet);
}

// The order of the children is also their stacking order, with later ones on top. It matters where
// widgets overlap: verticalLayoutWidget covers x from 70 to 230 and y from 20 to 100, and so lies
// over part of the title, which starts at (60, 20).
void TestForm::creationOrder()
{
    MainWindow window;
    QStringList names;
    // Only direct children are listed, so application_list and status, which belong to "widget",
    // do not appear. A layout set on the central widget would show up here as a further child.
    for (QObject *child : window.findChild<QWidget *>("centralWidget")->children())
        names << child->objectName();
    QCOMPARE(names,
        QStringList({ "scrollArea", "min", "close", "widget", "title", "back", "show_all",
            "pushButton", "check_label", "verticalLayoutWidget" }));
    QCOMPARE(window.centralWidget()->objectName(), "centralWidget");
}

void TestForm::properties()
{
    MainWindow window;
    QCOMPARE(window.objectName(), "MainWindow");
    QCOMPARE(window.size(), QSize(422, 592));
    QCOMPARE(window.windowTitle(), "MainWindow");
    auto *scrollArea = window.findChild<QScrollArea *>("scrollArea");
    // The width of the contents has to fit, as there is no way to scroll sideways. The area is 418
    // wide, the same as an application row.
    QCOMPARE(scrollArea->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(scrollArea->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    // The scroll area does not resize its contents, so they keep the size that code gives them.
    // addApplicationRow() relies on this when it makes the list longer.
    QVERIFY(!scrollArea->widgetResizable());
    QCOMPARE(scrollArea->widget()->objectName(), "scrollAreaWidgetContents");
    QCOMPARE(window.findChild<QWidget *>("centralWidget")->styleSheet(), "");
    // A layout is a QObject but not a widget, so it has to be looked up by its own type.
    auto *layout = window.findChild<QVBoxLayout *>("verticalLayout");
    QVERIFY(layout);
    QCOMPARE(layout->parentWidget()->objectName(), "verticalLayoutWidget");
    QCOMPARE(layout->spacing(), 6);
    QCOMPARE(layout->contentsMargins(), QMargins(0, 0, 0, 0));
    QCOMPARE(layout->count(), 0);
    // These buttons are drawn from pictures or captioned by a separate label, so a text would show
    // up on top or twice. The name is passed along to tell which one failed.
    for (const char *name : { "min", "close", "show_all", "pushButton" })
        QVERIFY2(window.findChild<QAbstractButton *>(name)->text().isEmpty(), name);
}

void TestForm::fonts()
{
    MainWindow window;
    const QFont status = window.findChild<QWidget *>("status")->font();
    // On this scale 50 is QFont::Normal, so the text is not bold.
    QCOMPARE(status.weight(), 50);
    const QFont title = window.findChild<QWidget *>("title")->font();
    QCOMPARE(title.pointSize(), 12);
    QCOMPARE(title.weight(), 50);
    const QFont back = window.findChild<QWidget *>("back")->font();
    // family() returns the name that was asked for, even if the font is not installed, so the
    // check does not depend on the fonts of the machine.
    QCOMPARE(back.family(), QString::fromUtf8("文泉驿等宽微米黑"));
    QCOMPARE(back.pointSize(), 9);
    QCOMPARE(back.weight(), 50);
}

QTEST_MAIN(TestForm)
#include "tst_form.moc"
