/*
 * Runs shells, small scripts and unusable paths through ProgramRunner::run and checks the returned
 * status, the arguments that arrive, where standard output goes and which environment variables
 * the child sees. Results come back as the return value, through the record file that a child
 * writes, or through DescriptorCapture, which puts a file in place of descriptor 1. init runs
 * before each data row and makes the tmp directory, without which neither file could be created.
 */
#include "program_runner.h"
#include "testutil.h"

#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QString record = QStringLiteral("/usr/share/vek-tessavor/tmp/runner-record");

// What the program writes to the panel's standard output, read at the
// descriptor, since the program writes there itself.
class DescriptorCapture {
public:
    // The original descriptor is duplicated before the body redirects number 1, so there is
    // something to go back to.
    DescriptorCapture()
        : saved(dup(STDOUT_FILENO))
    {
        // Text still buffered by stdio would otherwise reach the capture file at a later flush and
        // be taken for the child's output.
        std::fflush(stdout);
        const int file
            = open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // From here descriptor 1 is the file, and a child that inherits it writes there too. The
        // extra descriptor can be closed at once, as the duplicate keeps the file open.
        dup2(file, STDOUT_FILENO);
        close(file);
    }
    ~DescriptorCapture()
    {
        restore();
    }
    QByteArray text()
    {
        // Asking for the text ends the capture, so a failed comparison is reported on the real
        // standard output.
        restore();
        return TestUtil::readFile(path);
    }

private:
    void restore()
    {
        // The saved descriptor doubles as the flag: it is -1 once restored, which makes the
        // destructor's call after text() do nothing.
        if (saved < 0)
            return;
        dup2(saved, STDOUT_FILENO);
        close(saved);
        saved = -1;
    }
    const QString path = QStringLiteral("/usr/share/vek-tessavor/tmp/runner-stdout");
    int saved;
};

}

class TestProgramRunner : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void status_data();
    void status();
    void argumentsAsGiven();
    void output_data();
    void output();
    void ownVariable_data();
    void ownVariable();
};

void TestProgramRunner::initTestCase()
{
    QVERIFY(TestUtil::inSandbox());
}

void TestProgramRunner::init()
{
    TestUtil::clearFixtures();
    QDir().mkpath("/usr/share/vek-tessavor/tmp");
}

void TestProgramRunner::status_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");

    QTest::newRow("exit 0") << "/bin/sh" << QStringList { "-c", "exit 0" } << 0;
    QTest::newRow("exit 3") << "/bin/sh" << QStringList { "-c", "exit 3" } << 3;
    // $$ is the shell's own process id, so the shell kills itself and leaves no exit code to
    // return.
    QTest::newRow("killed by a signal")
        << "/bin/sh" << QStringList { "-c", "kill -9 $$" } << ProgramRunner::failed;
    QTest::newRow("missing program")
        << "/usr/share/vek-tessavor/missing" << QStringList() << ProgramRunner::failed;
    // This path is a directory made by init: it exists, but cannot be executed.
    QTest::newRow("not executable")
        << "/usr/share/vek-tessavor/tmp" << QStringList() << ProgramRunner::failed;
}

void TestProgramRunner::status()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QCOMPARE(ProgramRunner::run(program, arguments, ProgramRunner::Output::Discarded), status);
}

void TestProgramRunner::argumentsAsGiven()
{
    const QString script = "/usr/share/vek-tessavor/args";
    // printf repeats its format for each argument, so the record holds the count and then one
    // argument a line.
    TestUtil::writeScript(script, "printf '%s\\n' \"$#\" \"$@\" > " + record.toUtf8() + "\n");
    // A shell in between would split or expand the second argument, and the empty third one would
    // easily get lost.
    const QStringList arguments { "add", "/usr/share/applications/a b;$(x)'\".desktop", "" };
    QCOMPARE(ProgramRunner::run(script, arguments, ProgramRunner::Output::Shared), 0);
    // The empty last argument shows as a blank line: the record is 3, add, the path, then nothing,
    // each ended by a newline.
    QCOMPARE(QString::fromUtf8(TestUtil::readFile(record)), "3\n" + arguments.join('\n') + '\n');
}

void TestProgramRunner::output_data()
{
    QTest::addColumn<bool>("shared");
    QTest::newRow("shared") << true;
    QTest::newRow("discarded") << false;
}

void TestProgramRunner::output()
{
    QFETCH(bool, shared);
    DescriptorCapture capture;
    // At end of file read fails and && skips the second echo, so a shared run gives "out\n" and no
    // "read".
    ProgramRunner::run("/bin/sh", { "-c", "echo out; read line && echo read" },
        shared ? ProgramRunner::Output::Shared : ProgramRunner::Output::Discarded);
    // Standard input is empty, never the panel's.
    QCOMPARE(capture.text(), QByteArray(shared ? "out\n" : ""));
}

void TestProgramRunner::ownVariable_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("given"); // null: not in the panel's environment
    QTest::addColumn<QByteArray>("panelSees");
    QTest::addColumn<QByteArray>("programSees");

    // The rows use different names because a variable set in one row stays in this process, and
    // the next row would find it already given.
    QTest::newRow("not given: the panel's alone")
        << QByteArray("VEKPC_OWN_A") << QByteArray() << QByteArray("mine") << QByteArray("unset");
    QTest::newRow("given: left as it is") << QByteArray("VEKPC_OWN_B") << QByteArray("theirs")
                                          << QByteArray("theirs") << QByteArray("theirs");
}

void TestProgramRunner::ownVariable()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, given);
    QFETCH(QByteArray, panelSees);
    QFETCH(QByteArray, programSees);

    if (!given.isNull())
        qputenv(name.constData(), given);
    ProgramRunner::setOwnVariable(name.constData(), "mine");
    QCOMPARE(qgetenv(name.constData()), panelSees);
    // ${NAME-unset} yields "unset" only for a variable that does not exist, not for an empty one.
    // printf %s adds no newline, so the record compares exactly.
    const QString command = "printf %s \"${" + QString::fromLatin1(name) + "-unset}\" > " + record;
    QCOMPARE(ProgramRunner::run("/bin/sh", { "-c", command }, ProgramRunner::Output::Shared), 0);
    QCOMPARE(TestUtil::readFile(record), programSees);
}

QTEST_GUILESS_MAIN(TestProgramRunner)
#include "tst_program_runner.moc"
