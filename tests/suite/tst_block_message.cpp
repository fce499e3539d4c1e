#include "block_message.h"
#include "block_origin.h"
#include "localised_key.h"
#include "warningdialog.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_METATYPE(BlockMessage::Words)

namespace QTest {
template <> char *toString(const BlockMessage::Words &words)
{
    return qstrdup(QStringLiteral("{message %1, link %2}")
                       .arg(words.message, words.helpLink.toString())
                       .toUtf8()
                       .constData());
}
}

// The administrator's message and link, the file they come from and whether
// the window may say that the panel lifts the block.
class TestBlockMessage : public QObject {
    Q_OBJECT

private slots:
    void localisedKeyOrder_data();
    void localisedKeyOrder();
    void chosenKey_data();
    void chosenKey();
    void expand_data();
    void expand();
    void parse_data();
    void parse();
    void trusted_data();
    void trusted();
    void load_data();
    void load();
    void userIsTheRealOne();
    void panelCanLift_data();
    void panelCanLift();
    void window_data();
    void window();
    void linkEscaped_data();
    void linkEscaped();
    void translated();
};

static const QByteArray kConf = "/etc/vek-tessavor/message.conf";

static QString realLogin()
{
    const struct passwd *pw = ::getpwuid(::getuid());
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(::getuid());
}

static bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(content) == content.size();
}

void TestBlockMessage::localisedKeyOrder_data()
{
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QByteArrayList>("keys");
    QTest::newRow("lang_COUNTRY.ENCODING@MODIFIER: all five, encoding dropped")
        << QByteArray("sr_RS.UTF-8@latin")
        << QByteArrayList { "Message[sr_RS@latin]", "Message[sr_RS]", "Message[sr@latin]",
               "Message[sr]", "Message" };
    QTest::newRow("lang_COUNTRY.ENCODING") << QByteArray(
        "de_DE.UTF-8") << QByteArrayList { "Message[de_DE]", "Message[de]", "Message" };
    QTest::newRow("lang@MODIFIER") << QByteArray(
        "ca@valencia") << QByteArrayList { "Message[ca@valencia]", "Message[ca]", "Message" };
    QTest::newRow("lang") << QByteArray("fr") << QByteArrayList { "Message[fr]", "Message" };
    QTest::newRow("C.UTF-8: the plain key")
        << QByteArray("C.UTF-8") << QByteArrayList { "Message" };
    QTest::newRow("POSIX") << QByteArray("POSIX") << QByteArrayList { "Message" };
    QTest::newRow("unset") << QByteArray() << QByteArrayList { "Message" };
}

void TestBlockMessage::localisedKeyOrder()
{
    QFETCH(QByteArray, locale);
    QFETCH(QByteArrayList, keys);
    QCOMPARE(LocalisedKey::candidates("Message", locale), keys);
}

// A file with the keys of the row, each saying which it is: the one chosen.
void TestBlockMessage::chosenKey_data()
{
    QTest::addColumn<QByteArrayList>("keys");
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QString>("chosen");
    const QByteArrayList all { "Message", "Message[de]", "Message[de@euro]", "Message[de_DE]",
        "Message[de_DE@euro]" };
    const QByteArray full = "de_DE.UTF-8@euro";
    QTest::newRow("lang_COUNTRY@MODIFIER first") << all << full << "Message[de_DE@euro]";
    QTest::newRow("then lang_COUNTRY") << all.mid(0, 4) << full << "Message[de_DE]";
    QTest::newRow("then lang@MODIFIER") << all.mid(0, 3) << full << "Message[de@euro]";
    QTest::newRow("then lang") << all.mid(0, 2) << full << "Message[de]";
    QTest::newRow("then the plain key") << all.mid(0, 1) << full << "Message";
    QTest::newRow("lang_COUNTRY without a modifier skips the modifier's")
        << all << QByteArray("de_DE.UTF-8") << "Message[de_DE]";
    QTest::newRow("another country: lang") << all << QByteArray("de_AT.UTF-8") << "Message[de]";
    QTest::newRow("another language: the plain key")
        << all << QByteArray("fr_FR.UTF-8") << "Message";
    QTest::newRow("C: the plain key") << all << QByteArray("C") << "Message";
    QTest::newRow("an empty localised value falls back")
        << QByteArrayList { "Message", "Message[de_DE]=" } << full << "Message";
    QTest::newRow("no plain key, no match: none")
        << QByteArrayList { "Message[fr]" } << full << QString();
}

void TestBlockMessage::chosenKey()
{
    QFETCH(QByteArrayList, keys);
    QFETCH(QByteArray, locale);
    QFETCH(QString, chosen);
    QByteArray text = "[Block Message]\n";
    for (const QByteArray &key : keys)
        text += key.endsWith('=') ? key + "\n" : key + "=" + key + "\n";
    QCOMPARE(
        BlockMessage::parse(text, locale, QStringLiteral("App"), QStringLiteral("alice")).message,
        chosen);
}

void TestBlockMessage::expand_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("appName");
    QTest::addColumn<QString>("expected");
    const QString gamma = QStringLiteral("Gamma Player");
    QTest::newRow("%n the application") << "Ask for %n." << gamma << "Ask for Gamma Player.";
    QTest::newRow("%u the user") << "Hello %u," << gamma << "Hello alice,";
    QTest::newRow("both, twice") << "%u: %n, %n" << gamma << "alice: Gamma Player, Gamma Player";
    QTest::newRow("%% a percent sign") << "100%% sure" << gamma << "100% sure";
    QTest::newRow("%%n is a percent and n") << "%%n" << gamma << "%n";
    QTest::newRow("unknown %x stays") << "%x %U %f" << gamma << "%x %U %f";
    QTest::newRow("% at the end stays") << "50%" << gamma << "50%";
    QTest::newRow("a name holding %u is not expanded again") << "%n!"
                                                             << "%u%%"
                                                             << "%u%%!";
    QTest::newRow("no placeholder") << "Call 4242." << gamma << "Call 4242.";
}

void TestBlockMessage::expand()
{
    QFETCH(QString, text);
    QFETCH(QString, appName);
    QFETCH(QString, expected);
    QCOMPARE(BlockMessage::expand(text, appName, QStringLiteral("alice")), expected);
}

void TestBlockMessage::parse_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("link");
    const QByteArray group = "[Block Message]\n";
    QTest::newRow("message and link") << group
            + "Message=Ask the IT desk about %n, %u.\nHelpLink=https://it.example.org/software\n"
                                      << "Ask the IT desk about Gamma, alice."
                                      << "https://it.example.org/software";
    QTest::newRow("localised link")
        << group + "HelpLink=https://it.example.org/\nHelpLink[de]=https://it.example.org/de/\n"
        << QString() << "https://it.example.org/de/";
    QTest::newRow("rich text markup shown literally")
        << group + "Message=<b>Stop</b> <a href=\"http://x\">here</a> &amp;\n"
        << "<b>Stop</b> <a href=\"http://x\">here</a> &amp;" << QString();
    QTest::newRow("escapes undone, \\n a line break")
        << group + "Message=One\\nTwo\\tand\\sthree \\\\\n"
        << "One\nTwo and three \\" << QString();
    QTest::newRow("comments, blanks and CRLF")
        << QByteArray("# site\r\n\r\n[Block Message]\r\n# Message=no\r\nMessage = Yes \r\n")
        << "Yes" << QString();
    QTest::newRow("another group's keys do not count")
        << QByteArray("[Other]\nMessage=no\nHelpLink=https://no.example/\n") << QString()
        << QString();
    QTest::newRow("the group's keys only, before and after another")
        << group + "Message=yes\n[Other]\nMessage=no\n"
        << "yes" << QString();
    QTest::newRow("the first of a key counts") << group + "Message=first\nMessage=second\n"
                                               << "first" << QString();
    QTest::newRow("http") << group + "HelpLink=http://it.example.org/\n"
                          << QString() << "http://it.example.org/";
    QTest::newRow("mailto") << group + "HelpLink=mailto:it@example.org\n"
                            << QString() << "mailto:it@example.org";
    QTest::newRow("scheme in capitals") << group + "HelpLink=HTTPS://it.example.org/\n"
                                        << QString() << "https://it.example.org/";
    QTest::newRow("javascript: dropped") << group + "Message=m\nHelpLink=javascript:alert(1)\n"
                                         << "m" << QString();
    QTest::newRow("file: dropped") << group + "HelpLink=file:///etc/passwd\n"
                                   << QString() << QString();
    QTest::newRow("ftp: dropped") << group + "HelpLink=ftp://it.example.org/\n"
                                  << QString() << QString();
    QTest::newRow("no scheme dropped") << group + "HelpLink=it.example.org/help\n"
                                       << QString() << QString();
    QTest::newRow("http without a host dropped") << group + "HelpLink=http:///path\n"
                                                 << QString() << QString();
    QTest::newRow("an address with markup in it dropped")
        << group + "HelpLink=https://it.example.org/<i>\"x\"</i>\n"
        << QString() << QString();
    QTest::newRow("mailto without an address dropped") << group + "HelpLink=mailto:\n"
                                                       << QString() << QString();
    QTest::newRow("empty file") << QByteArray() << QString() << QString();
}

void TestBlockMessage::parse()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    QFETCH(QString, link);
    const BlockMessage::Words words = BlockMessage::parse(
        text, QByteArray("de_DE.UTF-8"), QStringLiteral("Gamma"), QStringLiteral("alice"));
    QCOMPARE(words.message, message);
    QCOMPARE(words.helpLink.toString(), link);
}

void TestBlockMessage::trusted_data()
{
    QTest::addColumn<uint>("owner");
    QTest::addColumn<uint>("mode");
    QTest::addColumn<bool>("trusted");
    QTest::newRow("root's, 0644") << 0u << uint(S_IFREG | 0644) << true;
    QTest::newRow("root's, 0444") << 0u << uint(S_IFREG | 0444) << true;
    QTest::newRow("root's, 0600") << 0u << uint(S_IFREG | 0600) << true;
    QTest::newRow("a user's") << 1000u << uint(S_IFREG | 0644) << false;
    QTest::newRow("nobody's") << 65534u << uint(S_IFREG | 0444) << false;
    QTest::newRow("group-writable") << 0u << uint(S_IFREG | 0664) << false;
    QTest::newRow("writable by others") << 0u << uint(S_IFREG | 0646) << false;
    QTest::newRow("a folder") << 0u << uint(S_IFDIR | 0755) << false;
    QTest::newRow("a FIFO") << 0u << uint(S_IFIFO | 0644) << false;
}

void TestBlockMessage::trusted()
{
    QFETCH(uint, owner);
    QFETCH(uint, mode);
    QFETCH(bool, trusted);
    QCOMPARE(BlockMessage::trusted(uid_t(owner), mode_t(mode)), trusted);
}

// The file at its fixed path (the sandbox's /etc/vek-tessavor). kind: "file",
// "missing", "dir", "fifo"; owner -1 leaves the test's own (root's).
void TestBlockMessage::load_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("owner");
    QTest::addColumn<bool>("shown");
    QTest::newRow("root's, 0644: read") << "file" << 0644 << -1 << true;
    QTest::newRow("group-writable: ignored") << "file" << 0664 << -1 << false;
    QTest::newRow("writable by others: ignored") << "file" << 0646 << -1 << false;
    QTest::newRow("not root's: ignored") << "file" << 0644 << 65534 << false;
    QTest::newRow("missing: none") << "missing" << 0 << -1 << false;
    QTest::newRow("a folder: none") << "dir" << 0755 << -1 << false;
    QTest::newRow("a FIFO: none, and no wait") << "fifo" << 0644 << -1 << false;
}

void TestBlockMessage::load()
{
    QFETCH(QString, kind);
    QFETCH(int, mode);
    QFETCH(int, owner);
    QFETCH(bool, shown);
    // Never the machine's own /etc/vek-tessavor.
    QVERIFY2(qEnvironmentVariableIsSet("VEKPC_SANDBOX"), "runs inside tests/sandbox-run");
    QCOMPARE(::geteuid(), uid_t(0));
    const QString path = QString::fromLatin1(kConf);
    QFile::remove(path);
    QDir().rmdir(path);
    if (kind == QLatin1String("file")) {
        QVERIFY(writeFile(
            path, "[Block Message]\nMessage=Ask about %n.\nHelpLink=https://it.example.org/\n"));
        QCOMPARE(::chmod(kConf.constData(), mode_t(mode)), 0);
    } else if (kind == QLatin1String("dir")) {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(kConf.constData(), mode_t(mode)), 0);
    }
    if (owner >= 0 && ::chown(kConf.constData(), uid_t(owner), gid_t(owner)) != 0) {
        // Root of a plain user's namespace has no other uid to give.
        QFile::remove(path);
        QSKIP("no other owner to give the file here");
    }
    const BlockMessage::Words words = BlockMessage::load("C", QStringLiteral("Gamma"));
    QFile::remove(path);
    QDir().rmdir(path);
    const BlockMessage::Words expected = shown
        ? BlockMessage::Words { QStringLiteral("Ask about Gamma."),
              QUrl(QStringLiteral("https://it.example.org/")) }
        : BlockMessage::Words();
    QCOMPARE(words, expected);
}

// The user's name comes from the password database for the real uid, never
// from what the environment says.
void TestBlockMessage::userIsTheRealOne()
{
    const QByteArray user = qgetenv("USER"), logname = qgetenv("LOGNAME");
    qputenv("USER", "mallory");
    qputenv("LOGNAME", "mallory");
    const QString seen = BlockMessage::realUser();
    qputenv("USER", user);
    qputenv("LOGNAME", logname);
    QCOMPARE(seen, realLogin());
    QCOMPARE(BlockMessage::parse("[Block Message]\nMessage=%u\n", "C", QString(), seen).message,
        realLogin());
}

// The registry at its fixed path (the sandbox's /var/lib/vek-tessavor), read
// as the window reads it.
void TestBlockMessage::panelCanLift_data()
{
    QTest::addColumn<QByteArray>("registry");
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<bool>("panel");
    const QByteArray gamma = "/usr/share/applications/gamma.desktop";
    const QByteArray policy = "\tpolicy /etc/vek-tessavor/blacklist.d/site.list";
    QTest::newRow("the panel's, bare name") << QByteArray("gamma.desktop\n") << gamma << true;
    QTest::newRow("the panel's, named reason")
        << QByteArray("gamma.desktop\tpanel\n") << gamma << true;
    QTest::newRow("among others") << QByteArray("a.desktop" + policy + "\ngamma.desktop\n") << gamma
                                  << true;
    QTest::newRow("a policy file's")
        << QByteArray("gamma.desktop" + policy + "\n") << gamma << false;
    QTest::newRow("the panel's and a policy file's")
        << QByteArray("gamma.desktop\tpanel" + policy + "\n") << gamma << false;
    QTest::newRow("a policy reason on a second line")
        << QByteArray("gamma.desktop\ngamma.desktop" + policy + "\n") << gamma << false;
    QTest::newRow("no record: some users only, a policy file's")
        << QByteArray("a.desktop\n") << gamma << false;
    QTest::newRow("no registry") << QByteArray() << gamma << false;
    QTest::newRow("a name that only starts the same")
        << QByteArray("gamma.desktop.old\n") << gamma << false;
    QTest::newRow("an entry of another folder")
        << QByteArray("gamma.desktop\n") << QByteArray("/home/u/gamma.desktop") << false;
    QTest::newRow("a subfolder of the applications")
        << QByteArray("gamma.desktop\n") << QByteArray("/usr/share/applications/kde/gamma.desktop")
        << false;
    QTest::newRow("unknown entry, only the panel's blocks")
        << QByteArray("a.desktop\nb.desktop\tpanel\n") << QByteArray() << true;
    QTest::newRow("unknown entry, one policy block")
        << QByteArray("a.desktop\nb.desktop" + policy + "\n") << QByteArray() << false;
    QTest::newRow("unknown entry, no registry") << QByteArray() << QByteArray() << true;
}

void TestBlockMessage::panelCanLift()
{
    QFETCH(QByteArray, registry);
    QFETCH(QByteArray, entry);
    QFETCH(bool, panel);
    QVERIFY2(qEnvironmentVariableIsSet("VEKPC_SANDBOX"), "runs inside tests/sandbox-run");
    const QString path = QString::fromLatin1(BlockOrigin::registryFile);
    QFile::remove(path);
    if (!registry.isEmpty())
        QVERIFY(writeFile(path, registry));
    const bool seen = BlockOrigin::panelCanLift(entry, BlockOrigin::readRegistry());
    QFile::remove(path);
    QCOMPARE(seen, panel);
}

static QStringList labelNames(const QDialog &dialog)
{
    QStringList names;
    for (const QLabel *label : dialog.findChildren<QLabel *>())
        names << label->objectName();
    return names;
}

static const QLabel *label(const QDialog &dialog, const char *name)
{
    return dialog.findChild<QLabel *>(QString::fromLatin1(name));
}

void TestBlockMessage::window_data()
{
    QTest::addColumn<bool>("panel");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QStringList>("labels");
    const QStringList today { "icon", "name", "message", "hint" };
    QTest::newRow("no file, the panel's block: today's window")
        << true << QString() << QString() << today;
    QTest::newRow("a policy file's block: no word of the panel")
        << false << QString() << QString() << QStringList { "icon", "name", "message" };
    QTest::newRow("message and link beside the suite's text")
        << true << "Ask the IT desk."
        << "https://it.example.org/" << today + QStringList { "administratorMessage", "helpLink" };
    QTest::newRow("a policy file's block with the administrator's words")
        << false << "Ask the IT desk."
        << "https://it.example.org/"
        << QStringList { "icon", "name", "message", "administratorMessage", "helpLink" };
    QTest::newRow("markup as written") << true << "<b>Bold</b> &lt;" << QString()
                                       << today + QStringList { "administratorMessage" };
    QTest::newRow("link alone") << true << QString() << "mailto:it@example.org"
                                << today + QStringList { "helpLink" };
}

void TestBlockMessage::window()
{
    QFETCH(bool, panel);
    QFETCH(QString, message);
    QFETCH(QString, link);
    QFETCH(QStringList, labels);
    WindowWords words;
    words.panelCanLift = panel;
    words.administrator.message = message;
    words.administrator.helpLink = QUrl(link);
    const WarningDialog dialog(QStringLiteral("Gamma"), words);
    QStringList seen = labelNames(dialog);
    seen.sort();
    labels.sort();
    QCOMPARE(seen, labels);
    QCOMPARE(
        label(dialog, "message")->text(), QStringLiteral("The administrator has blocked “Gamma”."));
    if (panel) {
        QCOMPARE(label(dialog, "hint")->text(),
            QStringLiteral("The administrator can allow it again in the Tessavor panel."));
    }
    if (!message.isEmpty()) {
        const QLabel *shown = label(dialog, "administratorMessage");
        QCOMPARE(shown->text(), message);
        QCOMPARE(shown->textFormat(), Qt::PlainText);
    }
    if (!link.isEmpty()) {
        const QLabel *shown = label(dialog, "helpLink");
        QCOMPARE(shown->text(), QStringLiteral("<a href=\"%1\">%1</a>").arg(link));
        QVERIFY(shown->openExternalLinks());
    }
}

// The link is the one piece of rich text: what it holds cannot become markup.
void TestBlockMessage::linkEscaped_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("wanted"); // in the label's text
    QTest::newRow("an ampersand of the query") << "https://it.example.org/a?b=1&c='x'"
                                               << "?b=1&amp;c='x'\">";
    QTest::newRow("encoded markup stays encoded or escaped")
        << "https://it.example.org/%3Cb%3E%22x%22"
        << "it.example.org/";
}

void TestBlockMessage::linkEscaped()
{
    QFETCH(QString, value);
    QFETCH(QString, wanted);
    WindowWords words;
    words.administrator.helpLink = BlockMessage::helpLink(value);
    QVERIFY(!words.administrator.helpLink.isEmpty());
    const WarningDialog dialog(QStringLiteral("Gamma"), words);
    const QString text = label(dialog, "helpLink")->text();
    QVERIFY2(text.contains(wanted), qPrintable(text));
    // One <a ...> and one </a>, one quoted attribute, and nothing else of markup.
    QCOMPARE(text.count(QLatin1Char('<')), 2);
    QCOMPARE(text.count(QLatin1Char('>')), 2);
    QCOMPARE(text.count(QLatin1Char('"')), 2);
    QVERIFY2(!text.contains(QLatin1String("&c=")), qPrintable(text));
}

void TestBlockMessage::translated()
{
    QTranslator translator;
    QVERIFY2(translator.load(QStringLiteral(VEKPC_BUILD_QM)), VEKPC_BUILD_QM);
    QCoreApplication::installTranslator(&translator);
    const QString general = WarningDialog::tr("this application");
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(general, QStringLiteral("此应用程序"));
    QCOMPARE(WarningDialog::tr("this application"), QStringLiteral("this application"));
}

QTEST_MAIN(TestBlockMessage)
#include "tst_block_message.moc"
