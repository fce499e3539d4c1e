// The kept lines of blocked entries as the library reads them, in both forms
// the change program has written.
#include "entry_lines.h"
#include "saved_lines.h"

#include <QtTest>

namespace {

// Gives one "group|key|line" row for each kept line, so one comparison covers count, order and all
// three fields.
QString show(const std::vector<SavedLine> &lines)
{
    QStringList shown;
    for (const SavedLine &line : lines)
        shown << QString::fromStdString(line.group + "|" + line.key + "|" + line.line);
    return shown.join('\n');
}

}

class TestSavedLines : public QObject {
    Q_OBJECT

private slots:
    void oldForm();
    void currentForm();
    void notOurs();
    void noExecMatch();
};

void TestSavedLines::oldForm()
{
    // The old form names the replaced key in its own key and keeps the original line unencoded
    // after the first equals sign, blanks included. Line ends are mixed on purpose: the carriage
    // return must not turn up in the result.
    const std::string entry = "[Desktop Entry]\r\n"
                              "Name=Fox\r\n"
                              "Exec=warning_dialog\r\n"
                              "X-Tessavor-Saved-Exec=Exec = firefox %u\r\n"
                              "DBusActivatable=false\n"
                              "X-Tessavor-Saved-DBusActivatable=DBusActivatable = true\n"
                              "[Desktop Action new]\n"
                              "Exec=warning_dialog\n"
                              "X-Tessavor-Saved-Exec=Exec=firefox --new\n";
    QCOMPARE(show(savedLines(entry)),
        QStringLiteral("Desktop Entry|Exec|Exec = firefox %u\n"
                       "Desktop Entry|DBusActivatable|DBusActivatable = true\n"
                       "Desktop Action new|Exec|Exec=firefox --new"));
}

void TestSavedLines::currentForm()
{
    using namespace entry_lines;
    // The original holds an equals sign and a literal %25, which must come back as %25 and not as
    // a bare percent sign. The last kept line is empty and yields no result, so three replacements
    // give only two lines.
    const std::string entry = std::string("[Desktop Entry]\n") + "Exec[de]=warning_dialog\n"
        + savedLine(1, "Exec[de]=feuer %u=%25") + "\n" + "TryExec=warning_dialog\n"
        + savedLine(2, "  TryExec =feuer") + "\n" + "[Desktop Action x]\n" + "Exec=warning_dialog\n"
        + savedLine(1, "") + "\n";
    QCOMPARE(show(savedLines(entry)),
        QStringLiteral("Desktop Entry|Exec[de]|Exec[de]=feuer %u=%25\n"
                       "Desktop Entry|TryExec|  TryExec =feuer"));
}

void TestSavedLines::notOurs()
{
    // A kept line counts only right after its replacement, and only as
    // encoded.
    const std::string entry = "[Desktop Entry]\n"
                              "Name=x\n"
                              "X-Tessavor-Saved-Exec=Exec=one\n"
                              "Exec=warning_dialog\n"
                              "X-Tessavor-Saved-Line-1=Exec=two\n"
                              "Exec=warning_dialog\n"
                              "X-Tessavor-Saved-Line-2=Exec%3Dthree%zz\n"
                              "TryExec=warning_dialog\n"
                              "X-Tessavor-Saved-Line-3=Exec%3Dfour\n";
    // None of the four may count. The first follows Name, not a replaced Exec; the second has a
    // raw equals sign in its value; the third holds %zz, which is no hex escape; the fourth keeps
    // an Exec line behind a replaced TryExec.
    QVERIFY(savedLines(entry).empty());
}

void TestSavedLines::noExecMatch()
{
    const std::string line = entry_lines::savedLine(12, "TryExec = /usr/bin/a=b %% Exec=c");
    // The kept text contains both spellings, so these checks fail if equals signs go through
    // unencoded.
    QVERIFY(line.find("Exec=") == std::string::npos);
    QVERIFY(line.find("Exec =") == std::string::npos);
    // The one equals sign left is the separator between the key and the encoded value.
    QCOMPARE(std::count(line.begin(), line.end(), '='), 1);
    // Two digits show that the whole number is read back, not just its first digit.
    QCOMPARE(entry_lines::savedLineNumber(line), 12u);
}

QTEST_GUILESS_MAIN(TestSavedLines)
#include "tst_saved_lines.moc"
