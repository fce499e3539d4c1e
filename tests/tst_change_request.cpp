/*
 * Checks what a press on a slide_button does: it runs the change script with a verb and a path,
 * writes debug lines, and flips only if the desktop entry afterwards has the state that was asked
 * for. The first test puts in a script that records its arguments, the second one scripts that
 * work, fail or cannot be started. Both write the entry first, set the switch, start capturing
 * messages and only then press, so the capture holds just what the click causes.
 */
#include "slide_button.h"
#include "testutil.h"

#include <QtTest>

namespace {

// The kinds of change script that installScript() can set up, used as a column of test data.
enum class Script { Working, Failing, FailingAfterChange, NotExecutable, Missing };

const QString appFile = QStringLiteral("app.desktop");

// An entry counts as blacklisted here when its Exec line starts warning_dialog instead of the
// application.
void writeApp(const QString &fileName, bool blacklisted)
{
    TestUtil::writeEntry(fileName,
        { "[Desktop Entry]", "Name=App", blacklisted ? "Exec=warning_dialog" : "Exec=app %U" });
}

void installScript(Script script)
{
    switch (script) {
    case Script::Working:
        TestUtil::installWorkingChangeScript();
        break;
    case Script::Failing:
        TestUtil::writeScript(TestUtil::changeScript, "exit 1\n");
        break;
    case Script::FailingAfterChange:
        // The entry, not the exit status, says whether the change was made.
        TestUtil::installWorkingChangeScript();
        // Appends to the working script, so the change comes first and the script then ends with
        // status 3.
        TestUtil::writeFile(
            TestUtil::changeScript, TestUtil::readFile(TestUtil::changeScript) + "exit 3\n");
        break;
    case Script::NotExecutable:
        TestUtil::writeFile(TestUtil::changeScript, "#!/bin/sh\nexit 0\n");
        // Leaves the owner read and write permission only. Without an execute bit the script
        // cannot be started, even by root.
        QFile::setPermissions(TestUtil::changeScript, QFile::ReadOwner | QFile::WriteOwner);
        break;
    // Nothing is written, so this case relies on init() having run just before.
    case Script::Missing:
        break;
    }
}

}
// Needed to store a Script in a test table and fetch it again. The macro has to stand outside the
// unnamed namespace, as it specialises a template of Qt.
Q_DECLARE_METATYPE(Script)

class TestChangeRequest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void argumentsAndDebugLines_data();
    void argumentsAndDebugLines();
    void truthfulSwitch_data();
    void truthfulSwitch();
};

void TestChangeRequest::initTestCase()
{
    QVERIFY(TestUtil::inSandbox());
}

void TestChangeRequest::init()
{
    TestUtil::clearFixtures();
    // Where the recording script writes.
    QDir().mkpath(QFileInfo(TestUtil::changeRecord).absolutePath());
}

void TestChangeRequest::argumentsAndDebugLines_data()
{
    QTest::addColumn<QString>("desktopFile");
    QTest::addColumn<bool>("switchOn");
    QTest::addColumn<bool>("entryBlacklisted");
    QTest::addColumn<QString>("verb");
    // The recording script changes nothing, so only an entry that already is
    // in the asked-for state lets the switch flip.
    QTest::addColumn<bool>("flips");

    // The switch state picks the verb: off asks for "add", on asks for "delete". The entry is not
    // consulted for this, as the two "although" rows show. In the first row the entry would have
    // to become blacklisted, the script leaves it alone, and so the switch stays off.
    QTest::newRow("off asks to add") << appFile << false << false << "add" << false;
    QTest::newRow("on asks to delete") << appFile << true << true << "delete" << false;
    QTest::newRow("off adds although the entry is blacklisted")
        << appFile << false << true << "add" << true;
    QTest::newRow("on deletes although the entry is not blacklisted")
        << appFile << true << false << "delete" << true;
    QTest::newRow("blanks and parentheses")
        << "My App (beta).desktop" << false << false << "add" << false;
    // These names would be expanded or split if the command went through a shell.
    QTest::newRow("shell characters")
        << "a;b&c|d $HOME `id` 'q' *?<>.desktop" << true << true << "delete" << false;
    // The script gets the full path, so its argument starts with a slash and cannot be taken for
    // an option.
    QTest::newRow("leading dash") << "-rf.desktop" << false << false << "add" << false;
}

void TestChangeRequest::argumentsAndDebugLines()
{
    QFETCH(QString, desktopFile);
    QFETCH(bool, switchOn);
    QFETCH(bool, entryBlacklisted);
    QFETCH(QString, verb);
    QFETCH(bool, flips);
    TestUtil::installRecordingChangeScript();
    writeApp(desktopFile, entryBlacklisted);
    const QString path = "/usr/share/applications/" + desktopFile;

    // Declared before the switch, so that the switch is destroyed first and takes itself off its
    // parent. In the other order the parent would delete an object that lives on the stack.
    QWidget row;
    slide_button sw(desktopFile, &row);
    sw.setState(switchOn);
    TestUtil::MessageCapture messages;
    QTest::mousePress(&sw, Qt::LeftButton);

    // The record holds the number of arguments and then one argument per line. A count of 2 shows
    // that a blank in the name did not split the path. Nothing waits here, so the script must have
    // finished when mousePress() returns.
    QCOMPARE(QString::fromUtf8(TestUtil::readFile(TestUtil::changeRecord)),
        "2\n" + verb + "\n" + path + "\n");
    // The second line is the state asked for, the opposite of the present one. Quotes added by
    // hand are enough because no name in the table has a double quote or backslash, which QDebug
    // would escape.
    QStringList expected { '"' + desktopFile + '"', switchOn ? "false" : "true", verb, "finish" };
    if (!flips)
        expected.append("change did not take effect: \"" + path + '"');
    QCOMPARE(messages.lines, expected);

    QTest::mouseRelease(&sw, Qt::LeftButton);
    QCOMPARE(sw.getState(), flips ? !switchOn : switchOn);
}

// The switch flips exactly when the entry really changes, so the script that exits with 3 after
// its work still counts as a success.
void TestChangeRequest::truthfulSwitch_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<bool>("switchOn");
    QTest::addColumn<bool>("flips");

    QTest::newRow("working script adds") << Script::Working << false << true;
    QTest::newRow("working script deletes") << Script::Working << true << true;
    QTest::newRow("failing script, add") << Script::Failing << false << false;
    QTest::newRow("failing script, delete") << Script::Failing << true << false;
    QTest::newRow("script fails after making the change")
        << Script::FailingAfterChange << false << true;
    QTest::newRow("script not executable") << Script::NotExecutable << false << false;
    QTest::newRow("missing script, add") << Script::Missing << false << false;
    QTest::newRow("missing script, delete") << Script::Missing << true << false;
}

void TestChangeRequest::truthfulSwitch()
{
    QFETCH(Script, script);
    QFETCH(bool, switchOn);
    QFETCH(bool, flips);
    installScript(script);
    // The entry starts in agreement with the switch, so a flip can only come from a change that
    // the script made.
    writeApp(appFile, switchOn);

    QWidget row;
    slide_button sw(appFile, &row);
    sw.setState(switchOn);
    TestUtil::MessageCapture messages;
    QTest::mousePress(&sw, Qt::LeftButton);
    QTest::mouseRelease(&sw, Qt::LeftButton);

    QCOMPARE(sw.getState(), flips ? !switchOn : switchOn);
    // The main rule: after the click the switch shows what the entry says, whether the script
    // worked or not.
    QCOMPARE(TestUtil::entryBlacklisted(appFile), sw.getState());
    // The four lines of the request are written whatever became of it.
    QCOMPARE(messages.lines.mid(0, 4),
        QStringList({ "\"app.desktop\"", switchOn ? "false" : "true", switchOn ? "delete" : "add",
            "finish" }));
    // Nothing may follow the four lines after a success, and exactly one complaint after a
    // failure. With a missing script and the switch on, the lines are the name, "false", "delete",
    // "finish" and the complaint, and the switch stays on.
    QCOMPARE(messages.lines.mid(4),
        flips ? QStringList()
              : QStringList {
                  "change did not take effect: \"/usr/share/applications/app.desktop\"" });
}

QTEST_MAIN(TestChangeRequest)
#include "tst_change_request.moc"
