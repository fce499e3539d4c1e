/*
 * Checks the warning dialog's texts, icon and ways of closing, how LaunchedEntry finds a desktop
 * entry and its name, and when InterfaceLanguage settles on Simplified Chinese. Most slots come in
 * pairs: Qt Test runs the one ending in _data first, then the plain one once for each row. Tests
 * that need files build them in a temporary folder made anew for each row, so rows do not affect
 * one another. The dialog tests find labels by object name, so renaming "name", "message", "hint"
 * or "icon" in the dialog breaks them.
 */
#include "interface_language.h"
#include "launched_entry.h"
#include "warningdialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <sys/stat.h>

class TestWarningDialog : public QObject {
    Q_OBJECT

private slots:
    void entryName_data();
    void entryName();
    void texts_data();
    void texts();
    void translatedByTheCatalogue_data();
    void translatedByTheCatalogue();
    void showsTheSuiteIcon();
    void closes_data();
    void closes();
    void language_data();
    void language();
    void idFromCgroup_data();
    void idFromCgroup();
    void launchedPath_data();
    void launchedPath();
};

// A missing label yields a marker text instead of a null dereference, so the failed comparison
// names the label that was not found.
static QString labelText(const WarningDialog &dialog, const char *name)
{
    const auto *label = dialog.findChild<QLabel *>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<no label %1>").arg(QLatin1String(name));
}

// Ends inside the [Desktop Entry] group, so a key appended by a row lands in that group.
static const QByteArray kEntry = "[Desktop Entry]\nType=Application\nExec=warning_dialog\n";

// kind: "file" writes content, "fifo" makes a FIFO, "dir" a folder, "missing" nothing.
void TestWarningDialog::entryName_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QString>("expected");

    const QByteArray both = kEntry + "Name=Firefox\nName[zh_CN]=火狐浏览器\n";
    QTest::newRow("plain Name") << "file" << kEntry + "Name=Firefox\n"
                                << QByteArray("C") << "Firefox";
    QTest::newRow("Name[zh_CN] under zh_CN")
        << "file" << both << QByteArray("zh_CN.UTF-8") << QStringLiteral("火狐浏览器");
    QTest::newRow("Name under another locale")
        << "file" << both << QByteArray("de_DE.UTF-8") << "Firefox";
    // The encoding is dropped and the rest is tried from most to least specific. For
    // zh_CN.UTF-8@mod, neither zh_CN@mod nor zh_CN has a key here, so Name[zh] wins over the plain
    // Name.
    QTest::newRow("Name[zh] for zh_CN, after zh_CN@mod finds none")
        << "file" << kEntry + "Name=Firefox\nName[zh]=火狐\n"
        << QByteArray("zh_CN.UTF-8@mod") << QStringLiteral("火狐");
    // The action group stands first in the file, so a reader taking the first Name it meets would
    // return "New Window".
    QTest::newRow("Name of the entry group, not of an action")
        << "file"
        << "[Desktop Action new]\nName=New Window\n" + kEntry + "Name=Firefox\n"
        << QByteArray("C") << "Firefox";
    QTest::newRow("spaces around =, CRLF")
        << "file" << QByteArray("[Desktop Entry]\r\nName = Firefox\r\n") << QByteArray("C")
        << "Firefox";
    // In the file the value reads \sA\\B\tC\nD. Unescaped, that is a space, A\B, a tab, C, a line
    // feed and D; the leading space then goes, and the tab and line feed become plain spaces.
    QTest::newRow("escapes") << "file" << kEntry + "Name=\\sA\\\\B\\tC\\nD\n"
                             << QByteArray("C") << "A\\B C D";
    QTest::newRow("markup stays text") << "file" << kEntry + "Name=<b>Bold</b>\n"
                                       << QByteArray("C") << "<b>Bold</b>";
    // The limit is 120 characters including the ellipsis: 500 letters become 119 plus U+2026.
    QTest::newRow("long name cut")
        << "file" << kEntry + "Name=" + QByteArray(500, 'x') + "\n"
        << QByteArray("C") << QString(119, QLatin1Char('x')) + QChar(0x2026);
    // Without a usable name the entry's file name is the fallback, here and in the rows below that
    // expect entry.desktop.
    QTest::newRow("no Name key") << "file" << kEntry << QByteArray("C") << "entry.desktop";
    QTest::newRow("empty Name") << "file" << kEntry + "Name=\n"
                                << QByteArray("C") << "entry.desktop";
    // 70 KiB of padding pushes Name beyond the 65536 bytes that are searched, so it counts as
    // absent.
    QTest::newRow("Name only past the first 64 KiB")
        << "file" << kEntry + "X-Pad=" + QByteArray(70 * 1024, 'p') + "\nName=Late\n"
        << QByteArray("C") << "entry.desktop";
    // The size of the file alone must not cause a refusal: Name lies near the start and is found
    // despite the 8 MiB after it.
    QTest::newRow("Name before 8 MiB of padding")
        << "file" << kEntry + "Name=Early\nX-Pad=" + QByteArray(8 * 1024 * 1024, 'p') + "\n"
        << QByteArray("C") << "Early";
    QTest::newRow("missing file") << "missing" << QByteArray() << QByteArray("C")
                                  << "entry.desktop";
    // Opening a FIFO for reading normally blocks until a writer comes, and there is none here, so
    // code that merely opened the path would hang the test.
    QTest::newRow("FIFO, not read") << "fifo" << QByteArray() << QByteArray("C") << "entry.desktop";
    QTest::newRow("folder") << "dir" << QByteArray() << QByteArray("C") << "entry.desktop";
    // An empty path stands for no entry at all, so the result is empty rather than a file name.
    QTest::newRow("launcher named none") << "none" << QByteArray() << QByteArray("C") << QString();
}

void TestWarningDialog::entryName()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, locale);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("entry.desktop")));
    if (kind == QLatin1String("file")) {
        // The end of this block closes the file and flushes its buffer before the name is read.
        QFile file(QString::fromLocal8Bit(path));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), qint64(content.size()));
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
    } else if (kind == QLatin1String("dir")) {
        QVERIFY(QDir().mkdir(QString::fromLocal8Bit(path)));
    }
    QCOMPARE(
        LaunchedEntry::name(kind == QLatin1String("none") ? QByteArray() : path, locale), expected);
}

void TestWarningDialog::texts_data()
{
    QTest::addColumn<QString>("entryName");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");

    QTest::newRow("entry named") << "Firefox"
                                 << "Tessavor: Firefox blocked"
                                 << QStringLiteral("The administrator has blocked “Firefox”.");
    // An empty entry name selects the wording without a name, in both title and message.
    QTest::newRow("no entry: general text") << QString() << "Tessavor: application blocked"
                                            << "The administrator has blocked this application.";
}

void TestWarningDialog::texts()
{
    QFETCH(QString, entryName);
    QFETCH(QString, title);
    QFETCH(QString, message);
    WarningDialog dialog(entryName);
    QCOMPARE(dialog.windowTitle(), title);
    QCOMPARE(labelText(dialog, "name"), QStringLiteral("Tessavor"));
    QCOMPARE(labelText(dialog, "message"), message);
    QCOMPARE(labelText(dialog, "hint"),
        QStringLiteral("The administrator can allow it again in the Tessavor panel."));
    const auto *label = dialog.findChild<QLabel *>(QStringLiteral("message"));
    QVERIFY(label);
    // Under a label's default automatic format, an entry name holding tags could be rendered as
    // rich text; plain text shows it as written.
    QCOMPARE(label->textFormat(), Qt::PlainText);
}

void TestWarningDialog::translatedByTheCatalogue_data()
{
    QTest::addColumn<QString>("entryName");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");

    QTest::newRow("entry named") << QStringLiteral("火狐浏览器")
                                 << QStringLiteral("泰萨沃：火狐浏览器 已被阻止")
                                 << QStringLiteral("管理员已禁止运行“火狐浏览器”。");
    QTest::newRow("no entry: general text")
        << QString() << QStringLiteral("泰萨沃：应用程序已被阻止")
        << QStringLiteral("管理员已禁止运行此应用程序。");
}

void TestWarningDialog::translatedByTheCatalogue()
{
    QFETCH(QString, entryName);
    QFETCH(QString, title);
    QFETCH(QString, message);
    QTranslator translator;
    QVERIFY2(translator.load(QStringLiteral(VEKPC_BUILD_QM)), VEKPC_BUILD_QM);
    // The catalogue is installed just while the dialog is built, so the texts compared below must
    // be fetched by its constructor.
    QCoreApplication::installTranslator(&translator);
    WarningDialog dialog(entryName);
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(dialog.windowTitle(), title);
    QCOMPARE(labelText(dialog, "name"), QStringLiteral("泰萨沃"));
    QCOMPARE(labelText(dialog, "message"), message);
    QCOMPARE(labelText(dialog, "hint"), QStringLiteral("管理员可以在泰萨沃面板中重新允许它运行。"));
    auto *buttons = dialog.findChild<QDialogButtonBox *>();
    QVERIFY(buttons);
    QCOMPARE(buttons->button(QDialogButtonBox::Close)->text(), QStringLiteral("关闭"));
}

void TestWarningDialog::showsTheSuiteIcon()
{
    WarningDialog dialog(QStringLiteral("Firefox"));
    // Both through a QPixmap: it keeps alpha premultiplied, a round trip of its own.
    const QImage expected = QPixmap(QStringLiteral(":/new/prefix1/images/tessavor.png"))
                                .toImage()
                                .convertToFormat(QImage::Format_ARGB32);
    // Two null images compare equal, so without this check a missing resource could pass
    // unnoticed.
    QVERIFY(!expected.isNull());
    const auto *icon = dialog.findChild<QLabel *>(QStringLiteral("icon"));
    QVERIFY(icon);
    QCOMPARE(
        icon->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_ARGB32), expected);
    QVERIFY(!dialog.windowIcon().isNull());
}

void TestWarningDialog::closes_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Escape") << "escape";
    QTest::newRow("Close button") << "button";
    QTest::newRow("window manager's close") << "close";
}

void TestWarningDialog::closes()
{
    QFETCH(QString, how);
    WarningDialog dialog(QStringLiteral("Firefox"));
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    if (how == QLatin1String("escape")) {
        QTest::keyClick(&dialog, Qt::Key_Escape);
    } else if (how == QLatin1String("button")) {
        auto *buttons = dialog.findChild<QDialogButtonBox *>();
        QVERIFY(buttons);
        QTest::mouseClick(buttons->button(QDialogButtonBox::Close), Qt::LeftButton);
    } else {
        QVERIFY(dialog.close());
    }
    // Each way of closing must end in one finished signal, neither none nor two.
    QCOMPARE(finished.count(), 1);
    QVERIFY(!dialog.isVisible());
}

// The user's interface languages, as QLocale::system().uiLanguages() gives
// them from LANGUAGE, LC_ALL, LC_MESSAGES or LANG.
void TestWarningDialog::language_data()
{
    QTest::addColumn<QStringList>("languages");
    QTest::addColumn<bool>("chinese");
    QTest::newRow("C") << QStringList { "C" } << false;
    QTest::newRow("en_US") << QStringList { "en-US" } << false;
    QTest::newRow("nothing") << QStringList() << false;
    QTest::newRow("zh_CN") << QStringList { "zh-CN" } << true;
    QTest::newRow("zh alone") << QStringList { "zh" } << true;
    QTest::newRow("zh_SG") << QStringList { "zh-SG" } << true;
    QTest::newRow("zh-Hans") << QStringList { "zh-Hans-CN" } << true;
    // The language zh alone does not decide: zh-TW means Traditional script and is refused, while
    // bare zh and zh-SG count as Simplified.
    QTest::newRow("zh_TW, Traditional") << QStringList { "zh-TW" } << false;
    // The list is in order of preference. German is passed over as it has no catalogue, so zh-CN
    // decides; in the next row English comes first and ends the search with false.
    QTest::newRow("German, no catalogue, then zh_CN") << QStringList { "de-DE", "zh-CN" } << true;
    QTest::newRow("English before zh_CN") << QStringList { "en-GB", "zh-CN" } << false;
    QTest::newRow("German alone") << QStringList { "de-DE", "de" } << false;
}

void TestWarningDialog::language()
{
    QFETCH(QStringList, languages);
    QFETCH(bool, chinese);
    QCOMPARE(InterfaceLanguage::simplifiedChinese(languages), chinese);
}

void TestWarningDialog::idFromCgroup_data()
{
    QTest::addColumn<QByteArray>("cgroup");
    QTest::addColumn<QString>("id");
    const QByteArray user = "0::/user.slice/user-1000.slice/user@1000.service/app.slice/";
    // The ID comes from cutting off app-, the launcher part gnome- and the trailing -4242.scope,
    // then undoing systemd's escape \x2d, a hyphen: firefox\x2desr becomes firefox-esr.
    QTest::newRow("GNOME Shell's scope") << user + "app-gnome-firefox\\x2desr-4242.scope\n"
                                         << "firefox-esr";
    // In a service the instance follows an @ instead of a hyphen, so 0f1e2d3c is cut off there.
    QTest::newRow("Plasma's service") << user + "app-org.kde.konsole@0f1e2d3c.service\n"
                                      << "org.kde.konsole";
    QTest::newRow("a launcher's service") << user + "app-kde-org.kde.dolphin@12.service\n"
                                          << "org.kde.dolphin";
    QTest::newRow("a scope without launcher") << user + "app-gedit-77.scope\n"
                                              << "gedit";
    QTest::newRow("service without instance") << user + "app-flatpak-org.foo.Bar.service\n"
                                              << "org.foo.Bar";
    // Under cgroup v1 each hierarchy has its own line; the one of name=systemd holds the unit
    // here, while the pids line and the bare 0::/ give no ID.
    QTest::newRow("cgroup v1 lines")
        << QByteArray("12:pids:/user.slice\n1:name=systemd:/user.slice/user-1000.slice/"
                      "user@1000.service/app.slice/app-gnome-org.gnome.Terminal-99.scope\n0::/\n")
        << "org.gnome.Terminal";
    QTest::newRow("a session, no application") << user + "session-2.scope\n" << QString();
    QTest::newRow("a D-Bus activated service") << user + "dbus-:1.2-org.foo.Bar@0.service\n"
                                               << QString();
    // Without the trailing number, three parts a, b and c remain, but there is room for just a
    // launcher and an ID.
    QTest::newRow("too many parts") << user + "app-a-b-c-1.scope\n" << QString();
    // Unescaped this is ../../x, which as a file name would lead out of the applications folder.
    QTest::newRow("a slash is no ID") << user + "app-gnome-..\\x2f..\\x2fx-1.scope\n" << QString();
    QTest::newRow("a slash inside is no ID")
        << user + "app-gnome-sub\\x2fgamma\\x2dplayer-1.scope\n"
        << QString();
    QTest::newRow("a slash inside a service's ID") << user + "app-sub\\x2fgamma@1.service\n"
                                                   << QString();
    QTest::newRow("nothing") << QByteArray() << QString();
}

void TestWarningDialog::idFromCgroup()
{
    QFETCH(QByteArray, cgroup);
    QFETCH(QString, id);
    QCOMPARE(LaunchedEntry::idFromCgroup(cgroup), id);
}

void TestWarningDialog::launchedPath_data()
{
    QTest::addColumn<QByteArray>("gio");
    QTest::addColumn<QByteArray>("bamf");
    QTest::addColumn<QByteArray>("cgroup");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");
    // Gives the ID gamma-player, for which gamma-player.desktop is looked up in the folder passed
    // to LaunchedEntry::launchedPath().
    const QByteArray scope = "0::/user.slice/app.slice/app-gnome-gamma\\x2dplayer-12.scope\n";
    const QStringList none { "warning_dialog" };
    QTest::newRow("GIO_LAUNCHED_DESKTOP_FILE first")
        << QByteArray("/x/gio.desktop") << QByteArray("/x/bamf.desktop") << scope << none
        << "/x/gio.desktop";
    QTest::newRow("then BAMF_DESKTOP_FILE_HINT")
        << QByteArray() << QByteArray("/x/bamf.desktop") << scope << none << "/x/bamf.desktop";
    // APPS is swapped for the temporary folder in the test itself, since that folder does not
    // exist yet when the rows are made.
    QTest::newRow("then the unit's ID, in the folder")
        << QByteArray() << QByteArray() << scope << none << "APPS/gamma-player.desktop";
    QTest::newRow("an ID not in the folder")
        << QByteArray() << QByteArray() << QByteArray("0::/app.slice/app-gnome-missing-1.scope\n")
        << none << QString();
    // The test does create fifo.desktop in the folder, so the empty result shows that being
    // present is not enough.
    QTest::newRow("an ID that is a FIFO")
        << QByteArray() << QByteArray() << QByteArray("0::/app.slice/app-gnome-fifo-1.scope\n")
        << none << QString();
    QTest::newRow("the blocked service's argument")
        << QByteArray() << QByteArray() << QByteArray("0::/\n")
        << QStringList { "warning_dialog", "--blocked-entry=gamma-player.desktop" }
        << "APPS/gamma-player.desktop";
    // The option counts only directly after the program name; at index 2, behind %U, it is
    // ignored.
    QTest::newRow("the argument only first")
        << QByteArray() << QByteArray() << QByteArray()
        << QStringList { "warning_dialog", "%U", "--blocked-entry=gamma-player.desktop" }
        << QString();
    QTest::newRow("no way out of the folder")
        << QByteArray() << QByteArray() << QByteArray()
        << QStringList { "warning_dialog", "--blocked-entry=../applications/gamma-player.desktop" }
        << QString();
    // The file sub/gamma-player.desktop is really there, so an empty result here and in the next
    // row comes from refusing the slash, not from a missing file.
    QTest::newRow("no way into a subfolder by the unit")
        << QByteArray() << QByteArray()
        << QByteArray("0::/app.slice/app-gnome-sub\\x2fgamma\\x2dplayer-1.scope\n") << none
        << QString();
    QTest::newRow("no way into a subfolder by the argument")
        << QByteArray() << QByteArray() << QByteArray()
        << QStringList { "warning_dialog", "--blocked-entry=sub/gamma-player.desktop" }
        << QString();
    QTest::newRow("nothing") << QByteArray() << QByteArray() << QByteArray() << none << QString();
}

void TestWarningDialog::launchedPath()
{
    QFETCH(QByteArray, gio);
    QFETCH(QByteArray, bamf);
    QFETCH(QByteArray, cgroup);
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    QTemporaryDir apps;
    QVERIFY(apps.isValid());
    QFile entry(apps.filePath(QStringLiteral("gamma-player.desktop")));
    QVERIFY(entry.open(QIODevice::WriteOnly));
    entry.write(kEntry + "Name=Gamma Player\n");
    entry.close();
    // A file that an ID with a slash would reach.
    QVERIFY(QDir(apps.path()).mkdir(QStringLiteral("sub")));
    QVERIFY(
        QFile::copy(entry.fileName(), apps.filePath(QStringLiteral("sub/gamma-player.desktop"))));
    QCOMPARE(::mkfifo(QFile::encodeName(apps.filePath(QStringLiteral("fifo.desktop"))).constData(),
                 0600),
        0);
    // Rows without APPS pass through unchanged: an absolute path from the environment or an empty
    // result.
    expected.replace(QLatin1String("APPS"), apps.path());
    QCOMPARE(QString::fromLocal8Bit(
                 LaunchedEntry::launchedPath({ gio, bamf, cgroup, arguments }, apps.path())),
        expected);
}

// Creates a full QApplication, which the widgets and pixmaps need.
QTEST_MAIN(TestWarningDialog)
#include "tst_warning_dialog.moc"
