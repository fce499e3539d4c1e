// The panel's two ways to a lookup that reaches the icon search: answered
// inside the panel when search_icon.sh is the suite's own installed program,
// and by running search_icon.sh when it is anything else. Runs in a sandbox
// seeded from the install stage, as root (of a user namespace of its own
// for a plain user), so the staged program is root's as installed.
//
// With ICON_FIXTURE=DIR (a folder with icons/, pixmaps/ and apps-1x/ like
// the start-up benchmark's) sameAnswers compares the names of that fixture
// instead of its own.
#include "../testutil.h"
#include "icon_lookup_pass.h"
#include "mainwindow.h"

#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString fallback = QStringLiteral("/usr/share/pixmaps/tessavor.png");
const QString suiteFolder = QStringLiteral("/usr/lib/vek-tessavor");
const QString suiteProgram = QStringLiteral("/usr/lib/vek-tessavor/search-icon");
// As the install makes it.
const QString installedLink = QStringLiteral("../../../../lib/vek-tessavor/search-icon");
const QString answerFolder = QStringLiteral("/run/vek-tessavor/tmp");
const QString copyOfProgram = QStringLiteral("/usr/share/vek-tessavor/search-icon-copy");

struct Outcome {
    QString path;
    QStringList markers;
};

// One lookup as a list builder makes it, with the marker lines it wrote.
Outcome resolve(const QString &value)
{
    TestUtil::MessageCapture messages;
    Outcome outcome;
    outcome.path = MainWindow::resolveIconPath({ QStringLiteral("Icon=") + value });
    for (const QString &line : messages.lines)
        if (line.startsWith(QLatin1String("search_icon ")))
            outcome.markers << line;
    return outcome;
}

QString printable(const QString &text)
{
    QString out;
    for (const QChar c : text)
        out += c.unicode() < 0x20 ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QChar('0'))
                                  : QString(c);
    return out;
}

void linkSearchTo(const QString &target)
{
    QFile::remove(TestUtil::searchScript);
    QVERIFY(QFile::link(target, TestUtil::searchScript));
}

// Whether an answer was written to or removed from the answer folder since
// the last call: its mtime, set back a minute whenever it was, moves to the present
// with any name made or removed in it (however coarse the clock). A lookup
// answered inside the panel never touches it.
bool answerFolderTouched()
{
    const QByteArray folder = QFile::encodeName(answerFolder);
    struct stat info { };
    if (stat(folder.constData(), &info) != 0)
        return false;
    const bool touched = info.st_mtim.tv_sec > QDateTime::currentSecsSinceEpoch() - 30;
    const struct timespec times[2] = { { 0, UTIME_OMIT }, { info.st_mtim.tv_sec - 60, 0 } };
    if (touched && utimensat(AT_FDCWD, folder.constData(), times, 0) != 0)
        qFatal("cannot set the answer folder's time back");
    return touched;
}

void icon(const QString &path)
{
    TestUtil::writeFile(path, "icon\n");
}

// Every folder of both trees a minute old: a folder changed within the last
// second is never trusted, and each run would walk the trees again.
void settle()
{
    QCOMPARE(QProcess::execute("find",
                 { "/usr/share/icons", "/usr/share/pixmaps", "-type", "d", "-execdir", "touch",
                     "-d", "1 minute ago", "{}", "+" }),
        0);
}

// Names of every kind the trees can hold: a preference ladder, .png beside
// .svg, only .svg, names the candidate places hold, dangling links and a
// link to a folder, a FIFO, and odd characters.
void layOutOwnFixture()
{
    const QString apps = QStringLiteral("/usr/share/icons/%1/%2/apps/%3");
    for (const char *theme : { "hicolor", "Adwaita", "gnome", "Mint-X" })
        for (const char *size : { "16x16", "32x32", "48x48", "scalable", "16x16@2" }) {
            icon(apps.arg(theme, size, "ladder.png"));
            icon(apps.arg(theme, size, QString("%1-only.png").arg(theme)));
        }
    icon(apps.arg("gnome", "24x24", "both.png"));
    icon(apps.arg("hicolor", "32x32", "both.svg"));
    icon(apps.arg("hicolor", "scalable", "only-svg.svg"));
    icon("/usr/share/icons/hicolor/48x48/apps/candidate.png");
    icon("/usr/share/pixmaps/pixmap.png");
    icon("/usr/share/pixmaps/pixmap.xpm");
    icon("/usr/share/icons/loose.png");
    icon("/usr/share/pixmaps/sub/deep.png");
    // What the program is asked for when the value holds a NUL: its argument
    // ends there.
    icon(apps.arg("hicolor", "32x32", "nul"));
    QDir().mkpath("/usr/share/icons/hicolor/22x22/apps");
    QFile::link("/nowhere/dangling.png", "/usr/share/icons/hicolor/22x22/apps/dangling.png");
    QFile::link("/nowhere/x.png", "/usr/share/icons/hicolor/32x32/apps/shadowed.png");
    icon(apps.arg("gnome", "48x48", "shadowed.png"));
    QFile::link("/usr/share/icons/hicolor", "/usr/share/icons/hicolor/32x32/apps/folder.png");
    icon(apps.arg("gnome", "16x16", "folder.png"));
    QVERIFY(mkfifo("/usr/share/icons/hicolor/32x32/apps/fifo.png", 0644) == 0);
    icon(apps.arg("hicolor", "32x32", "unreadable.png"));
    chmod("/usr/share/icons/hicolor/32x32/apps/unreadable.png", 0);
    // The candidate places' own folders hold entries of each kind too, which
    // a pass answers from one listing of each folder.
    const QString pixmaps = QStringLiteral("/usr/share/pixmaps/");
    const QString candidates = QStringLiteral("/usr/share/icons/hicolor/48x48/apps/");
    QFile::link("/nowhere/x.png", pixmaps + "pix-dangling.png");
    icon(apps.arg("gnome", "16x16", "pix-dangling.png"));
    QFile::link("pixmap.png", pixmaps + "pix-link.png");
    QFile::link("pix-link.png", pixmaps + "pix-link-to-link.png");
    QFile::link("sub", pixmaps + "pix-folder-link.png");
    QDir().mkpath(pixmaps + "pix-folder.png");
    QVERIFY(mkfifo(QFile::encodeName(candidates + "cand-fifo.png").constData(), 0644) == 0);
    QFile::link("cand-loop.png", candidates + "cand-loop.png");
    icon(candidates + QString::fromUtf8("cand-\xc3\xbc.png"));
    icon(candidates + "Cand-Case.png");
    for (const char *odd : { "odd name *.png", "fire[1].png", "tab\there.png", "cr\r.png",
             "-dash.png", "=equals=.png", "quote\"'.png", "back\\slash.png",
             "\xc3\xbc"
             "ber.png",
             "\xe6\xb3\xb0.png", "\xff\xfe.png", ".hidden.png", "trailing .png" })
        icon(apps.arg("hicolor", "32x32", QFile::decodeName(odd)));
}

void copyFixture(const QString &fixture)
{
    for (const char *tree : { "icons", "pixmaps" })
        QCOMPARE(QProcess::execute("cp",
                     { "-a", fixture + "/" + tree + "/.", QString("/usr/share/") + tree + "/" }),
            0);
}

// Every file name in the trees, as itself and without its extension (the
// value that makes the panel ask for it), the Icon values of the fixture's
// entries, and names that find nothing.
QStringList valuesToAsk(const QString &fixture)
{
    QSet<QString> values;
    for (const char *tree : { "/usr/share/icons", "/usr/share/pixmaps" }) {
        QDirIterator it(tree, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            const QString name = it.fileName();
            values << name;
            const int dot = name.lastIndexOf(QLatin1Char('.'));
            if (dot > 0)
                values << name.left(dot);
        }
    }
    if (!fixture.isEmpty()) {
        for (const QFileInfo &entry : QDir(fixture + "/apps-1x").entryInfoList({ "*.desktop" })) {
            for (const QString &line : MainWindow::readKeyLines(entry.filePath(), "Icon", "Icon"))
                values << line.section(QLatin1Char('='), 1, 1);
        }
    }
    values << "missing"
           << "missing.png"
           << "a/b"
           << "../ladder"
           << "sub/deep"
           << "../pixmaps/pixmap"
           << "."
           << ".."
           << "*"
           << "ladder*"
           << "lad?er"
           << "with\nnewline" << QString("nul") + QChar(0) + "ladder"
           << " " << QString(300, QLatin1Char('n')) << QString::fromUtf8("\xef\xbf\xbd\xef\xbf\xbd")
           << "ladder.png"
           << "ladder.svg"
           << "LADDER";
    QStringList sorted = values.values();
    sorted.sort();
    return sorted;
}

QString mismatches(const QStringList &values, const QList<Outcome> &a, const QList<Outcome> &b,
    const char *nameA, const char *nameB)
{
    QStringList lines;
    for (int i = 0; i < values.size(); ++i) {
        if (a[i].path != b[i].path || a[i].markers != b[i].markers)
            lines << QString("'%1': %2 %3 %4, %5 %6 %7")
                         .arg(printable(values[i]), nameA, printable(a[i].path),
                             printable(a[i].markers.join('|')), nameB, printable(b[i].path),
                             printable(b[i].markers.join('|')));
    }
    return lines.mid(0, 20).join('\n');
}

}

class TestIconSearchWays : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void sameAnswers();
    void whichWay_data();
    void whichWay();
    void indexCheckedOncePerPass();

private:
    QTemporaryDir cache;
};

void TestIconSearchWays::initTestCase()
{
    QVERIFY(TestUtil::inSandbox());
    if (geteuid() != 0)
        QSKIP("the installed program is root's: run as root or through tests/root-run");
    QVERIFY2(QFileInfo(suiteProgram).isExecutable(), "no staged search-icon: run through ctest");
    QVERIFY(cache.isValid());
    // The panel and every run of the program share the user's one index.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
}

void TestIconSearchWays::init()
{
    TestUtil::clearDir("/usr/share/icons");
    TestUtil::clearDir("/usr/share/pixmaps");
    TestUtil::clearDir(cache.path());
    linkSearchTo(installedLink);
}

void TestIconSearchWays::cleanup()
{
    chmod(QFile::encodeName(suiteProgram).constData(), 0755);
    chmod(QFile::encodeName(suiteFolder).constData(), 0755);
    if (lchown(QFile::encodeName(suiteProgram).constData(), 0, 0) != 0)
        QWARN("could not give the program back to root");
    if (lchown(QFile::encodeName(suiteFolder).constData(), 0, 0) != 0)
        QWARN("could not give the folder back to root");
    QFile::remove(copyOfProgram);
    linkSearchTo(installedLink);
}

// Every name, asked as a list pass asks it (one pass for all), and one
// lookup at a time, inside the panel; then by running a copy of the same
// program that search_icon.sh links to instead. The same path, the same
// marker lines, in the same order.
void TestIconSearchWays::sameAnswers()
{
    const QString fixture = qEnvironmentVariable("ICON_FIXTURE");
    if (fixture.isEmpty())
        layOutOwnFixture();
    else
        copyFixture(fixture);
    settle();
    const QStringList values = valuesToAsk(fixture);

    QList<Outcome> inPass;
    QList<Outcome> oneByOne;
    answerFolderTouched();
    {
        const IconLookupPass pass;
        QVERIFY(IconLookupPass::answersInside());
        for (const QString &value : values)
            inPass << resolve(value);
    }
    for (const QString &value : values)
        oneByOne << resolve(value);
    QVERIFY(!answerFolderTouched());

    QVERIFY(QFile::copy(suiteProgram, copyOfProgram));
    linkSearchTo(copyOfProgram);
    QList<Outcome> run;
    {
        const IconLookupPass pass;
        QVERIFY(!IconLookupPass::answersInside());
        for (const QString &value : values)
            run << resolve(value);
    }
    QVERIFY(answerFolderTouched());

    int searched = 0;
    int found = 0;
    for (const Outcome &outcome : run) {
        searched += outcome.markers.isEmpty() ? 0 : 1;
        found += !outcome.markers.isEmpty() && outcome.path != fallback ? 1 : 0;
    }
    qInfo("%d values, %d reached the search, %d found by it", int(values.size()), searched, found);
    QVERIFY(found > 0 && searched > found);
    QVERIFY2(mismatches(values, inPass, run, "inside", "run").isEmpty(),
        qPrintable(mismatches(values, inPass, run, "inside", "run")));
    QVERIFY2(mismatches(values, oneByOne, run, "inside alone", "run").isEmpty(),
        qPrintable(mismatches(values, oneByOne, run, "inside alone", "run")));
}

enum class Arrangement {
    Installed,
    AbsoluteLink,
    LinkToLink,
    CopyElsewhere,
    ProgramAtFixedPath,
    GroupWritable,
    WritableByOthers,
    OtherOwner,
    FolderWritableByOthers,
    FolderGroupWritable,
    FolderOfOtherOwner,
    NotExecutable,
};
Q_DECLARE_METATYPE(Arrangement)

void TestIconSearchWays::whichWay_data()
{
    QTest::addColumn<Arrangement>("arrangement");
    QTest::addColumn<bool>("inside");

    QTest::newRow("relative link as installed") << Arrangement::Installed << true;
    QTest::newRow("absolute link") << Arrangement::AbsoluteLink << true;
    QTest::newRow("link to a link to it") << Arrangement::LinkToLink << true;
    QTest::newRow("link to a copy elsewhere") << Arrangement::CopyElsewhere << false;
    QTest::newRow("a copy at the fixed path") << Arrangement::ProgramAtFixedPath << false;
    QTest::newRow("program writable by its group") << Arrangement::GroupWritable << false;
    QTest::newRow("program writable by others") << Arrangement::WritableByOthers << false;
    QTest::newRow("program of another user") << Arrangement::OtherOwner << false;
    QTest::newRow("its folder writable by others") << Arrangement::FolderWritableByOthers << false;
    QTest::newRow("its folder writable by its group") << Arrangement::FolderGroupWritable << false;
    QTest::newRow("its folder of another user") << Arrangement::FolderOfOtherOwner << false;
    QTest::newRow("program not executable") << Arrangement::NotExecutable << false;
}

// Only the suite's own program, which nobody but root can have put there, is
// answered inside; anything else is run, and what running it gives is the
// answer (a program that cannot start finds nothing).
void TestIconSearchWays::whichWay()
{
    QFETCH(Arrangement, arrangement);
    QFETCH(bool, inside);

    const QString found = QStringLiteral("/usr/share/icons/Other/32x32/apps/found.png");
    icon(found);
    settle();
    const QByteArray program = QFile::encodeName(suiteProgram);
    switch (arrangement) {
    case Arrangement::Installed:
        break;
    case Arrangement::AbsoluteLink:
        linkSearchTo(suiteProgram);
        break;
    case Arrangement::LinkToLink:
        QFile::remove(copyOfProgram);
        QVERIFY(QFile::link(suiteProgram, copyOfProgram));
        linkSearchTo(copyOfProgram);
        break;
    case Arrangement::CopyElsewhere:
        QVERIFY(QFile::copy(suiteProgram, copyOfProgram));
        linkSearchTo(copyOfProgram);
        break;
    case Arrangement::ProgramAtFixedPath:
        QFile::remove(TestUtil::searchScript);
        QVERIFY(QFile::copy(suiteProgram, TestUtil::searchScript));
        break;
    case Arrangement::GroupWritable:
        QVERIFY(chmod(program.constData(), 0775) == 0);
        break;
    case Arrangement::WritableByOthers:
        QVERIFY(chmod(program.constData(), 0757) == 0);
        break;
    case Arrangement::OtherOwner:
        if (lchown(program.constData(), 65534, 65534) != 0)
            QSKIP("no second user to give the program to (a user namespace maps only root)");
        break;
    case Arrangement::FolderWritableByOthers:
        QVERIFY(chmod(QFile::encodeName(suiteFolder).constData(), 0777) == 0);
        break;
    case Arrangement::FolderGroupWritable:
        QVERIFY(chmod(QFile::encodeName(suiteFolder).constData(), 0775) == 0);
        break;
    case Arrangement::FolderOfOtherOwner:
        if (lchown(QFile::encodeName(suiteFolder).constData(), 65534, 65534) != 0)
            QSKIP("no second user to give the folder to (a user namespace maps only root)");
        break;
    case Arrangement::NotExecutable:
        QVERIFY(chmod(program.constData(), 0644) == 0);
        break;
    }

    {
        const IconLookupPass pass;
        QCOMPARE(IconLookupPass::answersInside(), inside);
    }
    answerFolderTouched();
    const QString expected = arrangement == Arrangement::NotExecutable ? fallback : found;
    QCOMPARE(MainWindow::resolveIconPath({ "Icon=found" }), expected);
    // Run, the program leaves its answer in the folder and the panel removes it.
    QCOMPARE(answerFolderTouched(), !inside && arrangement != Arrangement::NotExecutable);
}

// The index is loaded and proven current when a pass first needs it: a new
// better file shows from the next pass on, and the index the panel built is
// the one the program answers from.
void TestIconSearchWays::indexCheckedOncePerPass()
{
    icon("/usr/share/icons/gnome/48x48/apps/app.png");
    settle();
    {
        const IconLookupPass pass;
        QCOMPARE(MainWindow::resolveIconPath({ "Icon=app" }),
            QString("/usr/share/icons/gnome/48x48/apps/app.png"));
        QVERIFY(QFile::exists(cache.path() + "/vek-tessavor/icons.index"));
        icon("/usr/share/icons/Adwaita/32x32/apps/app.png");
        QCOMPARE(MainWindow::resolveIconPath({ "Icon=app" }),
            QString("/usr/share/icons/gnome/48x48/apps/app.png"));
    }
    QCOMPARE(MainWindow::resolveIconPath({ "Icon=app" }),
        QString("/usr/share/icons/Adwaita/32x32/apps/app.png"));
    // A file gone is no answer even within the pass: each answer is opened.
    {
        const IconLookupPass pass;
        QCOMPARE(MainWindow::resolveIconPath({ "Icon=app" }),
            QString("/usr/share/icons/Adwaita/32x32/apps/app.png"));
        QVERIFY(QFile::remove("/usr/share/icons/Adwaita/32x32/apps/app.png"));
        QCOMPARE(MainWindow::resolveIconPath({ "Icon=app" }),
            QString("/usr/share/icons/gnome/48x48/apps/app.png"));
    }
}

QTEST_MAIN(TestIconSearchWays)
#include "tst_icon_search_ways.moc"
