/*
 * Presses a switch widget made for one desktop entry and checks that its state, the blacklist and
 * the entry's bytes agree afterwards. A row writes the entry, runs the change program's add if the
 * switch starts on, writes the policy file, then clicks while standard error goes to a temporary
 * file. A refused delete must leave the entry as it was and name the policy file in its message.
 */
#include "../testutil.h"
#include "slide_button.h"

#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

// The panel's switch against the real change program and a policy file: a
// delete that the policy refuses leaves the switch on, like any change that
// did not take effect.
namespace {

const QString appFile = QStringLiteral("app.desktop");
const QString policyDir = QStringLiteral("/etc/vek-tessavor/blacklist.d");
const QString policyFile = policyDir + QStringLiteral("/site.list");
const QByteArray original = "[Desktop Entry]\nName=App\nExec=app %U\n";

// Standard error of the program and its children, kept in a file meanwhile.
class StderrCapture {
public:
    StderrCapture()
        : saved(dup(STDERR_FILENO))
    {
        // If the file can't be opened, QVERIFY leaves the constructor here, before standard error
        // is redirected.
        QVERIFY(file.open());
        dup2(file.handle(), STDERR_FILENO);
    }
    ~StderrCapture()
    {
        release();
    }
    QString text()
    {
        release();
        // The duplicated descriptor shares its offset with file, which therefore stands at the end
        // after the writes.
        file.seek(0);
        return QString::fromLocal8Bit(file.readAll());
    }

private:
    void release()
    {
        if (saved >= 0) {
            dup2(saved, STDERR_FILENO);
            close(saved);
            // Makes a second call do nothing: the destructor runs release() again after text().
            saved = -1;
        }
    }
    QTemporaryFile file;
    int saved;
};

int runChangeProgram(const QStringList &arguments)
{
    // A program that can't start or that crashes gives a negative result, so comparing with 0
    // catches that too.
    return QProcess::execute(TestUtil::changeScript, arguments);
}

}

class TestPolicySwitch : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void pressAgainstPolicy_data();
    void pressAgainstPolicy();
};

void TestPolicySwitch::initTestCase()
{
    // A failure here keeps the rows from running, and with them init(), which empties folders
    // under /etc and /var/lib.
    QVERIFY(TestUtil::inSandbox());
}

void TestPolicySwitch::init()
{
    TestUtil::clearFixtures();
    TestUtil::clearDir(QStringLiteral("/var/lib/vek-tessavor"));
    TestUtil::clearDir(QStringLiteral("/etc/vek-tessavor"));
    QDir().mkpath(TestUtil::appDir);
    // link() does not replace an existing name, so changeScript must be gone by now.
    QVERIFY(QFile::link(QStringLiteral(VEK_CHANGE_PROGRAM), TestUtil::changeScript));
}

void TestPolicySwitch::pressAgainstPolicy_data()
{
    QTest::addColumn<bool>("listed");
    QTest::addColumn<bool>("switchOn");
    QTest::addColumn<bool>("flips");

    QTest::newRow("on, listed by policy: delete refused, stays on") << true << true << false;
    QTest::newRow("on, not listed: delete restores, turns off") << false << true << true;
    QTest::newRow("off, listed by policy: add blocks, turns on") << true << false << true;
}

void TestPolicySwitch::pressAgainstPolicy()
{
    QFETCH(bool, listed);
    QFETCH(bool, switchOn);
    QFETCH(bool, flips);
    const QString entry = TestUtil::applicationsDir + QLatin1Char('/') + appFile;
    TestUtil::writeFile(entry, original);
    if (switchOn)
        QCOMPARE(runChangeProgram({ QStringLiteral("add"), entry }), 0);
    // The policy comes after the add, so in rows that start on it bears on the press alone.
    QDir().mkpath(policyDir);
    TestUtil::writeFile(policyFile, listed ? "# site\n" + appFile.toUtf8() + "\n" : "# site\n");
    const QByteArray before = TestUtil::readFile(entry);

    QWidget row;
    // Declared after its parent so that it is destroyed first; otherwise row would delete an
    // object on the stack.
    slide_button sw(appFile, &row);
    sw.setState(switchOn);
    StderrCapture errors;
    QTest::mousePress(&sw, Qt::LeftButton);
    QTest::mouseRelease(&sw, Qt::LeftButton);
    const QString said = errors.text();

    // Nothing waits between the press and this check, so the change must be complete when the
    // mouse events return.
    QCOMPARE(sw.getState(), flips ? !switchOn : switchOn);
    QCOMPARE(TestUtil::entryBlacklisted(appFile), sw.getState());
    if (!flips) {
        QCOMPARE(TestUtil::readFile(entry), before);
        QVERIFY2(said.contains(QStringLiteral("stays on the blacklist: the policy file ")
                     + policyFile + QStringLiteral(" lists it")),
            qPrintable(said));
    } else if (switchOn) {
        QCOMPARE(TestUtil::readFile(entry), original);
    }
}

QTEST_MAIN(TestPolicySwitch)
#include "tst_policy_switch.moc"
