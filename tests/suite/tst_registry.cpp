/*
 * Checks the registry text format in both directions with data rows. Parse rows turn text into
 * records and compare them as readable strings through described(); format rows build records with
 * record() and compare the written bytes. The last test chains the two, so a change to either side
 * that the other doesn't follow shows up there.
 */
#include "registry.h"

#include <QStringList>
#include <QTest>

// Lets the vector serve as a column type for addColumn and QFETCH in the format rows.
Q_DECLARE_METATYPE(std::vector<RegistryRecord>)

// Records written one a string, "entry: reason, reason", so a failure shows
// the whole registry as read.
static QStringList described(const std::vector<RegistryRecord> &records)
{
    QStringList out;
    for (const RegistryRecord &record : records) {
        QStringList reasons;
        for (const std::string &reason : record.reasons)
            reasons << QString::fromStdString(reason);
        // A record for a.desktop with panel and policy /p.list becomes "a.desktop: panel, policy
        // /p.list". The order of reasons is kept, so the comparisons check it too.
        out << QString::fromStdString(record.entry) + QStringLiteral(": ")
                + reasons.join(QStringLiteral(", "));
    }
    return out;
}

static RegistryRecord record(const char *entry, std::vector<std::string> reasons)
{
    return RegistryRecord { entry, std::move(reasons) };
}

class TestRegistry : public QObject {
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void format_data();
    void format();
    void formattedTextReadsBack();
};

void TestRegistry::parse_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("expected");

    const QString site = QStringLiteral("policy /etc/vek-tessavor/blacklist.d/site.list");
    QTest::newRow("empty") << QByteArray() << QStringList();
    QTest::newRow("old form: a name a line, panel blocks")
        << QByteArray("firefox-esr.desktop\ngimp.desktop\n")
        << QStringList { "firefox-esr.desktop: panel", "gimp.desktop: panel" };
    // The end of the text closes the last line just as a newline does.
    QTest::newRow("old form without final newline") << QByteArray(
        "a.desktop\nb.desktop") << QStringList { "a.desktop: panel", "b.desktop: panel" };
    QTest::newRow("blank lines skipped")
        << QByteArray("\n\na.desktop\n\n") << QStringList { "a.desktop: panel" };
    QTest::newRow("reasons after tabs")
        << QByteArray("a.desktop\tpolicy /etc/vek-tessavor/blacklist.d/site.list\n"
                      "b.desktop\tpanel\tpolicy /etc/vek-tessavor/blacklist.d/site.list\n")
        << QStringList { "a.desktop: " + site, "b.desktop: panel, " + site };
    // Only tabs separate reasons; the blanks after "policy" and inside the path belong to the one
    // reason.
    QTest::newRow("reason with blanks kept whole") << QByteArray(
        "a.desktop\tpolicy /etc/x y.list\n") << QStringList { "a.desktop: policy /etc/x y.list" };
    // Empty fields are dropped. The first line is left with no reason and so counts as a panel
    // block, like a bare name; the second keeps the one field between its tabs.
    QTest::newRow("trailing or doubled tabs are no reason") << QByteArray(
        "a.desktop\t\n"
        "b.desktop\t\tpanel\t\n") << QStringList { "a.desktop: panel", "b.desktop: panel" };
    QTest::newRow("line without a name skipped")
        << QByteArray("\tpanel\na.desktop\n") << QStringList { "a.desktop: panel" };
    // The third line joins the record of the first, which already holds panel from its bare name.
    // Its policy reason is appended, its panel is a repeat and adds nothing, and a.desktop keeps
    // its place before b.desktop.
    QTest::newRow("name twice is one record, reasons once each")
        << QByteArray("a.desktop\nb.desktop\na.desktop\tpolicy /p.list\tpanel\n")
        << QStringList { "a.desktop: panel, policy /p.list", "b.desktop: panel" };
    // Lines end at the newline alone, so a carriage return stays part of the name.
    QTest::newRow("bytes kept, CR included")
        << QByteArray("a.desktop\r\n\xe5\x9b\xbe.desktop\n")
        << QStringList { "a.desktop\r: panel", QString::fromUtf8("\xe5\x9b\xbe.desktop: panel") };
}

void TestRegistry::parse()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, expected);
    // The length is passed along, so the view does not depend on a terminating zero.
    QCOMPARE(described(parseRegistry(std::string_view(text.constData(), size_t(text.size())))),
        expected);
}

void TestRegistry::format_data()
{
    QTest::addColumn<std::vector<RegistryRecord>>("records");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("nothing") << std::vector<RegistryRecord> {} << QByteArray();
    // A lone panel reason is not written, since a bare name already reads back as one.
    QTest::newRow("panel blocks only: the old form, byte for byte") << std::vector<RegistryRecord> {
        record("firefox-esr.desktop", { "panel" }), record("gimp.desktop", { "panel" })
    } << QByteArray("firefox-esr.desktop\ngimp.desktop\n");
    // Once a policy reason is present, panel has to be written out as well: a line with any reason
    // no longer implies it.
    QTest::newRow("policy and both")
        << std::vector<RegistryRecord> { record("a.desktop", { "policy /etc/p.list" }),
               record("b.desktop", { "panel", "policy /etc/p.list", "policy /etc/q.list" }) }
        << QByteArray("a.desktop\tpolicy /etc/p.list\n"
                      "b.desktop\tpanel\tpolicy /etc/p.list\tpolicy /etc/q.list\n");
    // Writing the bare name would read back as a panel block, so an entry that nothing blocks must
    // leave no line.
    QTest::newRow("record without reasons left out")
        << std::vector<RegistryRecord> { record("a.desktop", {}), record("b.desktop", { "panel" }) }
        << QByteArray("b.desktop\n");
}

void TestRegistry::format()
{
    QFETCH(std::vector<RegistryRecord>, records);
    QFETCH(QByteArray, expected);
    const std::string text = formatRegistry(records);
    QCOMPARE(QByteArray(text.data(), int(text.size())), expected);
}

void TestRegistry::formattedTextReadsBack()
{
    // Each record has a reason, as one without would be dropped and break the comparison. The last
    // puts policy before panel to show that the order survives.
    const std::vector<RegistryRecord> records { record("a.desktop", { "panel" }),
        record("b.desktop", { "policy /etc/vek-tessavor/blacklist.d/site.list" }),
        record("c.desktop", { "policy /etc/vek-tessavor/blacklist.d/x.list", "panel" }) };
    QCOMPARE(described(parseRegistry(formatRegistry(records))), described(records));
}

QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"
