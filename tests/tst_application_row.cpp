/*
 * Checks what addApplicationRow() of MainWindow builds: the geometry, texts and style sheets of a
 * row, the growth of the list that holds it, the debug lines and the icon as it is painted. Each
 * test creates its own MainWindow, finds widgets by object name through child() and compares them
 * with fixed values. A slot ending in _data fills a table, and Qt Test runs the slot of the same
 * name once for each row of it. The tests write real files under /usr/share, so the sandbox check
 * has to come first.
 */
#include "mainwindow.h"
#include "slide_button.h"
#include "testutil.h"

#include <QLabel>
#include <QPainter>
#include <QtTest>

class TestApplicationRow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void noRowKeepsFormGeometry();
    void rowGeometry_data();
    void rowGeometry();
    void debugLines();
    void iconPathShowsPicture_data();
    void iconPathShowsPicture();
    void iconHeldAtLabelSize_data();
    void iconHeldAtLabelSize();
};

namespace {
// Searches the whole widget tree below the window, not just direct children. The result is null if
// no widget has that object name, and callers use it unchecked, so the names must match the form.
QWidget *child(QWidget &window, const char *name)
{
    return window.findChild<QWidget *>(QString::fromLatin1(name));
}
}

// Qt Test runs this once before the other tests and skips them all if it fails, which keeps the
// file writes out of a real system.
void TestApplicationRow::initTestCase()
{
    QVERIFY(TestUtil::inSandbox());
}

// Runs before every test and also before every data row of a test.
void TestApplicationRow::init()
{
    TestUtil::clearFixtures();
}

// Gives the sizes before any row is added, so that the sizes in rowGeometry() are known to come
// from addApplicationRow() and not from the form.
void TestApplicationRow::noRowKeepsFormGeometry()
{
    MainWindow window;
    QCOMPARE(child(window, "all")->geometry(), QRect(0, 0, 120, 80));
    QCOMPARE(child(window, "part")->geometry(), QRect(0, 0, 120, 80));
    QCOMPARE(child(window, "scrollAreaWidgetContents")->geometry(), QRect(0, 0, 269, 200));
    QVERIFY(child(window, "all")->findChildren<QWidget *>().isEmpty());
}

void TestApplicationRow::rowGeometry_data()
{
    QTest::addColumn<QString>("container");
    QTest::addColumn<int>("rowIndex");
    QTest::addColumn<bool>("switchOn");
    // The left edge of the switch depends on the container: 305 in "all" but 300 in "part". The
    // index and the state do not move it.
    QTest::addColumn<int>("switchX");

    QTest::newRow("all, index 0") << "all" << 0 << false << 305;
    QTest::newRow("all, index 3, on") << "all" << 3 << true << 305;
    QTest::newRow("part, index 0") << "part" << 0 << true << 300;
    QTest::newRow("part, index 3") << "part" << 3 << true << 300;
}

void TestApplicationRow::rowGeometry()
{
    QFETCH(QString, container);
    QFETCH(int, rowIndex);
    QFETCH(bool, switchOn);
    QFETCH(int, switchX);

    MainWindow window;
    QWidget *list = child(window, qPrintable(container));
    // If anything runs the change script while the row is built, the script leaves a file behind.
    // The last check of this test looks for that file.
    TestUtil::writeScript(TestUtil::changeScript, "echo ran >> /usr/share/vek-tessavor/ran\n");
    window.addApplicationRow(list, rowIndex, "app.desktop", "App", "An app", "/x.png", switchOn);

    // Without the direct-children option, the labels and the switch inside the row would be
    // counted as well.
    const auto rows = list->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    QCOMPARE(rows.size(), 1);
    QWidget *row = rows.first();
    // Rows are 80 high and start 81 apart, which leaves one free pixel between them. Index 3 gives
    // y = 243.
    QCOMPARE(row->geometry(), QRect(0, 81 * rowIndex, 418, 80));
    QCOMPARE(row->styleSheet(), "QWidget{background-image:url(:/new/prefix1/images/bg.png)}");
    // The list ends one pixel below its last row: index 3 gives a height of 81 * 4 = 324. The size
    // follows from the index alone, since here only one row exists. The scroll contents must grow
    // with it, or the lower rows could not be reached.
    QCOMPARE(list->geometry(), QRect(0, 0, 418, 81 * (rowIndex + 1)));
    QCOMPARE(child(window, "scrollAreaWidgetContents")->geometry(),
        QRect(0, 0, 418, 81 * (rowIndex + 1)));

    // The children come in creation order, so the positions 0, 1 and 2 stand for icon, name and
    // comment. Creating the labels in another order breaks the checks below.
    const auto labels = row->findChildren<QLabel *>();
    QCOMPARE(labels.size(), 3);
    QCOMPARE(labels.at(0)->geometry(), QRect(5, 10, 30, 30));
    QCOMPARE(labels.at(0)->styleSheet(), "QWidget{border-image:url(/x.png)}");
    QVERIFY(labels.at(0)->text().isEmpty());
    QCOMPARE(labels.at(1)->geometry(), QRect(60, 2, 300, 18));
    QCOMPARE(labels.at(1)->text(), "App");
    QCOMPARE(labels.at(1)->styleSheet(), "QLabel{ font-weight: bold;}");
    QVERIFY(!labels.at(1)->wordWrap());
    QCOMPARE(labels.at(2)->geometry(), QRect(60, 23, 230, 45));
    QCOMPARE(labels.at(2)->text(), "An app");
    QVERIFY(labels.at(2)->wordWrap());
    QCOMPARE(labels.at(2)->alignment(), Qt::AlignTop);

    auto *rowSwitch = row->findChild<slide_button *>();
    QVERIFY(rowSwitch);
    QCOMPARE(rowSwitch->geometry(), QRect(switchX, 25, 100, 30));
    QCOMPARE(rowSwitch->getState(), switchOn);
    // Building a row, even one switched on, asks for no change.
    QVERIFY(!QFile::exists("/usr/share/vek-tessavor/ran"));
}

void TestApplicationRow::debugLines()
{
    MainWindow window;
    // Declared after the window, so messages from building the window itself are not collected.
    // The expected texts below are compared letter by letter, spelling included.
    TestUtil::MessageCapture messages;
    window.addApplicationRow(
        child(window, "all"), 0, "a.desktop", "-", "-", "/usr/share/pixmaps/tessavor.png", false);
    QCOMPARE(messages.lines,
        QStringList({ "recive application name is \"-\"", "recive application comment is \"-\"",
            "recive application icon is \"/usr/share/pixmaps/tessavor.png\"" }));
}

// Each path holds characters that have a meaning in a style sheet or a url(), so the path must be
// escaped on its way there.
void TestApplicationRow::iconPathShowsPicture_data()
{
    QTest::addColumn<QString>("iconPath");
    QTest::newRow("plain path") << "/usr/share/pixmaps/plain-icon_1.png";
    QTest::newRow("blank") << "/usr/share/pixmaps/my icon.png";
    QTest::newRow("parentheses") << "/usr/share/pixmaps/icon (copy).png";
    QTest::newRow("double quotes") << "/usr/share/pixmaps/say \"hi\".png";
    // One quote alone: unescaped, it would end the url() string early.
    QTest::newRow("one double quote") << "/usr/share/pixmaps/a\"b.png";
    QTest::newRow("single quote and semicolon") << "/usr/share/pixmaps/it's;odd}.png";
    QTest::newRow("backslash") << "/usr/share/pixmaps/back\\slash.png";
}

void TestApplicationRow::iconPathShowsPicture()
{
    QFETCH(QString, iconPath);
    // One solid colour makes a single pixel enough to tell whether the picture was found.
    QImage red(30, 30, QImage::Format_RGB32);
    red.fill(Qt::red);
    QDir().mkpath("/usr/share/pixmaps");
    QVERIFY(red.save(iconPath, "PNG"));

    MainWindow window;
    window.addApplicationRow(child(window, "all"), 0, "a.desktop", "A", "a", iconPath, false);
    auto *icon = child(window, "all")->findChildren<QLabel *>().first();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // grab() paints the label as the user sees it. Pixel (15, 15) is the middle of the 30 x 30
    // label, away from its edges.
    const QImage shown = icon->grab().toImage();
    QCOMPARE(QColor(shown.pixel(15, 15)), QColor(Qt::red));
}

// Larger pictures are reduced to exactly 30 x 30, even when that changes their proportions, as
// with 64 x 48. Smaller ones are not enlarged.
void TestApplicationRow::iconHeldAtLabelSize_data()
{
    QTest::addColumn<QSize>("fileSize");
    QTest::addColumn<QSize>("held");
    QTest::newRow("256 x 256 held at 30 x 30") << QSize(256, 256) << QSize(30, 30);
    QTest::newRow("64 x 48 held at 30 x 30") << QSize(64, 48) << QSize(30, 30);
    QTest::newRow("16 x 16 held as it is") << QSize(16, 16) << QSize(16, 16);
}

void TestApplicationRow::iconHeldAtLabelSize()
{
    QFETCH(QSize, fileSize);
    QFETCH(QSize, held);
    // A name of its own per row: the pixmap cache outlives the window.
    const QString iconPath = QStringLiteral("/usr/share/pixmaps/big-%1x%2.png")
                                 .arg(fileSize.width())
                                 .arg(fileSize.height());
    QImage blue(fileSize, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    QDir().mkpath("/usr/share/pixmaps");
    QVERIFY(blue.save(iconPath, "PNG"));

    MainWindow window;
    window.addApplicationRow(child(window, "all"), 0, "a.desktop", "A", "a", iconPath, false);
    auto *icon = child(window, "all")->findChildren<QLabel *>().first();
    // QPixmap looks a file up in the pixmap cache before it reads it. A fresh read of the 256 x
    // 256 file would give 256 x 256, so a size of 30 x 30 shows that building the row has put a
    // reduced picture in the cache. This is checked before show(), so painting has no part in it.
    QCOMPARE(icon->styleSheet(), "QWidget{border-image:url(" + iconPath + ")}");
    // The picture that the style sheet loads for the path.
    QCOMPARE(QPixmap(iconPath).size(), held);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(QColor(icon->grab().toImage().pixel(15, 15)), QColor(Qt::blue));
}

// Widgets need the QApplication that this macro creates. The .moc file is included because the
// Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestApplicationRow)
#include "tst_application_row.moc"
