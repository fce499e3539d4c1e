/*
 * Checks how a policy file's text becomes a mode, a scope and entries, and how rules with such
 * scopes are then judged against a process's user and group ids. The parser tests flatten each
 * result into one string, so a table row can state the whole outcome. The scope and judging tests
 * build rules and ids by hand, so they need no real accounts or policy folder. The last test
 * compares the ids read for this very process with what the system calls report.
 */
#include "policy_folder.h"
#include "process_info.h"
#include "scope_rules.h"

#include <QStringList>
#include <QTest>

#include <unistd.h>

// A policy file as read, in one string: "mode scope users=a@1,b@2
// groups=c@3 entries=x.desktop@4", or "error: ..." for a refused one.
static QString described(const ParsedPolicyFile &parsed)
{
    // A refused file is described by its error alone; whatever else was parsed from it is not
    // compared.
    if (!parsed.error.empty())
        return "error: " + QString::fromStdString(parsed.error);
    const auto names = [](const std::vector<PolicyName> &list) {
        QStringList out;
        for (const PolicyName &n : list)
            out << QString::fromStdString(n.name) + '@' + QString::number(n.line);
        return out.join(',');
    };
    QStringList entries;
    for (const PolicyEntry &e : parsed.file.entries)
        entries << QString::fromStdString(e.name) + '@' + QString::number(e.line);
    // Lockdown is a flag beside the mode and takes the mode's place in the text. The five values
    // go into a single arg() call, which fills them in one pass, so a "%1" inside a name would not
    // be replaced in turn.
    return QString("%1 %2 users=%3 groups=%4 entries=%5")
        .arg(parsed.file.lockdown ? "lockdown" : modeWord(parsed.file.mode),
            scopeWord(parsed.file.scope), names(parsed.file.users), names(parsed.file.groups),
            entries.join(','));
}

class TestPolicyScope : public QObject {
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void inScope_data();
    void inScope();
    void judgeOrder();
    void processGroups();
};

// Expected texts follow the format of described(). Complaints are counted apart from the error,
// because a complaint about one line leaves the file in force while an error refuses it.
void TestPolicyScope::parse_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("complaints");
    // Error texts begin with the path that parse() hands over, followed by the line number.
    const QString f = "/p/f.list:";

    QTest::newRow("plain list: everyone, enforced")
        << QByteArray("a.desktop\n# c\n\nb.desktop\na.desktop\n")
        << "enforce everyone users= groups= entries=a.desktop@1,b.desktop@4" << 0;
    // Tabs, runs of spaces and the carriage return all separate or end words without becoming part
    // of them. Naming users is what turns the scope from "everyone" to "only".
    QTest::newRow("CRLF and blanks")
        << QByteArray("  mode\taudit \r\n users  al  bo\r\nx.desktop\r\n")
        << "audit only users=al@2,bo@2 groups= entries=x.desktop@3" << 0;
    // The last line has no newline and still counts. A numeric group such as 1000 stays a plain
    // name at this stage.
    QTest::newRow("names add up over lines")
        << QByteArray("groups g1\nusers u1\ngroups g2 1000\nx.desktop")
        << "enforce only users=u1@2 groups=g1@1,g2@3,1000@3 entries=x.desktop@4" << 0;
    QTest::newRow("except lines")
        << QByteArray("except-users bob\nexcept-groups it-staff\nmode enforce\nx.desktop\n")
        << "enforce except users=bob@1 groups=it-staff@2 entries=x.desktop@4" << 0;
    QTest::newRow("directives alone, no entry")
        << QByteArray("mode audit\n") << "audit everyone users= groups= entries=" << 0;
    QTest::newRow("a bad entry line is left out, the rest holds")
        << QByteArray("notes.txt\nx.desktop\n")
        << "enforce everyone users= groups= entries=x.desktop@2" << 1;
    // A directive has to match as a whole word, so this stays an entry.
    QTest::newRow("a word like a directive inside an entry name")
        << QByteArray("users.desktop\n")
        << "enforce everyone users= groups= entries=users.desktop@1" << 0;
    QTest::newRow("lockdown of groups, with an entry")
        << QByteArray("groups pupils\nmode lockdown\nx.desktop\n")
        << "lockdown only users= groups=pupils@1 entries=x.desktop@3" << 0;
    QTest::newRow("lockdown of everyone but some, no entry")
        << QByteArray("mode lockdown\nexcept-users it\n")
        << "lockdown except users=it@2 groups= entries=" << 0;
    const QString modeError = "1: mode must be \"enforce\", \"audit\" or \"lockdown\"";
    QTest::newRow("unknown mode") << QByteArray("mode strict\nx.desktop\n")
                                  << "error: " + f + modeError << 0;
    QTest::newRow("mode without a word") << QByteArray("mode\n") << "error: " + f + modeError << 0;
    QTest::newRow("lockdown and audit in one line")
        << QByteArray("mode lockdown audit\n") << "error: " + f + modeError << 0;
    QTest::newRow("mode twice") << QByteArray("mode audit\n# x\nmode audit\n")
                                << "error: " + f + "3: a second mode line (the first is line 1)"
                                << 0;
    QTest::newRow("scope without names")
        << QByteArray("groups \t\n") << "error: " + f + "1: groups names no one" << 0;
    QTest::newRow("only and except mixed")
        << QByteArray("groups a\nexcept-users b\n")
        << "error: " + f + "2: users or groups and except-users or except-groups in one file" << 0;
    QTest::newRow("directive after an entry") << QByteArray("x.desktop\nusers a\n")
                                              << "error: " + f
            + "2: directive after the first entry (\"users\" must come before every desktop "
              "file name)" << 0;
    // The rejected line notes.txt still ends the directive part, so this file yields one complaint
    // and also the error.
    QTest::newRow("directive after a bad entry line") << QByteArray("notes.txt\nmode audit\n")
                                                      << "error: " + f
            + "2: directive after the first entry (\"mode\" must come before every desktop "
              "file name)" << 1;
}

void TestPolicyScope::parse()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, expected);
    QFETCH(int, complaints);
    // The view borrows the bytes of text and is given their size, so the parser does not depend on
    // a terminating NUL.
    const ParsedPolicyFile parsed
        = parsePolicyFile("/p/f.list", std::string_view(text.constData(), size_t(text.size())));
    QCOMPARE(described(parsed), expected);
    QCOMPARE(int(parsed.complaints.size()), complaints);
}

// Lets the enum be the type of a test table column.
Q_DECLARE_METATYPE(PolicyScope)

static ProcessIds ids(uid_t real, uid_t effective, gid_t gid, std::vector<gid_t> groups = {})
{
    // Stands for a process whose ids were read successfully. One gid serves as both real and
    // effective group; the two uids stay separate because the scope rows tell them apart.
    ProcessIds p;
    p.known = true;
    p.realUid = real;
    p.effectiveUid = effective;
    p.realGid = p.effectiveGid = gid;
    p.groups = std::move(groups);
    return p;
}

// uids and gids are what the rule lists; real, effective, gid and groups describe the process
// being matched against it.
void TestPolicyScope::inScope_data()
{
    QTest::addColumn<PolicyScope>("scope");
    QTest::addColumn<QList<uint>>("uids");
    QTest::addColumn<QList<uint>>("gids");
    QTest::addColumn<uint>("real");
    QTest::addColumn<uint>("effective");
    QTest::addColumn<uint>("gid");
    QTest::addColumn<QList<uint>>("groups");
    QTest::addColumn<bool>("in");

    using L = QList<uint>;
    const PolicyScope all = PolicyScope::Everyone, only = PolicyScope::Only,
                      except = PolicyScope::Except;
    QTest::newRow("everyone: a user")
        << all << L {} << L {} << 1000u << 1000u << 1000u << L {} << true;
    QTest::newRow("everyone: root never") << all << L {} << L {} << 0u << 0u << 0u << L {} << false;
    // The exemption of root goes by the effective uid: real 0 with effective 1000 is in scope.
    QTest::newRow("everyone: real uid 0 alone is no root")
        << all << L {} << L {} << 0u << 1000u << 0u << L {} << true;
    QTest::newRow("only users: listed")
        << only << L { 1000 } << L {} << 1000u << 1000u << 1000u << L {} << true;
    QTest::newRow("only users: not listed")
        << only << L { 1000 } << L {} << 1001u << 1001u << 1001u << L {} << false;
    // For "only", one listed uid of the two is enough, here the effective one.
    QTest::newRow("only users: effective uid listed")
        << only << L { 1000 } << L {} << 1001u << 1000u << 1001u << L {} << true;
    // Root's exemption outranks the list, so naming uid 0 does not bring root into scope.
    QTest::newRow("only users: root listed stays out")
        << only << L { 0 } << L {} << 0u << 0u << 0u << L {} << false;
    QTest::newRow("only groups: a supplementary group")
        << only << L {} << L { 50 } << 1000u << 1000u << 1000u << L { 24, 50 } << true;
    QTest::newRow("only groups: the primary group")
        << only << L {} << L { 1000 } << 1000u << 1000u << 1000u << L {} << true;
    QTest::newRow("only groups: none of them")
        << only << L {} << L { 50 } << 1000u << 1000u << 1000u << L { 24, 51 } << false;
    QTest::newRow("only groups: root in the group stays out")
        << only << L {} << L { 50 } << 0u << 0u << 0u << L { 50 } << false;
    QTest::newRow("except users: exempt")
        << except << L { 1000 } << L {} << 1000u << 1000u << 1000u << L {} << false;
    QTest::newRow("except users: another user")
        << except << L { 1000 } << L {} << 1001u << 1001u << 1001u << L {} << true;
    // For "except", both uids must be listed to be exempt. With 1000 listed, real 1000 and
    // effective 1001 stays in scope, so switching one uid does not escape the rule.
    QTest::newRow("except users: one uid exempt, one not")
        << except << L { 1000 } << L {} << 1000u << 1001u << 1000u << L {} << true;
    QTest::newRow("except users: the other way round")
        << except << L { 1000 } << L {} << 1001u << 1000u << 1001u << L {} << true;
    // Groups differ from uids here: a single listed group exempts, although the primary group 1001
    // is not listed.
    QTest::newRow("except groups: a supplementary group exempts")
        << except << L {} << L { 60 } << 1001u << 1001u << 1001u << L { 60 } << false;
    QTest::newRow("except groups: not a member")
        << except << L {} << L { 60 } << 1001u << 1001u << 1001u << L { 61 } << true;
    // Empty lists stand for names that could not be resolved. An "except" rule then covers this
    // user, while the "only" rule in the next row covers no one.
    QTest::newRow("except: an unresolved name exempts no one")
        << except << L {} << L {} << 1001u << 1001u << 1001u << L {} << true;
    QTest::newRow("only: an unresolved name holds for no one")
        << only << L {} << L {} << 1001u << 1001u << 1001u << L {} << false;
}

void TestPolicyScope::inScope()
{
    QFETCH(PolicyScope, scope);
    QFETCH(QList<uint>, uids);
    QFETCH(QList<uint>, gids);
    QFETCH(uint, real);
    QFETCH(uint, effective);
    QFETCH(uint, gid);
    QFETCH(QList<uint>, groups);
    QFETCH(bool, in);
    GuardRule rule;
    rule.scope = scope;
    rule.uids.assign(uids.begin(), uids.end());
    rule.gids.assign(gids.begin(), gids.end());
    // The leading :: is needed because this test's own inScope() hides the free function of that
    // name.
    QCOMPARE(::inScope(rule, ids(real, effective, gid, { groups.begin(), groups.end() })), in);
}

void TestPolicyScope::judgeOrder()
{
    // This rule leaves its scope at the default, and the first verdict below relies on that
    // default covering uid 1000.
    GuardRule audit;
    audit.mode = PolicyMode::Audit;
    audit.source = "audit";
    GuardRule enforceOthers;
    enforceOthers.scope = PolicyScope::Only;
    enforceOthers.uids = { 2000 };
    enforceOthers.source = "others";
    // The copy keeps the scope Only and the unset mode; the Refuse verdict below depends on the
    // default mode being enforce.
    GuardRule enforceMe = enforceOthers;
    enforceMe.uids = { 1000 };
    enforceMe.source = "me";
    const ProcessIds me = ids(1000, 1000, 1000);

    // The enforce rule lists 2000 and the process is 1000, so it does not hold and the audit rule
    // decides.
    ScopeVerdict v = judge({ &audit, &enforceOthers }, me);
    QCOMPARE(int(v.judgement), int(Judgement::Audit));
    QCOMPARE(v.rule->source, std::string("audit"));
    // An enforce rule that holds wins over an audit rule before it.
    v = judge({ &audit, &enforceOthers, &enforceMe }, me);
    QCOMPARE(int(v.judgement), int(Judgement::Refuse));
    QCOMPARE(v.rule->source, std::string("me"));
    // When no rule holds, the verdict is Allow and carries no rule, so v.rule must be tested
    // before its source is read.
    v = judge({ &enforceOthers }, me);
    QCOMPARE(int(v.judgement), int(Judgement::Allow));
    QVERIFY(!v.rule);
    // Root is allowed even though the audit rule covers everyone.
    QCOMPARE(int(judge({ &audit, &enforceMe }, ids(0, 0, 0)).judgement), int(Judgement::Allow));
}

// The guard's reading of /proc/PID/status against what this process knows
// of itself.
void TestPolicyScope::processGroups()
{
    const ProcessIds self = processIds(getpid());
    QVERIFY(self.known);
    QCOMPARE(self.realUid, getuid());
    QCOMPARE(self.effectiveUid, geteuid());
    QCOMPARE(self.realGid, getgid());
    QCOMPARE(self.effectiveGid, getegid());
    // The first call, with size 0, only returns the number of groups; the second fills the vector
    // and its result sets the final size.
    std::vector<gid_t> groups(size_t(getgroups(0, nullptr)));
    groups.resize(size_t(getgroups(int(groups.size()), groups.data())));
    // Vector equality compares order as well, so processIds() has to keep the groups in the
    // sequence getgroups() gives.
    QCOMPARE(self.groups, groups);
}

QTEST_GUILESS_MAIN(TestPolicyScope)
#include "tst_policy_scope.moc"
