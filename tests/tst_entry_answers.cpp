#include "desktop_entry.h"
#include "desktop_entry_file.h"
#include "entry_answers.h"
#include "testutil.h"

#include <QtTest>

#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

enum class FolderChange { None, Added, Removed, Renamed, FolderAdded, HiddenAdded, LinkMadeWhole };

enum class Change {
    None,
    RewrittenSameSize,
    RenamedOver,
    ModeChanged,
    RewrittenTimesSetBack,
    Grown,
    ReplacedByFolder,
    Removed,
};

const QByteArray original = "[Desktop Entry]\nName=Alpha\nName[zh_CN]=A\nComment=first\n"
                            "Icon=alpha\nExec=alpha\nNoDisplay=false\n";
// As long as the original, every answer different.
const QByteArray other = "[Desktop Entry]\nName=Bravo\nName[zh_CN]=B\nComment=secnd\n"
                         "Icon=bravo\nExec=bravo\nNoDisplay=true!\n";

QString pathOf(const QString &fileName)
{
    return DesktopEntry::entryPath(fileName);
}

void setTimes(const QString &path, const struct stat &from)
{
    const timespec times[2] = { from.st_atim, from.st_mtim };
    QCOMPARE(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

void apply(Change change, const QString &fileName)
{
    const QString path = pathOf(fileName);
    struct stat before { };
    QCOMPARE(stat(QFile::encodeName(path).constData(), &before), 0);
    switch (change) {
    case Change::None:
        break;
    case Change::RewrittenSameSize:
        TestUtil::writeFile(path, other);
        break;
    case Change::RenamedOver: {
        // Another file of the same size and times takes its name.
        const QString next = path + ".new";
        TestUtil::writeFile(next, other);
        setTimes(next, before);
        QCOMPARE(
            std::rename(QFile::encodeName(next).constData(), QFile::encodeName(path).constData()),
            0);
        break;
    }
    case Change::ModeChanged:
        QCOMPARE(chmod(QFile::encodeName(path).constData(), 0600), 0);
        break;
    case Change::RewrittenTimesSetBack:
        TestUtil::writeFile(path, other);
        setTimes(path, before);
        break;
    case Change::Grown:
        TestUtil::writeFile(path, original + "Exec=more\n");
        break;
    case Change::ReplacedByFolder:
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkdir(path));
        break;
    case Change::Removed:
        QVERIFY(QFile::remove(path));
        break;
    }
}

// What a fresh reading of the entry answers, in the form of a pass's answers.
EntryAnswers::Answers freshly(const QString &fileName)
{
    static const QVector<DesktopEntryFile::KeyPair> pairs { { "Name", "Name" },
        { "Name", "Name[zh_CN]" }, { "Comment", "Comment[zh_CN]" }, { "Icon", "Icon" },
        { "Exec", "Exec" }, { "NoDisplay", "NoDisplay" }, { "OnlyShowIn", "OnlyShowIn" } };
    const DesktopEntryFile entry(pathOf(fileName));
    EntryAnswers::Answers answers;
    answers.opened = entry.isOpen();
    if (!answers.opened)
        answers.unopenedReport = entry.unopenedReport();
    answers.found = entry.matchingLines(pairs);
    return answers;
}

EntryAnswers::Answers readInPass(const QString &fileName)
{
    EntryAnswers::Pass pass(EntryAnswers::listApplications(), 1);
    return pass.read(0, fileName);
}

}

// A folder entry by its bytes: 'f' a file, 'd' a folder, 'p' a named pipe.
struct RawEntry {
    QByteArray name;
    char kind;
};
using RawEntries = QVector<RawEntry>;

Q_DECLARE_METATYPE(Change)
Q_DECLARE_METATYPE(RawEntries)
Q_DECLARE_METATYPE(FolderChange)

namespace {

QStringList qdirNames()
{
    QStringList names;
    for (const QFileInfo &info : QDir(TestUtil::applicationsDir).entryInfoList())
        names << info.fileName();
    return names;
}

void waitToSettle()
{
    std::this_thread::sleep_for(
        std::chrono::nanoseconds(EntryAnswers::Pass::settleNsec) + std::chrono::milliseconds(200));
}

const QByteArray applicationsBytes = QFile::encodeName(TestUtil::applicationsDir);

// Empties the applications folder by the bytes of its names, which need not
// decode.
void clearApplicationsRaw()
{
    DIR *dir = opendir(applicationsBytes.constData());
    QVERIFY(dir);
    std::vector<QByteArray> names;
    while (const struct dirent *entry = readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    for (const QByteArray &name : names) {
        const QByteArray path = applicationsBytes + '/' + name;
        if (unlink(path.constData()) != 0)
            QCOMPARE(rmdir(path.constData()), 0);
    }
}

void makeRaw(const RawEntry &entry)
{
    const QByteArray path = applicationsBytes + '/' + entry.name;
    switch (entry.kind) {
    case 'd':
        QCOMPARE(mkdir(path.constData(), 0755), 0);
        break;
    case 'p':
        QCOMPARE(mkfifo(path.constData(), 0644), 0);
        break;
    default: {
        const int fd = open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        close(fd);
    }
    }
}

void changeFolder(FolderChange change)
{
    const QString dir = TestUtil::applicationsDir + '/';
    switch (change) {
    case FolderChange::None:
        break;
    case FolderChange::Added:
        TestUtil::writeFile(dir + "added.desktop", original);
        break;
    case FolderChange::Removed:
        QVERIFY(QFile::remove(dir + "b.desktop"));
        break;
    case FolderChange::Renamed:
        QVERIFY(QFile::rename(dir + "b.desktop", dir + "B2.desktop"));
        break;
    case FolderChange::FolderAdded:
        QVERIFY(QDir().mkdir(dir + "sub.desktop"));
        break;
    case FolderChange::HiddenAdded:
        TestUtil::writeFile(dir + ".hidden.desktop", original);
        break;
    case FolderChange::LinkMadeWhole:
        TestUtil::writeFile("/usr/share/pixmaps/target.desktop", original);
        break;
    }
}

}

class TestEntryAnswers : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void nextPass_data();
    void nextPass();
    void changedRightAfterItsReading_data();
    void changedRightAfterItsReading();
    void keptOnlyForTheNextPass();
    void listing_data();
    void listing();
    void listingChangedRightAfterIt();
    void listingAsQDir_data();
    void listingAsQDir();
};

void TestEntryAnswers::initTestCase()
{
    QVERIFY(TestUtil::inSandbox());
    QCOMPARE(other.size(), original.size());
    TestUtil::clearFixtures();
    // One entry for each row, older than any pass's reading by more than the
    // settling time once this wait is over.
    const auto rows = { "none", "rewritten", "renamed", "mode", "timesback", "grown", "folder",
        "removed", "kept1", "kept2" };
    for (const char *row : rows)
        TestUtil::writeFile(pathOf(QString::fromLatin1(row) + ".desktop"), original);
    std::this_thread::sleep_for(
        std::chrono::nanoseconds(EntryAnswers::Pass::settleNsec) + std::chrono::milliseconds(200));
}

void TestEntryAnswers::nextPass_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<Change>("change");
    QTest::addColumn<bool>("kept");

    QTest::newRow("unchanged") << "none.desktop" << Change::None << true;
    QTest::newRow("rewritten in place, same size")
        << "rewritten.desktop" << Change::RewrittenSameSize << false;
    QTest::newRow("another file of the same size and times renamed over it")
        << "renamed.desktop" << Change::RenamedOver << false;
    QTest::newRow("mode changed") << "mode.desktop" << Change::ModeChanged << false;
    QTest::newRow("rewritten, modification time set back")
        << "timesback.desktop" << Change::RewrittenTimesSetBack << false;
    QTest::newRow("grown") << "grown.desktop" << Change::Grown << false;
    QTest::newRow("replaced by a folder") << "folder.desktop" << Change::ReplacedByFolder << false;
    QTest::newRow("removed") << "removed.desktop" << Change::Removed << false;
}

// The next pass takes the kept answers of an unchanged entry and reads every
// changed one again: its answers are always what a fresh reading gives.
void TestEntryAnswers::nextPass()
{
    QFETCH(QString, fileName);
    QFETCH(Change, change);
    QFETCH(bool, kept);

    const EntryAnswers::Answers first = readInPass(fileName);
    QVERIFY(first.opened);
    QVERIFY(!first.kept);
    QCOMPARE(first.found, freshly(fileName).found);

    apply(change, fileName);
    const EntryAnswers::Answers second = readInPass(fileName);
    const EntryAnswers::Answers expected = freshly(fileName);
    QCOMPARE(second.kept, kept);
    QCOMPARE(second.opened, expected.opened);
    QCOMPARE(second.unopenedReport, expected.unopenedReport);
    QCOMPARE(second.found, expected.found);
    // A new mode leaves what the file says as it was.
    if (change != Change::None && change != Change::ModeChanged)
        QVERIFY(second.found != first.found || second.opened != first.opened);
}

void TestEntryAnswers::changedRightAfterItsReading_data()
{
    QTest::addColumn<Change>("change");

    QTest::newRow("rewritten in place, same size") << Change::RewrittenSameSize;
    QTest::newRow("rewritten, modification time set back") << Change::RewrittenTimesSetBack;
}

// An entry written just before a pass may be written again within the same
// tick of the file system's clock, which leaves every time as it was: its
// answers are not kept, and the next pass reads it again.
void TestEntryAnswers::changedRightAfterItsReading()
{
    QFETCH(Change, change);

    const QString fileName = QStringLiteral("fresh.desktop");
    TestUtil::writeFile(pathOf(fileName), original);
    const EntryAnswers::Answers first = readInPass(fileName);
    apply(change, fileName);
    const EntryAnswers::Answers second = readInPass(fileName);
    QVERIFY(!second.kept);
    QCOMPARE(second.found, freshly(fileName).found);
    QVERIFY(second.found != first.found);
}

// A pass keeps the answers of what it read, and only those: an entry that
// one pass leaves out is read again by the pass after it.
void TestEntryAnswers::keptOnlyForTheNextPass()
{
    QVERIFY(!readInPass("kept1.desktop").kept);
    QVERIFY(readInPass("kept1.desktop").kept);
    QVERIFY(!readInPass("kept2.desktop").kept);
    QVERIFY(!readInPass("kept1.desktop").kept);
    {
        EntryAnswers::Pass pass(EntryAnswers::listApplications(), 2);
        QVERIFY(pass.read(0, "kept1.desktop").kept);
        QVERIFY(!pass.read(1, "kept2.desktop").kept);
    }
    EntryAnswers::Pass pass(EntryAnswers::listApplications(), 2);
    QVERIFY(pass.read(1, "kept1.desktop").kept);
    QVERIFY(pass.read(0, "kept2.desktop").kept);
}

void TestEntryAnswers::listing_data()
{
    QTest::addColumn<bool>("withLink");
    QTest::addColumn<FolderChange>("change");
    QTest::addColumn<bool>("kept");

    QTest::newRow("unchanged") << false << FolderChange::None << true;
    QTest::newRow("entry added") << false << FolderChange::Added << false;
    QTest::newRow("entry removed") << false << FolderChange::Removed << false;
    QTest::newRow("entry renamed") << false << FolderChange::Renamed << false;
    QTest::newRow("folder added") << false << FolderChange::FolderAdded << false;
    QTest::newRow("hidden entry added") << false << FolderChange::HiddenAdded << false;
    // QDir leaves out a dangling link and lists it once its target is there,
    // though the folder stays as it was.
    QTest::newRow("dangling link, unchanged") << true << FolderChange::None << false;
    QTest::newRow("dangling link made whole") << true << FolderChange::LinkMadeWhole << false;
}

// The next pass takes the listing again only while the folder is as it
// was; its names are always those QDir lists.
void TestEntryAnswers::listing()
{
    QFETCH(bool, withLink);
    QFETCH(FolderChange, change);
    QFETCH(bool, kept);

    TestUtil::clearFixtures();
    QFile::remove("/usr/share/pixmaps/target.desktop");
    for (const char *name : { "a.desktop", "b.desktop", "C.desktop", "+x.desktop" })
        TestUtil::writeFile(TestUtil::applicationsDir + '/' + name, original);
    if (withLink)
        QVERIFY(QFile::link(
            "/usr/share/pixmaps/target.desktop", TestUtil::applicationsDir + "/link.desktop"));
    waitToSettle();

    const EntryAnswers::Listing first = EntryAnswers::listApplications();
    QCOMPARE(first.names, qdirNames());
    changeFolder(change);
    const EntryAnswers::Listing second = EntryAnswers::listApplications();
    QCOMPARE(second.kept, kept);
    QCOMPARE(second.names, qdirNames());
    if (change != FolderChange::None && change != FolderChange::HiddenAdded)
        QVERIFY(second.names != first.names);
}

// A folder changed just before its listing may change again within the same
// tick of the file system's clock, which leaves its times as they were: the
// next pass lists it again.
void TestEntryAnswers::listingChangedRightAfterIt()
{
    TestUtil::clearFixtures();
    TestUtil::writeFile(TestUtil::applicationsDir + "/a.desktop", original);
    TestUtil::writeFile(TestUtil::applicationsDir + "/b.desktop", original);
    const EntryAnswers::Listing first = EntryAnswers::listApplications();
    QVERIFY(QFile::rename(
        TestUtil::applicationsDir + "/b.desktop", TestUtil::applicationsDir + "/c.desktop"));
    const EntryAnswers::Listing second = EntryAnswers::listApplications();
    QVERIFY(!second.kept);
    QCOMPARE(second.names, qdirNames());
    QVERIFY(second.names != first.names);
}

void TestEntryAnswers::listingAsQDir_data()
{
    QTest::addColumn<RawEntries>("entries");
    // Whether the names decode, so that the reading answers for QDir.
    QTest::addColumn<bool>("decoded");

    QTest::newRow("plain names") << RawEntries { { "b.desktop", 'f' }, { "a.desktop", 'f' },
        { "C.desktop", 'f' }, { "+x.desktop", 'f' }, { "1.desktop", 'f' }, { "_u.desktop", 'f' },
        { "~t.desktop", 'f' }, { "a", 'f' }, { "A.desktop~", 'f' } }
                                 << true;
    // Every case of one name: the sort meets nothing but ties.
    RawEntries cases;
    for (int bits = 0; bits < 32; ++bits) {
        QByteArray name = "abcde.desktop";
        for (int k = 0; k < 5; ++k) {
            if (bits & (1 << k))
                name[k] = char(name[k] - 'a' + 'A');
        }
        cases.append({ name, 'f' });
    }
    QTest::newRow("names that differ only in case") << cases << true;
    QTest::newRow("hidden names and folders") << RawEntries { { ".hidden.desktop", 'f' },
        { "...", 'f' }, { "..x", 'f' }, { "sub.desktop", 'd' }, { ".sub", 'd' },
        { "z.desktop", 'f' }, { "Sub", 'd' } } << true;
    QTest::newRow("named pipes") << RawEntries { { "p.desktop", 'p' }, { "a.desktop", 'f' },
        { "P.desktop", 'f' }, { ".p", 'p' } }
                                 << true;
    QTest::newRow("beyond ASCII") << RawEntries { { "\xc3\x89.desktop", 'f' },
        { "\xc3\xa9.desktop", 'f' }, { "\xce\xa9.desktop", 'f' }, { "\xcf\x89.desktop", 'f' },
        { "\xc3\x9f.desktop", 'f' }, { "\xc4\xb0.desktop", 'f' }, { "i.desktop", 'f' },
        { "\xc7\x85.desktop", 'f' }, { "\xc7\x84.desktop", 'f' },
        { "\xf0\x9f\x98\x80.desktop", 'f' }, { "E.desktop", 'f' }, { "e.desktop", 'f' } }
                                  << true;
    QTest::newRow("bytes that are not UTF-8") << RawEntries { { "\xff.desktop", 'f' },
        { "a\xe9.desktop", 'f' }, { "\xc3.desktop", 'f' }, { "\xed\xa0\x80.desktop", 'f' },
        { "A\xe9.desktop", 'f' } } << false;
    // Enough names, in an order of their own, for the sort's every stage.
    RawEntries many;
    std::mt19937 random(20270104);
    for (int i = 0; i < 300; ++i) {
        QByteArray name = "entry" + QByteArray::number(int(random() % 120)) + ".desktop";
        for (char &c : name) {
            if (c >= 'a' && c <= 'z' && random() % 2)
                c = char(c - 'a' + 'A');
        }
        bool seen = false;
        for (const RawEntry &entry : many)
            seen = seen || entry.name == name;
        if (!seen)
            many.append({ name, random() % 10 == 0 ? 'd' : 'f' });
    }
    QTest::newRow("many names, some alike but for case") << many << true;
    // A name that decodes to that of another entry is looked up as that one.
    QTest::newRow("a name not UTF-8 beside the one it decodes to") << RawEntries {
        { "\xff.desktop", 'd' }, { "\xef\xbf\xbd.desktop", 'f' }, { "a.desktop", 'f' }
    } << false;
}

// The folder's listing, made from one reading of it where no entry is a
// link, holds QDir's names in QDir's order.
void TestEntryAnswers::listingAsQDir()
{
    QFETCH(RawEntries, entries);
    QFETCH(bool, decoded);

    clearApplicationsRaw();
    for (const RawEntry &entry : entries)
        makeRaw(entry);
    const QStringList expected = qdirNames();

    std::vector<QByteArray> names;
    std::vector<unsigned char> types;
    DIR *dir = opendir(applicationsBytes.constData());
    QVERIFY(dir);
    while (const struct dirent *entry = readdir(dir)) {
        QVERIFY(entry->d_type != DT_UNKNOWN);
        names.emplace_back(entry->d_name);
        types.push_back(entry->d_type);
    }
    closedir(dir);
    const std::optional<QStringList> own = EntryAnswers::qdirOrder(names, types);
    QCOMPARE(own.has_value(), decoded);
    if (own)
        QCOMPARE(*own, expected);

    const EntryAnswers::Listing listing = EntryAnswers::listApplications();
    QVERIFY(!listing.kept);
    QCOMPARE(listing.names, expected);
    clearApplicationsRaw();
}

QTEST_GUILESS_MAIN(TestEntryAnswers)
#include "tst_entry_answers.moc"
