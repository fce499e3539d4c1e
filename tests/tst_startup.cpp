#include "mainwindow.h"
#include "startup.h"
#include "testutil.h"

#include <QLabel>
#include <QTranslator>
#include <QtTest>

class TestStartup : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void centredPosition_data();
    void centredPosition();
    void catalogue_data();
    void catalogue();
};

void TestStartup::initTestCase()
{
    QVERIFY(TestUtil::inSandbox());
}

void TestStartup::init()
{
    TestUtil::clearFixtures();
}

void TestStartup::centredPosition_data()
{
    QTest::addColumn<QSize>("desktop");
    QTest::addColumn<QPoint>("expected");

    QTest::newRow("1920 x 1080") << QSize(1920, 1080) << QPoint(749, 244);
    QTest::newRow("1024 x 768") << QSize(1024, 768) << QPoint(301, 88);
    QTest::newRow("odd sizes truncate") << QSize(1023, 767) << QPoint(300, 87);
    QTest::newRow("smaller than the window truncates toward zero") << QSize(400, 479) << QPoint(-11, -56);
    QTest::newRow("two screens side by side") << QSize(3840, 1080) << QPoint(1709, 244);
}

void TestStartup::centredPosition()
{
    QFETCH(QSize, desktop);
    QFETCH(QPoint, expected);
    QCOMPARE(::centredPosition(desktop, QSize(422, 592)), expected);
}

void TestStartup::catalogue_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("windowTitle");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("toolTipLine");

    QTest::newRow("catalogue in place") << true << QString::fromUtf8("程序管理")
                                        << QString::fromUtf8("程序管理 --黑名单") << QString::fromUtf8("\"泰萨沃\"");
    QTest::newRow("catalogue missing") << false << "MainWindow" << "program manager --blacklist"
                                       << "\"Tessavor\"";
}

void TestStartup::catalogue()
{
    QFETCH(bool, installed);
    QFETCH(QString, windowTitle);
    QFETCH(QString, title);
    QFETCH(QString, toolTipLine);

    if (installed) {
        QDir().mkpath(QFileInfo(TestUtil::catalogue).absolutePath());
        QVERIFY(QFile::copy(VEKPC_BUILD_QM, TestUtil::catalogue));
    }
    QTranslator *translator = installCatalogue();
    QCOMPARE(translator->isEmpty(), !installed);
    {
        TestUtil::MessageCapture messages;
        MainWindow window;
        QCOMPARE(window.windowTitle(), windowTitle);
        QCOMPARE(window.findChild<QLabel *>("title")->text(), title);
        QVERIFY2(messages.lines.contains(toolTipLine), qPrintable(messages.lines.join('\n')));
    }
    QCoreApplication::removeTranslator(translator);
    delete translator;
}

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
