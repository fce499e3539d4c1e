/*
 * Checks that FolderListing::exists() gives the same answer as stat() for the names of one folder,
 * under differing rights, links and file systems. A row lays out the entries, picks the names to
 * ask and only then arranges the folder, because some arrangements take away the rights that
 * reading the names needs. compare() returns its findings as text, empty for agreement, so the
 * same check can run here and in a forked child that sends its text back through a pipe. cleanup()
 * restores the rights and removes everything after a row, since make() refuses names that already
 * exist.
 */
#include "folder_listing.h"
#include "testutil.h"

#include <QtTest>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QByteArray base = "/usr/share/icons/listing";
const QByteArray folder = base + "/apps";

using Source = FolderListing::Source;

// Follows links, so a dangling link counts as missing. Any failure counts as not found, whether
// the name is absent, too long or out of reach for lack of rights.
bool statFinds(const QByteArray &path)
{
    struct stat info { };
    return stat(path.constData(), &info) == 0;
}

// A file by its bytes, which a QString might not give back.
void make(const QByteArray &path, mode_t mode = 0644)
{
    // O_EXCL makes a name that already exists fail instead of being reused. The mode is set by
    // chmod() afterwards, because the umask trims the one given to open().
    const int fd = open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    QVERIFY2(fd >= 0, path.constData());
    QVERIFY(write(fd, "icon\n", 5) == 5);
    close(fd);
    QVERIFY(chmod(path.constData(), mode) == 0);
}

void makeLink(const QByteArray &target, const QByteArray &path)
{
    QVERIFY(symlink(target.constData(), path.constData()) == 0);
}

// Entries of every kind a folder can hold, and names of odd bytes.
void layOutEntries()
{
    QVERIFY(QDir().mkpath(QFile::decodeName(folder)));
    make(folder + "/plain.png");
    make(folder + "/unreadable.png", 0);
    QVERIFY(QDir().mkpath(QFile::decodeName(folder + "/folder.png")));
    makeLink("plain.png", folder + "/link.png");
    makeLink(folder + "/plain.png", folder + "/absolute-link.png");
    makeLink("link.png", folder + "/link-to-link.png");
    // readdir() returns the dangling, looping and through-a-file names made here, yet stat()
    // misses them, so a listing that went by names alone would differ.
    makeLink("/nowhere/x.png", folder + "/dangling.png");
    makeLink("dangling.png", folder + "/link-to-dangling.png");
    makeLink("folder.png", folder + "/link-to-folder.png");
    makeLink("loop.png", folder + "/loop.png");
    makeLink("plain.png/x", folder + "/through-a-file.png");
    QVERIFY(QDir().mkpath(QFile::decodeName(base + "/closed")));
    make(base + "/closed/inside.png");
    // The rights go only after inside.png is made, since a plain user could not create it in a
    // closed folder. into-closed.png is then found by root, while for a plain user stat() fails on
    // the way.
    QVERIFY(chmod((base + "/closed").constData(), 0) == 0);
    makeLink("../closed/inside.png", folder + "/into-closed.png");
    QVERIFY(mkfifo((folder + "/fifo.png").constData(), 0644) == 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The path takes 40 bytes and a terminating zero, which fits sun_path. bind() creates the
    // entry, and it stays after close().
    qstrncpy(address.sun_path, (folder + "/socket.png").constData(), sizeof address.sun_path);
    QVERIFY(bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
    close(sock);
    // 251 letters and .png make 255 bytes, the usual Linux limit for a name. The two spellings of
    // u umlaut, one code point or u with a combining mark, differ in bytes and so are two files.
    for (const QByteArray &odd : { QByteArray("\xff\xfe.png"), QByteArray("tab\t.png"),
             QByteArray("new\nline.png"), QByteArray("cr\r.png"), QByteArray("blank .png"),
             QByteArray("*.png"), QByteArray("?.png"), QByteArray("back\\slash.png"),
             QByteArray("quote\"'.png"), QByteArray("\xc3\xbc.png"), QByteArray("u\xcc\x88.png"),
             QByteArray("Mixed.png"), QByteArray("UPPER.PNG"), QByteArray(".png"),
             QByteArray(251, 'n') + ".png", QByteArray("\xef\xbf\xbd.png") })
        make(folder + "/" + odd);
}

// Every name of the folder, the same turned to the other case, lengthened
// and cut short, and names it holds none of.
QList<QByteArray> namesToAsk()
{
    // 252 letters and .png make 256 bytes, one too many for a name, and 250 make one a byte short
    // of the real entry. The names that are not UTF-8 catch a lookup that goes through QString,
    // where different bad bytes can become the same replacement character.
    QList<QByteArray> names { "missing.png", ".", "..", "PLAIN.PNG", "plain", "plain.png.png",
        "mixed.png", "MIXED.PNG", "upper.png", "\xfd.png", "\xfe\xff.png",
        QByteArray(252, 'n') + ".png", QByteArray(250, 'n') + ".png", "\xc3\xbc", "u.png",
        "\xef\xbf\xbd" };
    DIR *dir = opendir(folder.constData());
    if (!dir)
        return names;
    while (const struct dirent *entry = readdir(dir)) {
        const QByteArray name(entry->d_name);
        // plain.png, for example, adds PLAIN.PNG, plain.pngx and plain.pn. Cutting "." short gives
        // an empty name, which compare() skips.
        names << name << name.toUpper() << name.toLower() << name + "x" << name.chopped(1);
    }
    closedir(dir);
    return names;
}

enum class Arrangement {
    Plain,
    ThroughLink,
    DanglingLink,
    AFile,
    Missing,
    MissingParent,
    LinkLoop,
    SearchOnly,
    ReadOnly,
    NoRights,
    ParentReadOnly,
    Proc,
};

// The folder a row lists, laid out.
QByteArray arrange(Arrangement arrangement)
{
    switch (arrangement) {
    case Arrangement::Plain:
        return folder;
    case Arrangement::ThroughLink:
        // The target is relative and resolves next to the link, so this leads to the apps folder.
        makeLink("apps", base + "/linked");
        return base + "/linked";
    case Arrangement::DanglingLink:
        makeLink("gone", base + "/dangling");
        return base + "/dangling";
    case Arrangement::AFile:
        return folder + "/plain.png";
    case Arrangement::Missing:
        return base + "/missing";
    case Arrangement::MissingParent:
        return base + "/missing/apps";
    case Arrangement::LinkLoop:
        makeLink("loop-b", base + "/loop-a");
        makeLink("loop-a", base + "/loop-b");
        return base + "/loop-a/apps";
    case Arrangement::SearchOnly:
        // 0311 leaves the owner write and search, and others search alone: neither may read the
        // names, but stat() on a known name still works.
        chmod(folder.constData(), 0311);
        return folder;
    case Arrangement::ReadOnly:
        // 0644 lets the names be read but not looked up, as stat() on an entry needs the folder's
        // search bit.
        chmod(folder.constData(), 0644);
        return folder;
    case Arrangement::NoRights:
        chmod(folder.constData(), 0);
        return folder;
    case Arrangement::ParentReadOnly:
        chmod(base.constData(), 0644);
        return folder;
    case Arrangement::Proc:
        return "/proc/sys/kernel";
    }
    return folder;
}

// The names on which the listing and stat() part, one a line; empty when
// they agree everywhere, and a line for a source other than expected.
QByteArray compare(const QByteArray &listed, Source expected, const QList<QByteArray> &names)
{
    // Built here and not by the caller, so in the child it is made with the rights of nobody.
    const FolderListing listing(listed);
    QByteArray differences;
    if (listing.source() != expected)
        differences += "source " + QByteArray::number(int(listing.source())) + ", expected "
            + QByteArray::number(int(expected)) + "\n";
    for (const QByteArray &name : names) {
        // An empty name would ask stat() about the folder itself, and a slash would lead below it.
        if (name.isEmpty() || name.contains('/'))
            continue;
        const bool byStat = statFinds(listed + "/" + name);
        if (listing.exists(name) != byStat)
            differences += "'" + name.toPercentEncoding() + "': stat "
                + (byStat ? "finds" : "misses") + " it\n";
    }
    return differences;
}

// compare() in a child process that runs as nobody.
QByteArray compareAsNobody(
    const QByteArray &listed, Source expected, const QList<QByteArray> &names)
{
    int channel[2];
    if (pipe(channel) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        QByteArray result;
        // Groups go first and the user last, because after setresuid() the process may no longer
        // change its groups.
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0
            || setresuid(65534, 65534, 65534) != 0)
            result = "cannot become nobody";
        else
            result = compare(listed, expected, names);
        // The child works on its own copy of memory, so the text has to go through the pipe.
        // _exit() leaves without running the test program's exit handlers a second time.
        if (write(channel[1], result.constData(), size_t(result.size())) < 0)
            _exit(2);
        _exit(0);
    }
    // While the parent held this end open, read() would never see the end of the data. Reading
    // comes before waitpid(), as a child with more text than the pipe holds would otherwise wait
    // for a reader.
    close(channel[1]);
    QByteArray result;
    char buffer[4096];
    ssize_t got;
    while ((got = read(channel[0], buffer, sizeof buffer)) > 0)
        result.append(buffer, int(got));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        result += "the child failed";
    return result;
}

}
Q_DECLARE_METATYPE(Arrangement)
Q_DECLARE_METATYPE(FolderListing::Source)

class TestFolderListing : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void sameAsStat_data();
    void sameAsStat();
};

void TestFolderListing::initTestCase()
{
    QVERIFY(TestUtil::inSandbox());
}

void TestFolderListing::cleanup()
{
    // Rights back, so the folders can be emptied.
    for (const QByteArray &path : { base, folder, base + "/closed" })
        chmod(path.constData(), 0755);
    // Names of odd bytes, which QDir would not give back.
    QCOMPARE(QProcess::execute("rm", { "-rf", QFile::decodeName(base) }), 0);
}

// The listing answers as stat() does for every name, as the folder's owner
// and, where the test runs as root, as root and as another user, whom the
// folder's rights hold back.
void TestFolderListing::sameAsStat_data()
{
    QTest::addColumn<Arrangement>("arrangement");
    // Where the answers come from, for root and for a user the rights bind.
    QTest::addColumn<Source>("asRoot");
    QTest::addColumn<Source>("asUser");

    QTest::newRow("plain folder") << Arrangement::Plain << Source::Listing << Source::Listing;
    QTest::newRow("folder through a link")
        << Arrangement::ThroughLink << Source::Listing << Source::Listing;
    QTest::newRow("dangling link")
        << Arrangement::DanglingLink << Source::Nothing << Source::Nothing;
    QTest::newRow("a file") << Arrangement::AFile << Source::Nothing << Source::Nothing;
    QTest::newRow("missing") << Arrangement::Missing << Source::Nothing << Source::Nothing;
    QTest::newRow("missing parent")
        << Arrangement::MissingParent << Source::Nothing << Source::Nothing;
    QTest::newRow("loop of links on the way")
        << Arrangement::LinkLoop << Source::Nothing << Source::Nothing;
    QTest::newRow("may search, not read")
        << Arrangement::SearchOnly << Source::Listing << Source::Stat;
    QTest::newRow("may read, not search")
        << Arrangement::ReadOnly << Source::Listing << Source::Nothing;
    QTest::newRow("no rights") << Arrangement::NoRights << Source::Listing << Source::Nothing;
    QTest::newRow("parent may not be searched")
        << Arrangement::ParentReadOnly << Source::Listing << Source::Nothing;
    QTest::newRow("file system that is not listed")
        << Arrangement::Proc << Source::Stat << Source::Stat;
}

void TestFolderListing::sameAsStat()
{
    QFETCH(Arrangement, arrangement);
    QFETCH(Source, asRoot);
    QFETCH(Source, asUser);

    layOutEntries();
    // The /proc row asks for fixed names, since its folder holds none of the entries laid out
    // above. The other rows read the names now, before arrange() can close the folder.
    const QList<QByteArray> names = arrangement == Arrangement::Proc
        ? QList<QByteArray> { "osrelease", "OSRELEASE", "missing", "hostname" }
        : namesToAsk();
    const QByteArray listed = arrange(arrangement);
    const bool root = geteuid() == 0;
    const QByteArray own = compare(listed, root ? asRoot : asUser, names);
    QVERIFY2(own.isEmpty(), own.constData());
    // Only root can turn into another user. In a plain user's run that user owns the folder, and
    // asUser was already checked above.
    if (!root)
        return;
    const QByteArray other = compareAsNobody(listed, asUser, names);
    QVERIFY2(other.isEmpty(), other.constData());
}

QTEST_GUILESS_MAIN(TestFolderListing)
#include "tst_folder_listing.moc"
