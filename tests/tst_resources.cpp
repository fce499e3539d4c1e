/*
 * Loads pictures from the compiled-in resources and compares their pixel sizes with a fixed table,
 * so that a missing, unreadable or resized picture fails under its own row name.
 */
#include <QPixmap>
#include <QtTest>

class TestResources : public QObject {
    Q_OBJECT

private slots:
    void image_data();
    void image();
};

void TestResources::image_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("size");

    QTest::newRow("min") << "min.png" << QSize(28, 28);
    QTest::newRow("min_enter") << "min_enter.png" << QSize(28, 28);
    QTest::newRow("close") << "close.png" << QSize(28, 28);
    QTest::newRow("close_enter") << "close_enter.png" << QSize(28, 28);
    QTest::newRow("blank") << "blank.png" << QSize(24, 11);
    QTest::newRow("blank_enter") << "blank_enter.png" << QSize(24, 14);
    QTest::newRow("logo") << "logo.png" << QSize(30, 34);
    QTest::newRow("bg") << "bg.png" << QSize(418, 80);
    QTest::newRow("btn_on") << "btn_on.png" << QSize(76, 20);
    QTest::newRow("btn_off") << "btn_off.png" << QSize(76, 20);
    QTest::newRow("tessavor") << "tessavor.png" << QSize(32, 32);
    QTest::newRow("return") << "return.png" << QSize(60, 22);
    QTest::newRow("return_hover") << "return_hover.png" << QSize(60, 22);
}

void TestResources::image()
{
    QFETCH(QString, file);
    QFETCH(QSize, size);
    const QString path = ":/new/prefix1/images/" + file;
    // Checked apart from loading, to tell a picture absent from the resources from one that is
    // there but cannot be decoded.
    QVERIFY(QFileInfo::exists(path));
    QPixmap pixmap;
    QVERIFY(pixmap.load(path));
    QCOMPARE(pixmap.size(), size);
}

// QPixmap needs a GUI application object, so the guiless main would not do here.
QTEST_MAIN(TestResources)
#include "tst_resources.moc"
