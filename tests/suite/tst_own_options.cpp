/*
 * Runs two built programs as child processes with their help and version options and checks exit
 * code, output and silence on standard error. A table of rows gives the program, a name to call it
 * by, the arguments and the expected start of the output; one test body runs once per row.
 */
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// warning_dialog's and guard-agent's --help and --version, run as built.
class TestOwnOptions : public QObject {
    Q_OBJECT

private slots:
    void ownOptions_data();
    void ownOptions();
};

// Both programs answer before anything needs a display or the guard, on
// standard output, naming themselves as they were called.
void TestOwnOptions::ownOptions_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("calledAs"); // empty: by its own path
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("out");
    // The build has to define this macro and VEK_GUARD_AGENT as string literals, since
    // QStringLiteral takes nothing else.
    const QString warning = QStringLiteral(VEK_WARNING_DIALOG);
    const QString agent = QStringLiteral(VEK_GUARD_AGENT);
    QTest::newRow("warning_dialog --help") << warning << QString() << QStringList { "--help" }
                                           << "Usage: warning_dialog [--blocked-entry=NAME]\n";
    QTest::newRow("warning_dialog -h") << warning << QString() << QStringList { "-h" }
                                       << "Usage: warning_dialog [--blocked-entry=NAME]\n";
    QTest::newRow("warning_dialog --version") << warning << QString() << QStringList { "--version" }
                                              << "warning_dialog " VEK_VERSION "\n";
    QTest::newRow("warning_dialog called by another name")
        << warning << "blocked-window" << QStringList { "--version" }
        << "blocked-window " VEK_VERSION "\n";
    QTest::newRow("guard-agent --help")
        << agent << QString() << QStringList { "--help" } << "Usage: guard-agent\n";
    QTest::newRow("guard-agent -h")
        << agent << QString() << QStringList { "-h" } << "Usage: guard-agent\n";
    QTest::newRow("guard-agent --version")
        << agent << QString() << QStringList { "--version" } << "guard-agent " VEK_VERSION "\n";
    QTest::newRow("guard-agent called by another name")
        << agent << "session-notices" << QStringList { "--help" } << "Usage: session-notices\n";
}

void TestOwnOptions::ownOptions()
{
    QFETCH(QString, program);
    QFETCH(QString, calledAs);
    QFETCH(QStringList, arguments);
    QFETCH(QString, out);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The program is reached through a symbolic link with the wanted name, so its argv[0] ends in
    // "blocked-window", for example, instead of its own file name. The link goes away with the
    // temporary folder.
    if (!calledAs.isEmpty()) {
        const QString link = dir.filePath(calledAs);
        QVERIFY(QFile::link(program, link));
        program = link;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Without these variables, a program that set up its GUI before looking at its options would
    // have no display to connect to.
    for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" })
        environment.remove(QLatin1String(name));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    QVERIFY(process.waitForStarted());
    const bool ended = process.waitForFinished(10000);
    // A hung child is killed and reaped before the check below, because a failed QVERIFY2 returns
    // from the function at once.
    if (!ended) {
        process.kill();
        process.waitForFinished();
    }
    QVERIFY2(ended, "still running 10 s on");
    const QString stdOut = QString::fromUtf8(process.readAllStandardOutput());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    // Only the start is compared, so help text may go on after the usage line. The version rows
    // include the newline, which pins that whole first line.
    QVERIFY2(stdOut.startsWith(out), qPrintable(stdOut));
    QCOMPARE(process.readAllStandardError(), QByteArray());
}

QTEST_GUILESS_MAIN(TestOwnOptions)
#include "tst_own_options.moc"
