/*
 * Checks the full list and the blacklisted-only list of MainWindow against desktop entries that
 * the tests write into the sandbox's applications folder. A test usually fills that folder first
 * and then constructs the window, because the constructor already builds both lists; some then
 * call a build method or click the checkbox to watch a rebuild. Results are read back from the
 * widget tree through the TestUtil helpers, from blacklistCount, and from captured debug and
 * standard output. The folder is shared by the whole run, so it is emptied before every test and
 * data row. The exact text and order of the output are part of what is checked, so a changed
 * message breaks tests here.
 */
#include "mainwindow.h"
#include "slide_button.h"
#include "testutil.h"

#include <QCheckBox>
#include <QtTest>

#include <unistd.h>

namespace {

// What is placed in the applications folder: a normal entry, a folder under the entry's name, or
// an entry its owner may not read.
enum class Fixture { File, Folder, UnreadableFile };

// Searches all levels below the window and gives null when nothing has that object name. The
// callers use the result unchecked, so the names they pass must match the object names in the
// window.
QWidget *child(QWidget &window, const char *name)
{
    return window.findChild<QWidget *>(QString::fromLatin1(name));
}

// For a folder the given lines are ignored, as there is no file of that name to hold them.
void writeFixture(Fixture kind, const QString &fileName, const QStringList &lines)
{
    const QString path = TestUtil::applicationsDir + '/' + fileName;
    switch (kind) {
    case Fixture::File:
        TestUtil::writeEntry(fileName, lines);
        break;
    case Fixture::Folder:
        // Holds an entry of its own, which must not be looked at.
        QDir().mkpath(path);
        // The inner entry is blacklisted and has a name of its own, so a listing that went down
        // into folders would show an extra row and raise the count.
        TestUtil::writeFile(
            path + "/inner.desktop", "[Desktop Entry]\nName=Inner\nExec=warning_dialog\n");
        break;
    case Fixture::UnreadableFile:
        TestUtil::writeEntry(fileName, lines);
        // Permissions are dropped only after the content is written. A write-only file can still
        // be removed later, because removal depends on the folder's permissions and not on the
        // file's.
        QFile::setPermissions(path, QFile::WriteOwner);
        break;
    }
}

}
// Needed for Fixture to travel through the test table, which stores its values as QVariant. It has
// to stand at global scope and before the first addColumn or QFETCH of that type.
Q_DECLARE_METATYPE(Fixture)

class TestAllList : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void rowsInEachList_data();
    void rowsInEachList();
    void nameAndComment_data();
    void nameAndComment();
    void rowOrderAndGeometry();
    void rebuildReplacesRows();
    void unopenableEntry_data();
    void unopenableEntry();
    void namesSortedBeforeDot_data();
    void namesSortedBeforeDot();
    void longListsWriteInOrder_data();
    void longListsWriteInOrder();
};

// QtTest runs this first and runs no test function when it fails. That keeps init(), which empties
// the fixed folders, from touching the real ones.
void TestAllList::initTestCase()
{
    QVERIFY(TestUtil::inSandbox());
}

// Runs before each data row as well as before each test function, so an entry left by one row
// can't add a row to the next.
void TestAllList::init()
{
    TestUtil::clearFixtures();
}

// Each data row puts a single item in the folder. The name "-" means that a row is there but its
// name could not be read, unlike the empty string.
void TestAllList::rowsInEachList_data()
{
    QTest::addColumn<Fixture>("kind");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QStringList>("lines");
    // The name shown in the all-applications list; empty: no row there.
    QTest::addColumn<QString>("allName");
    // Stands for both the presence of a row in the blacklisted list and a blacklistCount of 1.
    QTest::addColumn<bool>("inPart");

    const QString app = "app.desktop";
    const Fixture file = Fixture::File;
    QTest::newRow("plain entry") << file << app << QStringList { "Name=App", "Exec=app" } << "App"
                                 << false;
    QTest::newRow("NoDisplay true")
        << file << app << QStringList { "Name=App", "Exec=app", "NoDisplay=true" } << "" << false;
    // Hiding applies to the full list alone: a hidden entry that is blacklisted still appears in
    // the other list and is counted.
    QTest::newRow("NoDisplay true, blacklisted")
        << file << app << QStringList { "Name=App", "Exec=warning_dialog", "NoDisplay=true" } << ""
        << true;
    QTest::newRow("NoDisplay false")
        << file << app << QStringList { "Name=App", "Exec=app", "NoDisplay=false" } << "App"
        << false;
    // The value is compared with its case, so "True" does not hide the entry.
    QTest::newRow("NoDisplay True")
        << file << app << QStringList { "Name=App", "Exec=app", "NoDisplay=True" } << "App"
        << false;
    // The first group decides; a NoDisplay=true further down, under an action, must not hide the
    // entry.
    QTest::newRow("NoDisplay true only in a later group")
        << file << app
        << QStringList { "Name=App", "Exec=app", "NoDisplay=false", "[Desktop Action x]",
               "NoDisplay=true" }
        << "App" << false;
    QTest::newRow("OnlyShowIn KDE;")
        << file << app << QStringList { "Name=App", "Exec=app", "OnlyShowIn=KDE;" } << "" << false;
    QTest::newRow("OnlyShowIn KDE;, blacklisted")
        << file << app << QStringList { "Name=App", "Exec=warning_dialog", "OnlyShowIn=KDE;" } << ""
        << true;
    QTest::newRow("OnlyShowIn GNOME;")
        << file << app << QStringList { "Name=App", "Exec=app", "OnlyShowIn=GNOME;" } << "App"
        << false;
    QTest::newRow("OnlyShowIn KDE;XFCE;")
        << file << app << QStringList { "Name=App", "Exec=app", "OnlyShowIn=KDE;XFCE;" } << "App"
        << false;
    // Only the exact value "KDE;" hides an entry. Without the semicolon, or with a second desktop
    // after it, the entry stays.
    QTest::newRow("OnlyShowIn KDE")
        << file << app << QStringList { "Name=App", "Exec=app", "OnlyShowIn=KDE" } << "App"
        << false;
    // The plain Name decides here, although the translation differs. The data row with Tessavor as
    // the translation only is the counterpart, and that entry stays visible.
    QTest::newRow("the suite's own entry")
        << file << "tessavor.desktop"
        << QStringList { "Name=Tessavor", "Name[zh_CN]=Other", "Exec=tessavor" } << "" << false;
    QTest::newRow("the suite's own entry, blacklisted")
        << file << "tessavor.desktop" << QStringList { "Name=Tessavor", "Exec=warning_dialog" }
        << "" << true;
    QTest::newRow("Tessavor only as the translated name")
        << file << app << QStringList { "Name=Other", "Name[zh_CN]=Tessavor", "Exec=app" }
        << "Tessavor" << false;
    QTest::newRow("file not ending in desktop")
        << file << "mimeinfo.cache" << QStringList { "Name=Cache", "Exec=warning_dialog" } << ""
        << false;
    QTest::newRow("ending in Desktop")
        << file << "app.Desktop" << QStringList { "Name=App", "Exec=warning_dialog" } << ""
        << false;
    // The file name is tested for the ending "desktop" without a dot and with its case, so
    // "xdesktop" counts as an entry while "app.Desktop" does not.
    QTest::newRow("xdesktop without a dot")
        << file << "xdesktop" << QStringList { "Name=X", "Exec=warning_dialog" } << "X" << true;
    QTest::newRow("subdirectory") << Fixture::Folder << "kde4" << QStringList() << "" << false;
    // The ending is all that the full list asks for, so a folder gets a placeholder row. The
    // blacklisted list needs the Exec line, which can't be read, and leaves it out.
    QTest::newRow("subdirectory named like an entry")
        << Fixture::Folder << "folder.desktop" << QStringList() << "-" << false;
    QTest::newRow("unreadable entry")
        << Fixture::UnreadableFile << app << QStringList { "Name=App", "Exec=warning_dialog" }
        << "-" << false;
}

void TestAllList::rowsInEachList()
{
    QFETCH(Fixture, kind);
    QFETCH(QString, fileName);
    QFETCH(QStringList, lines);
    QFETCH(QString, allName);
    QFETCH(bool, inPart);
    if (kind == Fixture::UnreadableFile && geteuid() == 0)
        QSKIP("root reads a file without read permission");
    // The table rows hold only the keys; the group header goes in front of them here.
    lines.prepend("[Desktop Entry]");
    writeFixture(kind, fileName, lines);

    // Constructed after the fixture is written, since the constructor reads the folder.
    MainWindow w;
    QCOMPARE(TestUtil::rowNames(child(w, "all")),
        allName.isEmpty() ? QStringList() : QStringList { allName });
    QCOMPARE(TestUtil::rowsOf(child(w, "part")).size(), inPart ? 1 : 0);
    // The count is not held by the window, so a value left from the data row before would show.
    // "NoDisplay false" expects 0 directly after a row that expects 1.
    QCOMPARE(blacklistCount, inPart ? 1 : 0);
}

void TestAllList::nameAndComment_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("comment");

    QTest::newRow("plain only") << QStringList { "Name=Foo", "Comment=Does foo" } << "Foo"
                                << "Does foo";
    // This row and the next swap the order of the lines: the translation wins whether it comes
    // before or after the plain key.
    QTest::newRow("translation second") << QStringList { "Name=Foo", "Name[zh_CN]=Fu",
        "Comment=Does foo", "Comment[zh_CN]=Fu does" }
                                        << "Fu"
                                        << "Fu does";
    QTest::newRow("translation first") << QStringList { "Name[zh_CN]=Fu", "Name=Foo",
        "Comment[zh_CN]=Fu does", "Comment=Does foo" }
                                       << "Fu"
                                       << "Fu does";
    // A translation inside an action group belongs to that action and must not replace the entry's
    // own name, so Foo is expected and not Fu.
    QTest::newRow("translation third, after an action's Name") << QStringList { "Name=Foo",
        "Comment=Does foo", "Comment=Again", "[Desktop Action new]", "Name=New Window",
        "Name[zh_CN]=Fu", "Comment[zh_CN]=Fu does" } << "Foo"
                                                               << "Does foo";
    QTest::newRow("action group without translation") << QStringList { "Name=Foo",
        "Comment=Does foo", "[Desktop Action new]", "Name=New Window", "Comment=Opens one" }
                                                      << "Foo"
                                                      << "Does foo";
    QTest::newRow("only a translation")
        << QStringList { "Name[zh_CN]=Fu", "Comment[zh_CN]=Fu does" } << "Fu"
        << "Fu does";
    QTest::newRow("other locales are not read")
        << QStringList { "Name[de]=Fuh", "Name=Foo", "Comment[de]=Tut", "Comment=Does foo" }
        << "Foo"
        << "Does foo";
    // GenericName ends in "Name=Foo" but is a different key, so matching must start at the
    // beginning of the line. Both texts fall back to "-".
    QTest::newRow("none") << QStringList { "GenericName=Foo" } << "-"
                          << "-";
}

void TestAllList::nameAndComment()
{
    QFETCH(QStringList, lines);
    QFETCH(QString, name);
    QFETCH(QString, comment);
    // Blacklisted, so that both lists show it.
    TestUtil::writeEntry(
        "app.desktop", QStringList { "[Desktop Entry]", "Exec=warning_dialog" } + lines);
    // "-" is the placeholder for a missing text, so it doubles as the sign that the entry has no
    // comment.
    const bool noComment = comment == "-";

    MainWindow w;
    for (const char *list : { "all", "part" }) {
        const QList<QWidget *> rows = TestUtil::rowsOf(child(w, list));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(TestUtil::rowName(rows.first()), name);
        QCOMPARE(TestUtil::rowComment(rows.first()), comment);
    }

    // Only the all-applications list says that the comment is missing.
    for (const bool allList : { true, false }) {
        // A new capture for each pass keeps the messages of one list out of the check of the
        // other.
        TestUtil::MessageCapture messages;
        allList ? w.buildAllList() : w.buildPartList();
        QCOMPARE(messages.lines.contains("comment is null"), allList && noComment);
    }
}

// Sorted by file name without regard to case, the files are Alpha, beta, Charlie, delta, which
// gives the names Yak, Zed, Bee, Ant.
void TestAllList::rowOrderAndGeometry()
{
    // Displayed names run against the file names, and a case-sensitive order
    // would put both capitals first.
    TestUtil::writeEntry("beta.desktop", { "Name=Zed", "Exec=b" });
    TestUtil::writeEntry("Alpha.desktop", { "Name=Yak", "Exec=a" });
    TestUtil::writeEntry("delta.desktop", { "Name=Ant", "Exec=d" });
    TestUtil::writeEntry("Charlie.desktop", { "Name=Bee", "Exec=warning_dialog" });

    MainWindow w;
    QWidget *all = child(w, "all");
    const QList<QWidget *> rows = TestUtil::rowsOf(all);
    QCOMPARE(TestUtil::rowNames(all), QStringList({ "Yak", "Zed", "Bee", "Ant" }));
    for (int i = 0; i < rows.size(); ++i) {
        // Rows are 80 high with a gap of 1, so the third one starts at y = 162.
        QCOMPARE(rows.at(i)->geometry(), QRect(0, 81 * i, 418, 80));
        slide_button *sw = TestUtil::switchOf(rows.at(i));
        QVERIFY(sw);
        QCOMPARE(sw->geometry(), QRect(305, 25, 100, 30));
        // Index 2 is Charlie.desktop, the one blacklisted entry, so its switch alone is on.
        QCOMPARE(sw->getState(), i == 2);
    }
    // Four rows of 81 make 324; the gap after the last row is included. The scroll area's content
    // must have the same size, or scrolling would not match the list.
    QCOMPARE(all->geometry(), QRect(0, 0, 418, 324));
    QCOMPARE(child(w, "scrollAreaWidgetContents")->geometry(), QRect(0, 0, 418, 324));
}

void TestAllList::rebuildReplacesRows()
{
    for (const QString &name : { "a", "b", "c", "d" })
        TestUtil::writeEntry(name + ".desktop", { "Name=" + name.toUpper(), "Exec=" + name });
    MainWindow w;
    QWidget *all = child(w, "all");
    QCOMPARE(TestUtil::rowsOf(all).size(), 4);

    // Removing the first entry makes every remaining row move up: B goes from y = 81 to 0.
    QFile::remove(TestUtil::applicationsDir + "/a.desktop");
    w.buildAllList();
    // Must come before the rows are counted, as the rows of the first build may otherwise still be
    // children of the container.
    TestUtil::processDeferredDeletes();
    const QList<QWidget *> rows = TestUtil::rowsOf(all);
    QCOMPARE(TestUtil::rowNames(all), QStringList({ "B", "C", "D" }));
    QCOMPARE(rows.first()->geometry(), QRect(0, 0, 418, 80));
    // Three rows of 81 make 243, so the list also shrinks on a rebuild.
    QCOMPARE(all->geometry(), QRect(0, 0, 418, 243));
    QCOMPARE(child(w, "scrollAreaWidgetContents")->geometry(), QRect(0, 0, 418, 243));
    // Searches all levels, so a switch left over from the first build would be found too.
    QCOMPARE(all->findChildren<slide_button *>().size(), 3);
}

void TestAllList::unopenableEntry_data()
{
    QTest::addColumn<Fixture>("kind");
    QTest::newRow("subdirectory named like an entry") << Fixture::Folder;
    QTest::newRow("file without read permission") << Fixture::UnreadableFile;
}

void TestAllList::unopenableEntry()
{
    QFETCH(Fixture, kind);
    if (kind == Fixture::UnreadableFile && geteuid() == 0)
        QSKIP("root reads a file without read permission");
    // Constructed while the folder is still empty. The start therefore prints no failure lines of
    // its own, and there are no earlier rows that could be counted below.
    MainWindow w;
    writeFixture(kind, "broken.desktop",
        { "[Desktop Entry]", "Name=Broken", "Comment=c", "Exec=warning_dialog" });

    TestUtil::MessageCapture messages;
    TestUtil::StdoutCapture out;
    w.buildAllList();

    // One line for each of the seven key pairs read.
    QCOMPARE(
        out.text(), QString("Open failed:/usr/share/applications/broken.desktop\n").repeated(7));
    const QList<QWidget *> rows = TestUtil::rowsOf(child(w, "all"));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(TestUtil::rowName(rows.first()), "-");
    QCOMPARE(TestUtil::rowComment(rows.first()), "-");
    // The file's Exec line holds the blacklist marker, but it can't be read, so the switch stays
    // off.
    QVERIFY(!TestUtil::switchOf(rows.first())->getState());
    QVERIFY(messages.lines.contains("comment is null"));
    // Without a readable icon key the default picture is used. The inner quotes come from qDebug,
    // which puts them around a QString.
    QVERIFY(
        messages.lines.contains("recive application icon is \"/usr/share/pixmaps/tessavor.png\""));
}

// These names start with characters that sort before ".", such as "+" (43) and "-" (45) against
// "." (46). Code that took the first two items of a sorted listing for "." and ".." would lose
// them. Each list is given in the expected order.
void TestAllList::namesSortedBeforeDot_data()
{
    QTest::addColumn<QStringList>("fileNames");
    QTest::newRow("+ and -") << QStringList { "+x.desktop", "-rf.desktop" };
    QTest::newRow("! and #") << QStringList { "!bang.desktop", "#hash.desktop" };
    QTest::newRow("( and a plain name") << QStringList { "(b).desktop", "plain.desktop" };
}

void TestAllList::namesSortedBeforeDot()
{
    QFETCH(QStringList, fileNames);
    QStringList names;
    for (const QString &fileName : fileNames) {
        // Built in the order of the file names, so the same list serves as the expected order of
        // rows.
        names << "Name " + fileName;
        TestUtil::writeEntry(
            fileName, { "[Desktop Entry]", "Name=" + names.last(), "Exec=warning_dialog" });
    }

    // Installed before the window is constructed, because the messages checked below are written
    // by the constructor.
    TestUtil::MessageCapture messages;
    MainWindow w;
    QCOMPARE(TestUtil::rowNames(child(w, "all")), names);
    QCOMPARE(TestUtil::rowNames(child(w, "part")), names);
    QCOMPARE(blacklistCount, fileNames.size());
    QVERIFY(messages.lines.contains(QString("file number is: %1").arg(fileNames.size())));
    // "." and ".." are never visited, so never written as file names.
    QVERIFY(!messages.lines.contains("\".\""));
    QVERIFY(!messages.lines.contains("\"..\""));
}

// The same fixtures run twice, as the way lines reach the log differs between a handler set by the
// program's user and Qt's default one.
void TestAllList::longListsWriteInOrder_data()
{
    QTest::addColumn<bool>("builtInHandler");
    QTest::newRow("a handler of the program's own") << false;
    QTest::newRow("Qt's own handler") << true;
}

// Lists long enough to be read ahead on other threads still write every
// line in the order of the names, at start and at each rebuild.
void TestAllList::longListsWriteInOrder()
{
    const int count = 300;
    const QString pixmap = "/usr/share/pixmaps/tessavor.png";
    QStringList fileNames;
    // Expected output is collected per pass while the files are written. Both passes open with the
    // number of names in the folder, including those that are not entries.
    QStringList partPass { QString("debug: file number is: %1").arg(count) };
    QStringList allPass { QString("debug: %1").arg(count) };
    int blacklisted = 0;
    for (int i = 0; i < count; ++i) {
        const QString number = QString::number(i);
        const QString icon = "/icons/" + number + ".png";
        const char *kinds[]
            = { "app.desktop", "hidden.desktop", "folder.desktop", "note.txt", "blocked.desktop" };
        // The index is padded to three digits so that name order equals index order: 7 gives
        // "e007-folder.desktop". With 300 files each of the five kinds occurs 60 times.
        const QString fileName = QString("e%1-%2").arg(i, 3, 10, QChar('0')).arg(kinds[i % 5]);
        const QString path = TestUtil::applicationsDir + '/' + fileName;
        fileNames << fileName;
        // The full pass writes every name, even that of a note that is then skipped; the
        // blacklisted pass writes just the names it shows.
        allPass << "debug: \"" + fileName + "\"";
        switch (i % 5) {
        case 0:
            TestUtil::writeEntry(fileName,
                { "[Desktop Entry]", "Name=App " + number, "Comment=About " + number,
                    "Icon=" + icon, "Exec=app" });
            // Five query results come first, empty ones as "()", and end with name, comment and
            // icon. The values finally shown follow.
            allPass << "debug: ()"
                    << "debug: ()"
                    << "debug: (\"Name=App " + number + "\")"
                    << "debug: (\"Comment=About " + number + "\")"
                    << "debug: (\"Icon=" + icon + "\")"
                    << "debug: recive application name is \"App " + number + "\""
                    << "debug: recive application comment is \"About " + number + "\""
                    << "debug: recive application icon is \"" + icon + "\"";
            break;
        case 1:
            TestUtil::writeEntry(fileName,
                { "[Desktop Entry]", "Name=Hidden " + number, "NoDisplay=true", "Exec=app" });
            // A hidden entry is still queried for all five, but no lines about shown values
            // follow, since it gets no row.
            allPass << "debug: (\"NoDisplay=true\")"
                    << "debug: ()"
                    << "debug: (\"Name=Hidden " + number + "\")"
                    << "debug: ()"
                    << "debug: ()";
            break;
        case 2:
            // A folder is listed, but does not open as an entry.
            QVERIFY(QDir().mkpath(path));
            partPass << "stdout: Open failed:" + path;
            // The full pass tries to open the folder seven times, and all these failures come
            // before the entry's first debug line. The blacklisted pass tries once.
            for (int query = 0; query < 7; ++query)
                allPass << "stdout: Open failed:" + path;
            allPass << "debug: ()"
                    << "debug: ()"
                    << "debug: ()"
                    << "debug: ()"
                    << "debug: ()"
                    << "debug: comment is null"
                    << "debug: recive application name is \"-\""
                    << "debug: recive application comment is \"-\""
                    << "debug: recive application icon is \"" + pixmap + "\"";
            break;
        case 3:
            // Carries the marker but has the wrong ending, so it adds nothing beyond its name in
            // the full pass.
            TestUtil::writeEntry(fileName, { "[Desktop Entry]", "Exec=warning_dialog" });
            break;
        case 4:
            TestUtil::writeEntry(fileName,
                { "[Desktop Entry]", "Name=Blocked " + number, "Icon=" + icon,
                    "Exec=warning_dialog" });
            // Raised before the expected text is made, because the number printed includes the
            // current entry: e004 prints 1, e009 prints 2.
            ++blacklisted;
            partPass << "debug: \"" + fileName + "\""
                     << QString("debug: 6666666666 %1").arg(blacklisted)
                     << "debug: (\"Name=Blocked " + number + "\")"
                     << "debug: ()"
                     << "debug: (\"Icon=" + icon + "\")"
                     << "debug: recive application name is \"Blocked " + number + "\""
                     << "debug: recive application comment is \"-\""
                     << "debug: recive application icon is \"" + icon + "\""
                     << "debug: recive application is \"warning_dialog\""
                     << "debug: 77777777777";
            // Same entry as in the blacklisted pass, but here the missing comment is reported.
            allPass << "debug: ()"
                    << "debug: ()"
                    << "debug: (\"Name=Blocked " + number + "\")"
                    << "debug: ()"
                    << "debug: (\"Icon=" + icon + "\")"
                    << "debug: comment is null"
                    << "debug: recive application name is \"Blocked " + number + "\""
                    << "debug: recive application comment is \"-\""
                    << "debug: recive application icon is \"" + icon + "\"";
            break;
        }
    }

    // The constructor builds the blacklisted list first and the full list second.
    const QStringList atStart = partPass + allPass + QStringList("debug: \"Tessavor\"");
    const QStringList unchecked = QStringList("debug: part") + partPass;
    const QStringList checked = allPass + QStringList("stdout: 22222222222222222222222222222");

    QFETCH(bool, builtInHandler);
    if (!builtInHandler) {
        TestUtil::TraceCapture trace;
        MainWindow w;
        // The tray icon's tool tip comes last.
        QCOMPARE(trace.lines, atStart);
        QCOMPARE(blacklistCount, blacklisted);
        auto *box = w.findChild<QCheckBox *>("show_all");
        // Cleared before each click so that the comparison covers that click's output alone. The
        // first click switches to the blacklisted list, the second back to the full one.
        trace.lines.clear();
        box->click();
        QCOMPARE(trace.lines, unchecked);
        trace.lines.clear();
        box->click();
        QCOMPARE(trace.lines, checked);
        return;
    }

    // Both streams in one log, as a session log takes them: Qt's own
    // handler writes the debug lines of each entry at once.
    const auto withoutPrefix = [](const QStringList &lines) {
        QStringList bare;
        // Cuts at the first ": " and keeps the rest, later separators included: "debug: file
        // number is: 300" becomes "file number is: 300".
        for (const QString &line : lines)
            bare << line.section(": ", 1);
        return bare;
    };
    // Qt's own warnings go to standard error and so land in the same log. They are dropped for the
    // start only; the clicks are compared unfiltered, so a warning there fails the test.
    const auto withoutWarnings = [](const QStringList &lines) {
        QStringList kept;
        for (const QString &line : lines) {
            if (!line.startsWith("QMetaObject::") && !line.startsWith("QObject::"))
                kept << line;
        }
        return kept;
    };
    // Declared outside the lambda so that the window outlives the first log and can be clicked for
    // the next two.
    std::unique_ptr<MainWindow> w;
    QCOMPARE(withoutWarnings(TestUtil::sessionLog([&] { w = std::make_unique<MainWindow>(); })),
        withoutPrefix(atStart));
    auto *box = w->findChild<QCheckBox *>("show_all");
    QCOMPARE(TestUtil::sessionLog([&] { box->click(); }), withoutPrefix(unchecked));
    QCOMPARE(TestUtil::sessionLog([&] { box->click(); }), withoutPrefix(checked));
}

// Creates the QApplication that the widgets need before it runs the tests.
QTEST_MAIN(TestAllList)
#include "tst_all_list.moc"
