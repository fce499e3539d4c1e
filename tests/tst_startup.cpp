/*
 * Covers what happens around the start of the program: placing the window, loading the
 * translation, answering options and reporting a display that cannot be used. The first three are
 * called directly as functions in this process. The last is tested by starting the built program
 * with a controlled environment, since exit code, output and error text belong to a whole process.
 */
#include "mainwindow.h"
#include "startup.h"
#include "testutil.h"

#include <QLabel>
#include <QTranslator>
#include <QtTest>

#include <sstream>

class TestStartup : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void centredPosition_data();
    void centredPosition();
    void catalogue_data();
    void catalogue();
    void ownOptions_data();
    void ownOptions();
    void program_data();
    void program();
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

    // Half of what the window leaves free: (1920 - 422) / 2 = 749 and (1080 - 592) / 2 = 244.
    QTest::newRow("1920 x 1080") << QSize(1920, 1080) << QPoint(749, 244);
    QTest::newRow("1024 x 768") << QSize(1024, 768) << QPoint(301, 88);
    QTest::newRow("odd sizes truncate") << QSize(1023, 767) << QPoint(300, 87);
    // (479 - 592) / 2 is -56.5 and becomes -56. Rounding down would give -57, so a shift in place
    // of the division would fail here.
    QTest::newRow("smaller than the window truncates toward zero")
        << QSize(400, 479) << QPoint(-11, -56);
    // The whole desktop counts, not one screen: (3840 - 422) / 2 = 1709, so the window lies across
    // the border at 1920.
    QTest::newRow("two screens side by side") << QSize(3840, 1080) << QPoint(1709, 244);
}

void TestStartup::centredPosition()
{
    QFETCH(QSize, desktop);
    QFETCH(QPoint, expected);
    // The leading :: is needed because the test method of the same name hides the function under
    // test.
    QCOMPARE(::centredPosition(desktop, QSize(422, 592)), expected);
}

void TestStartup::catalogue_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("windowTitle");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("toolTipLine");

    QTest::newRow("catalogue in place")
        << true << QString::fromUtf8("程序管理") << QString::fromUtf8("程序管理 --黑名单")
        << QString::fromUtf8("\"泰萨沃\"");
    // With no catalogue the source texts themselves are expected, and the window must still come
    // up.
    QTest::newRow("catalogue missing") << false << "MainWindow"
                                       << "program manager --blacklist"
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
        // QFile::copy does not overwrite, so the place must be free by now, and the directory has
        // to exist first.
        QVERIFY(QFile::copy(VEKPC_BUILD_QM, TestUtil::catalogue));
    }
    // A translator comes back even when there is no catalogue; it is then empty, not null. The
    // caller has to delete it.
    QTranslator *translator = installCatalogue();
    QCOMPARE(translator->isEmpty(), !installed);
    {
        // Set up before the window, because the tool tip line is among the messages written while
        // the window is constructed.
        TestUtil::MessageCapture messages;
        MainWindow window;
        QCOMPARE(window.windowTitle(), windowTitle);
        QCOMPARE(window.findChild<QLabel *>("title")->text(), title);
        QVERIFY2(messages.lines.contains(toolTipLine), qPrintable(messages.lines.join('\n')));
    }
    // The window is gone by now. Without the removal the translation would stay in force for the
    // tests that follow.
    QCoreApplication::removeTranslator(translator);
    delete translator;
}

void TestStartup::ownOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    // The first words of the answer; empty: the command line is Qt's.
    QTest::addColumn<QString>("answer");

    QTest::newRow("--help") << QStringList { "--help" } << "Usage: vek-programcontrol";
    QTest::newRow("-h") << QStringList { "-h" } << "Usage: vek-programcontrol";
    QTest::newRow("--version") << QStringList { "--version" } << "vek-programcontrol 1.1.0\n";
    // Its own option is found behind options meant for Qt, not only in first place.
    QTest::newRow("after a Qt option")
        << QStringList { "-platform", "offscreen", "--version" } << "vek-programcontrol 1.1.0\n";
    QTest::newRow("no argument") << QStringList() << "";
    QTest::newRow("Qt's own options")
        << QStringList { "-platform", "offscreen", "-style", "fusion" } << "";
    // Only whole words count: neither a longer word nor a single dash is taken for an own option.
    QTest::newRow("a look-alike") << QStringList { "--helpme", "-version" } << "";
}

void TestStartup::ownOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, answer);

    // Holds the bytes that argv points into, so it must outlive the call and stay unchanged once
    // the pointers are taken. The program name comes first, as in main.
    QList<QByteArray> encoded { "vek-programcontrol" };
    for (const QString &argument : arguments)
        encoded << argument.toLocal8Bit();
    std::vector<char *> argv;
    for (QByteArray &argument : encoded)
        argv.push_back(argument.data());
    // Ends the list as main's argv does. The count passed on is that of encoded, which leaves this
    // null out.
    argv.push_back(nullptr);
    std::ostringstream out;
    const std::optional<int> status = answerOwnOption(int(encoded.size()), argv.data(), out);
    // No value means that the command line is left to Qt, which is not the same as a status of 0.
    QCOMPARE(status.has_value(), !answer.isEmpty());
    if (status)
        QCOMPARE(*status, 0);
    QVERIFY2(QString::fromStdString(out.str()).startsWith(answer), out.str().c_str());
}

void TestStartup::program_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("display"); // unset when null
    QTest::addColumn<QString>("platform"); // unset when null
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    // A null string leaves the variable out of the environment, while "" sets it to nothing. The
    // rows need both cases.
    const QString unset;
    const QString usage = "Usage: vek-programcontrol";
    const QString version = "vek-programcontrol 1.1.0\n";
    QTest::newRow("--help without a display")
        << QStringList { "--help" } << unset << unset << 0 << usage << "";
    QTest::newRow("-h without a display")
        << QStringList { "-h" } << unset << unset << 0 << usage << "";
    QTest::newRow("--version without a display")
        << QStringList { "--version" } << unset << unset << 0 << version << "";
    QTest::newRow("no DISPLAY") << QStringList() << unset << unset << 1 << ""
                                << "vek-programcontrol: no X display (DISPLAY is not set)\n";
    // An empty DISPLAY must be reported like a missing one, even with the platform asked for by
    // name.
    QTest::newRow("empty DISPLAY, platform xcb")
        << QStringList() << ""
        << "xcb" << 1 << ""
        << "vek-programcontrol: no X display (DISPLAY is not set)\n";
    QTest::newRow("no X server at DISPLAY")
        << QStringList() << ":987" << unset << 1 << ""
        << "vek-programcontrol: cannot open the X display \":987\"\n";
    // The display named on the command line is the one to be tried and reported, with DISPLAY not
    // set at all.
    QTest::newRow("-display names no X server")
        << QStringList { "-display", ":988" } << unset << unset << 1 << ""
        << "vek-programcontrol: cannot open the X display \":988\"\n";
}

void TestStartup::program()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, display);
    QFETCH(QString, platform);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Both are removed first, since the values this test itself runs under would otherwise reach
    // the program and decide the outcome.
    environment.remove("DISPLAY");
    environment.remove("QT_QPA_PLATFORM");
    if (!display.isNull())
        environment.insert("DISPLAY", display);
    if (!platform.isNull())
        environment.insert("QT_QPA_PLATFORM", platform);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(VEKPC_PROGRAM, arguments);
    // Half a minute at most, so a program that opens its window instead of ending fails the row
    // and does not hang the run.
    QVERIFY(process.waitForFinished(30000));
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), status);
    const QString stdoutText = QString::fromLocal8Bit(process.readAllStandardOutput());
    // Only the beginning of an expected text is compared, but where none is expected a single
    // character fails the row.
    QVERIFY2(
        out.isEmpty() ? stdoutText.isEmpty() : stdoutText.startsWith(out), qPrintable(stdoutText));
    // Compared in full, so a stray warning on standard error fails the row too.
    QCOMPARE(QString::fromLocal8Bit(process.readAllStandardError()), err);
}

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
