#include "mainwindow.h"
#include "testutil.h"

#include <QtTest>

namespace {

const QString fallback = QStringLiteral("/usr/share/pixmaps/tessavor.png");
const QString searchArgs = QStringLiteral("/usr/share/vek-tessavor/tmp/search-args");
const QString answers = QStringLiteral("/usr/share/vek-tessavor/tmp/answers");

const QStringList templates = {
    "/usr/share/pixmaps/%1.png",
    "/usr/share/icons/TAVR-Basic/apps/24/%1.png",
    "/usr/share/icons/TAVR-Basic/categories/24/%1.png",
    "/usr/share/icons/TAVR-Basic/devices/24/%1.svg",
    "/usr/share/icons/TAVR-Basic/actions/24/%1.png",
    "/usr/share/icons/Mint-X/apps/24/%1.png",
    "/usr/share/icons/hicolor/scalable/categories/%1.svg",
    "/usr/share/icons/hicolor/24x24/apps/%1.svg",
    "/usr/share/icons/hicolor/48x48/apps/%1.png",
    "/usr/share/icons/gnome/24x24/devices/%1.png",
    "/usr/share/icons/gnome/24x24/apps/%1.png",
};

enum class Script { Answers, Untouched, Missing };

}
Q_DECLARE_METATYPE(Script)

class TestIconResolution : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void resolveIconPath_data();
    void resolveIconPath();
};

void TestIconResolution::initTestCase()
{
    QVERIFY(TestUtil::inSandbox());
}

void TestIconResolution::init()
{
    TestUtil::clearFixtures();
    QDir().mkpath("/usr/share/vek-tessavor/tmp");
}

void TestIconResolution::resolveIconPath_data()
{
    QTest::addColumn<QStringList>("iconLines");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<Script>("script");
    // "search name<TAB>path": what the fixture script finds for a name.
    QTest::addColumn<QStringList>("found");
    QTest::addColumn<QByteArray>("earlierResult");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("scriptRuns");

    const QStringList none;
    QTest::newRow("no Icon line") << none << none << Script::Answers << none << QByteArray()
                                  << fallback << none;
    QTest::newRow("empty value") << QStringList { "Icon=" } << none << Script::Answers << none
                                 << QByteArray() << fallback << none;
    QTest::newRow("only the first Icon line counts")
        << QStringList { "Icon=", "Icon=foo" } << QStringList { "/usr/share/pixmaps/foo.png" }
        << Script::Answers << none << QByteArray() << fallback << none;
    QTest::newRow("absolute value, file missing")
        << QStringList { "Icon=/opt/app/icon.png" } << none << Script::Answers << none << QByteArray()
        << "/opt/app/icon.png" << none;
    QTest::newRow("pixmaps wins over themes")
        << QStringList { "Icon=foo" }
        << QStringList { "/usr/share/icons/hicolor/48x48/apps/foo.png", "/usr/share/pixmaps/foo.png" }
        << Script::Answers << none << QByteArray() << "/usr/share/pixmaps/foo.png" << none;
    // Each candidate wins over every later one.
    for (int i = 0; i < templates.size(); ++i) {
        QStringList files;
        for (int j = i; j < templates.size(); ++j)
            files << templates.at(j).arg("foo");
        QTest::addRow("candidate %d of %d", i + 1, int(templates.size()))
            << QStringList { "Icon=foo" } << files << Script::Answers << none << QByteArray()
            << templates.at(i).arg("foo") << none;
    }
    QTest::newRow("extension probed as foo.png.png")
        << QStringList { "Icon=foo.png" } << QStringList { "/usr/share/pixmaps/foo.png.png" }
        << Script::Answers << none << QByteArray() << "/usr/share/pixmaps/foo.png.png" << none;
    QTest::newRow("extension handed to the script as foo.png.png")
        << QStringList { "Icon=foo.png" } << QStringList { "/usr/share/pixmaps/foo.png" }
        << Script::Answers << none << QByteArray() << fallback
        << QStringList { "foo.png.png", "foo.png.svg" };
    QTest::newRow("script finds it on the first run")
        << QStringList { "Icon=bar" } << none << Script::Answers
        << QStringList { "bar.png\t/usr/share/icons/Other/32x32/apps/bar.png" } << QByteArray()
        << "/usr/share/icons/Other/32x32/apps/bar.png" << QStringList { "bar.png" };
    QTest::newRow("script finds it on the second run")
        << QStringList { "Icon=bar" } << none << Script::Answers
        << QStringList { "bar.svg\t/usr/share/icons/Other/scalable/apps/bar.svg" } << QByteArray()
        << "/usr/share/icons/Other/scalable/apps/bar.svg" << QStringList { "bar.png", "bar.svg" };
    QTest::newRow("script finds nothing") << QStringList { "Icon=bar" } << none << Script::Answers
                                          << none << QByteArray("/old/answer.png\n") << fallback
                                          << QStringList { "bar.png", "bar.svg" };
    QTest::newRow("script missing") << QStringList { "Icon=bar" } << none << Script::Missing << none
                                    << QByteArray() << fallback << none;
    QTest::newRow("earlier result taken as the answer")
        << QStringList { "Icon=bar" } << none << Script::Untouched << none
        << QByteArray("/usr/share/icons/earlier.png\n") << "/usr/share/icons/earlier.png"
        << QStringList { "bar.png" };
    QTest::newRow("empty first result line used whole")
        << QStringList { "Icon=bar" } << none << Script::Untouched << none << QByteArray("\nmore\n")
        << QString("") << QStringList { "bar.png" };
}

void TestIconResolution::resolveIconPath()
{
    QFETCH(QStringList, iconLines);
    QFETCH(QStringList, files);
    QFETCH(Script, script);
    QFETCH(QStringList, found);
    QFETCH(QByteArray, earlierResult);
    QFETCH(QString, expected);
    QFETCH(QStringList, scriptRuns);

    for (const QString &file : files)
        TestUtil::writeFile(file, "icon");
    if (!earlierResult.isNull())
        TestUtil::writeFile(TestUtil::searchResult, earlierResult);
    TestUtil::writeFile(answers, (found.join('\n') + '\n').toUtf8());
    const QByteArray record = "printf '%s\\n' \"$1\" >> " + searchArgs.toUtf8() + "\n";
    if (script == Script::Answers) {
        TestUtil::writeScript(TestUtil::searchScript, record
                + "answer=$(awk -F '\\t' -v n=\"$1\" '$1 == n { print $2 }' " + answers.toUtf8() + ")\n"
                + "if [ -n \"$answer\" ]; then printf '%s\\n' \"$answer\" > " + TestUtil::searchResult.toUtf8()
                + "; else : > " + TestUtil::searchResult.toUtf8() + "; fi\n");
    } else if (script == Script::Untouched) {
        TestUtil::writeScript(TestUtil::searchScript, record);
    }

    TestUtil::MessageCapture messages;
    QCOMPARE(MainWindow::resolveIconPath(iconLines), expected);

    const QByteArray runs = TestUtil::readFile(searchArgs);
    QCOMPARE(QString::fromUtf8(runs).split('\n', Qt::SkipEmptyParts), scriptRuns);
    // Only a lookup that reached the script writes the marker line.
    const QString marker = QStringLiteral("search_icon \"%1\"").arg(expected);
    QCOMPARE(messages.lines.contains(marker), script != Script::Answers || !scriptRuns.isEmpty());
}

QTEST_MAIN(TestIconResolution)
#include "tst_icon_resolution.moc"
