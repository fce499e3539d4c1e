/*
 * Checks the guard's parsing and decision functions against expected results: command lines,
 * desktop entries, mount tables, kernel logs, process status lines, device numbers, policy tables
 * and file modes. A slot whose name ends in _data fills a table, and the slot of the same name
 * without the ending runs once per row, fetches the columns by name and compares one call's result
 * with them. Input is mostly literal text; the exceptions include a temporary file, whose bytes
 * are digested and then changed, and this process's own age. The slots share no state, so they
 * pass or fail independently of their order.
 */
#include "denial_report.h"
#include "entry_commands.h"
#include "entry_lines.h"
#include "exec_line.h"
#include "file_digest.h"
#include "kernel_engine.h"
#include "marks.h"
#include "process_info.h"
#include "scope_rules.h"
#include "started_program.h"

#include <QStringList>
#include <QTemporaryFile>
#include <QTest>
#include <QThread>

#include <sys/sysmacros.h>

// Converts to a QStringList because QCOMPARE then names the first index that differs and prints
// both values, which it cannot do for a plain vector of std::string.
static QStringList listed(const std::vector<std::string> &words)
{
    QStringList out;
    for (const std::string &w : words)
        out << QString::fromStdString(w);
    return out;
}

// Qt Test finds these slots by name through the meta-object: a table slot must be called exactly
// like its test plus _data, or the test runs without rows and its QFETCH calls fail.
class TestExecGuardRules : public QObject {
    Q_OBJECT

private slots:
    void splitWords_data();
    void splitWords();
    void programWords_data();
    void programWords();
    void unescapeValue();
    void interpreterNames_data();
    void interpreterNames();
    void originalCommands_data();
    void originalCommands();
    void localMounts();
    void chunkOrder_data();
    void chunkOrder();
    void compare_data();
    void compare();
    void safeForLog();
    void kernelRunsBpfLsm_data();
    void kernelRunsBpfLsm();
    void verifierFigures_data();
    void verifierFigures();
    void isLoadMark_data();
    void isLoadMark();
    void loadPhases_data();
    void loadPhases();
    void startTicks_data();
    void startTicks();
    void millisecondsSinceStart();
    void kernelDevice_data();
    void kernelDevice();
    void kernelTables_data();
    void kernelTables();
    void lockdownMayRun_data();
    void lockdownMayRun();
};

// For rows with ok false the words column is only a placeholder, since the test does not compare
// it.
void TestExecGuardRules::splitWords_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<bool>("ok");
    QTest::newRow("blanks separate")
        << "foo  --bar\t%U" << QStringList { "foo", "--bar", "%U" } << true;
    QTest::newRow("double quotes keep blanks")
        << "\"/opt/My App/run\" x" << QStringList { "/opt/My App/run", "x" } << true;
    QTest::newRow("single quotes keep backslashes")
        << "'a\\b' c" << QStringList { "a\\b", "c" } << true;
    // Inside double quotes a backslash goes away only before a character it can escape. The
    // command reads "a\"b\\c\d" and gives a"b\c\d: the backslashes before the quote and the second
    // backslash are dropped, the one before d stays.
    QTest::newRow("backslash in double quotes")
        << "\"a\\\"b\\\\c\\d\"" << QStringList { "a\"b\\c\\d" } << true;
    QTest::newRow("backslash escapes a blank") << "a\\ b c" << QStringList { "a b", "c" } << true;
    // Quotes do not end a word. The three pieces ab, 'c d' and "e" touch each other, so they make
    // the single word abc de.
    QTest::newRow("quotes join a word") << "ab'c d'\"e\"" << QStringList { "abc de" } << true;
    // A hash starts a comment only where a new word would begin; the next row has it after a
    // letter, where it is an ordinary character.
    QTest::newRow("comment at a word's start") << "foo #bar baz" << QStringList { "foo" } << true;
    QTest::newRow("hash inside a word") << "foo a#b" << QStringList { "foo", "a#b" } << true;
    QTest::newRow("unterminated quote") << "foo \"bar" << QStringList {} << false;
    // A command of blanks alone is a failure, like an open quote, and not a success with no words.
    QTest::newRow("nothing") << "   " << QStringList {} << false;
}

void TestExecGuardRules::splitWords()
{
    QFETCH(QString, command);
    QFETCH(QStringList, words);
    QFETCH(bool, ok);
    std::vector<std::string> got;
    // The return value is checked in each row, the words only on success: what splitWords leaves
    // in the vector after a failure is not fixed by this test.
    QCOMPARE(exec_line::splitWords(command.toStdString(), got), ok);
    if (ok)
        QCOMPARE(listed(got), words);
}

void TestExecGuardRules::programWords_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QStringList>("program");
    QTest::newRow("plain") << QStringList { "foo", "%u" } << QStringList { "foo", "%u" };
    // Assignments are dropped only up to the first word that is not one. A=1 and B_2=x y go, foo
    // is the program, and C=3 behind it stays as the program's argument.
    QTest::newRow("env and assignments")
        << QStringList { "env", "A=1", "B_2=x y", "foo", "C=3" } << QStringList { "foo", "C=3" };
    // The options -u and --chdir take the next word with them, -i does not. Were HOME or /tmp not
    // skipped, they would be taken for the program.
    QTest::newRow("env by path with options") << QStringList { "/usr/bin/env", "-i", "-u", "HOME",
        "--chdir", "/tmp", "foo" } << QStringList { "foo" };
    // The double dash ends env's options but not its assignments, so A=1 is still skipped after
    // it.
    QTest::newRow("env --") << QStringList { "env", "--", "A=1", "foo" } << QStringList { "foo" };
    QTest::newRow("assignments without env")
        << QStringList { "A=1", "foo" } << QStringList { "foo" };
    QTest::newRow("no program after env") << QStringList { "env", "A=1" } << QStringList {};
    // An assignment needs a name before the equals sign, and, as the next row shows, one that does
    // not begin with a digit. A word that fails this is the program, and what follows it is left
    // alone.
    QTest::newRow("not an assignment")
        << QStringList { "=x", "foo" } << QStringList { "=x", "foo" };
    QTest::newRow("digit first is no name")
        << QStringList { "env", "1A=x", "foo" } << QStringList { "1A=x", "foo" };
}

void TestExecGuardRules::programWords()
{
    QFETCH(QStringList, words);
    QFETCH(QStringList, program);
    std::vector<std::string> in;
    for (const QString &w : words)
        in.push_back(w.toStdString());
    QCOMPARE(listed(exec_line::programWords(in)), program);
}

void TestExecGuardRules::unescapeValue()
{
    QCOMPARE(
        entry_lines::unescapeValue("a\\sb\\tc\\\\d\\n\\r\\q\\"), std::string("a b\tc\\d\n\r\\q\\"));
}

void TestExecGuardRules::interpreterNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("interpreter");
    // A version after the name is accepted, as in python3.11 or ruby3.1, but more letters or a
    // dash are not: pythonista and perldoc only begin like interpreters.
    for (const char *yes :
        { "python3", "python3.11", "perl", "perl5.36", "node", "ruby3.1", "wine" })
        QTest::newRow(yes) << yes << true;
    // The empty name has to be refused too. It gets the row name "empty" so that a failure can be
    // told from the others.
    for (const char *no : { "pythonista", "perldoc", "nodejs-foo", "firefox", "" })
        QTest::newRow(no[0] ? no : "empty") << no << false;
}

void TestExecGuardRules::interpreterNames()
{
    QFETCH(QString, name);
    QFETCH(bool, interpreter);
    QCOMPARE(isInterpreterName(name.toStdString()), interpreter);
}

void TestExecGuardRules::originalCommands_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("exec");
    QTest::addColumn<QString>("tryExec");
    // The blanks before the key and around the equals sign, and the carriage return at the end,
    // must not reach the value. The Exec of the later action group must not replace the entry's
    // own.
    QTest::newRow("unblocked entry, blanks around the key")
        << "[Desktop Entry]\nName=A\n  Exec = foo %U\r\nTryExec=foo\n[Desktop Action x]\nExec=bar\n"
        << "foo %U"
        << "foo";
    // Only the [Desktop Entry] group counts, even when an action with an Exec line stands before
    // it and the entry has none.
    QTest::newRow("action lines do not count")
        << "[Desktop Action x]\nExec=bar\n[Desktop Entry]\nName=A\n"
        << ""
        << "";
    // The kept value is a whole line, key included, so a second "Exec=" has to be taken off to
    // reach foo --x. The Exec line in force, which starts the dialog, is passed over.
    QTest::newRow("old kept form")
        << "[Desktop Entry]\nExec=warning_dialog\nX-Tessavor-Saved-Exec=Exec=foo --x\n"
           "TryExec=foo\n"
        << "foo --x"
        << "foo";
    // With no kept line the result is empty: the dialog's own command is not reported as the
    // original.
    QTest::newRow("blocked, nothing kept") << "[Desktop Entry]\nExec=warning_dialog\n"
                                           << ""
                                           << "";
}

void TestExecGuardRules::originalCommands()
{
    QFETCH(QString, text);
    QFETCH(QString, exec);
    QFETCH(QString, tryExec);
    const EntryCommands c = ::originalCommands(text.toStdString());
    // An absent command and an empty one look the same here, as value_or turns both into an empty
    // string.
    QCOMPARE(QString::fromStdString(c.exec.value_or("")), exec);
    QCOMPARE(QString::fromStdString(c.tryExec.value_or("")), tryExec);
}

// The mount point is the fifth field, and the file system type follows the lone dash. Optional
// fields such as shared:1 may stand before that dash, so the type has no fixed column. The /home
// line tells the fourth field, /@home, from the fifth.
void TestExecGuardRules::localMounts()
{
    const std::string mountinfo = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                  "23 22 0:5 / /proc rw - proc proc rw\n"
                                  "24 22 0:6 / /sys/fs/cgroup rw - tmpfs tmpfs rw\n"
                                  "25 22 0:7 / /dev/shm rw shared:1 - tmpfs tmpfs rw\n"
                                  "26 22 0:8 / /mnt/with\\040blank rw - vfat /dev/sdb1 rw\n"
                                  "27 22 0:9 / /media/fuse rw - fuse.sshfs host: rw\n"
                                  "28 22 0:10 / /dev rw - devtmpfs udev rw\n"
                                  "29 22 0:11 / /var/lib/docker/x rw - overlay overlay rw\n"
                                  "30 22 8:2 / /srv/xfs rw - xfs /dev/sda2 rw\n"
                                  "31 22 0:12 /@home /home rw - btrfs /dev/sda3 rw\n"
                                  "32 22 179:1 / /data rw - f2fs /dev/mmcblk0p1 rw\n"
                                  "33 22 8:4 / /old rw - ext3 /dev/sda4 rw\n"
                                  "34 22 0:13 / /mnt/nfs rw - nfs4 host:/x rw\n"
                                  "35 22 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
                                  "36 22 11:0 / /media/cd ro - iso9660 /dev/sr0 ro\n";
    // The mounts come back in the table's order, with \040 decoded to a blank. Proc, devtmpfs,
    // sshfs, nfs4, squashfs and iso9660 are left out. The type alone does not decide: /dev/shm and
    // /sys/fs/cgroup are both tmpfs, yet only the first is kept.
    QCOMPARE(listed(Marks::localMounts(mountinfo)),
        (QStringList { "/", "/dev/shm", "/mnt/with blank", "/var/lib/docker/x", "/srv/xfs", "/home",
            "/data", "/old" }));
}

void TestExecGuardRules::chunkOrder_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QList<int>>("order");
    const qint64 chunk = file_digest::chunkSize;
    // An empty file still has one chunk, number 0, so there is something to digest and compare.
    QTest::newRow("empty") << qint64(0) << QList<int> { 0 };
    QTest::newRow("one chunk") << chunk << QList<int> { 0 };
    QTest::newRow("a byte over") << chunk + 1 << QList<int> { 0, 1 };
    // The first chunk comes first, then the last, then the middle ones in ascending order: 0, 3,
    // 1, 2 for four chunks.
    QTest::newRow("four chunks") << 4 * chunk << QList<int> { 0, 3, 1, 2 };
}

void TestExecGuardRules::chunkOrder()
{
    QFETCH(qint64, size);
    QFETCH(QList<int>, order);
    QList<int> got;
    for (size_t i : file_digest::chunkOrder(size))
        got << static_cast<int>(i);
    QCOMPARE(got, order);
}

// Lets Match be stored in a QVariant, which addColumn and QFETCH need for the match column.
Q_DECLARE_METATYPE(file_digest::Match)

namespace QTest {
// Makes a failed QCOMPARE print the outcome's name. It must stand before the first comparison of
// two Match values. Qt Test frees the returned text with delete[], hence the copy by qstrdup
// instead of a plain literal.
template <> char *toString(const file_digest::Match &match)
{
    return qstrdup(match == file_digest::Match::Copy ? "Copy"
            : match == file_digest::Match::Different ? "Different"
                                                     : "TimedOut");
}
}

void TestExecGuardRules::compare_data()
{
    QTest::addColumn<qint64>("changedAt"); // the byte made to differ, or -1
    QTest::addColumn<int>("deadlineMs"); // from now; negative: already past
    QTest::addColumn<file_digest::Match>("match");
    const qint64 chunk = file_digest::chunkSize;
    QTest::newRow("a copy, in time") << qint64(-1) << 60000 << file_digest::Match::Copy;
    // Byte chunk + 7 lies in chunk 1, the middle one of three, so agreement of the first and last
    // chunks is not enough for a copy.
    QTest::newRow("a middle chunk differs") << chunk + 7 << 60000 << file_digest::Match::Different;
    QTest::newRow("the last byte differs")
        << 3 * chunk - 1 << 60000 << file_digest::Match::Different;
    QTest::newRow("a copy, deadline past") << qint64(-1) << -1000 << file_digest::Match::TimedOut;
    // The deadline goes before the verdict: once it is past, even a file that differs gives
    // TimedOut and not Different.
    QTest::newRow("a differing file, deadline past")
        << chunk + 7 << -1000 << file_digest::Match::TimedOut;
}

// A file of three chunks against its own digests and another candidate's of
// the same size.
void TestExecGuardRules::compare()
{
    QFETCH(qint64, changedAt);
    QFETCH(int, deadlineMs);
    QFETCH(file_digest::Match, match);
    const qint64 size = 3 * file_digest::chunkSize;
    QByteArray body(int(size), '\0');
    // The bytes repeat after 251 positions, so chunks whose size is no multiple of 251 hold
    // different bytes, and mixing up two chunks would change the digests.
    for (int i = 0; i < body.size(); ++i)
        body[i] = char((i * 7) % 251);
    QTemporaryFile file;
    QVERIFY(file.open());
    QCOMPARE(file.write(body), size);
    // The digests are made through the file descriptor, which does not see bytes still waiting in
    // the QTemporaryFile's own buffer. The flush after the later change has the same reason.
    QVERIFY(file.flush());
    const auto later = file_digest::Clock::now() + std::chrono::minutes(1);
    std::vector<file_digest::Digest> own;
    QVERIFY(file_digest::digests(file.handle(), size, later, own));
    QCOMPARE(own.size(), size_t(3));
    std::vector<file_digest::Digest> other = own;
    // The other candidate differs from the file's digests by one bit, in chunk 1 alone. Chunks 0
    // and 2 match both candidates, so compare must go on to chunk 1 before it can choose.
    other[1][0] ^= 1;
    // The change is made after own was computed, so own describes the file as it was before. The
    // exclusive or with a nonzero value is certain to alter the byte.
    if (changedAt >= 0) {
        body[int(changedAt)] = char(body[int(changedAt)] ^ 0x55);
        QVERIFY(file.seek(changedAt));
        QCOMPARE(file.write(body.mid(int(changedAt), 1)), qint64(1));
        QVERIFY(file.flush());
    }
    const auto deadline = file_digest::Clock::now() + std::chrono::milliseconds(deadlineMs);
    // 99 is no position in the list of two candidates, so a copy reported without setting the
    // index would fail the check for 1, own's place.
    size_t index = 99;
    QCOMPARE(file_digest::compare(file.handle(), size, { &other, &own }, deadline, index), match);
    if (match == file_digest::Match::Copy)
        QCOMPARE(index, size_t(1));
    // The guarded file's own digests have a deadline too.
    std::vector<file_digest::Digest> late;
    // This depends on the deadline alone: digests succeeds in the rows with 60000 ms, also where a
    // byte was changed, and fails in those with -1000 ms.
    QCOMPARE(file_digest::digests(file.handle(), size, deadline, late), deadlineMs > 0);
}

// Control characters, 0x7f and the backslash become \x and two hex digits, while the two UTF-8
// bytes of an accented letter pass unchanged. Since the backslash is escaped too, a name that
// literally contains \x0a cannot be confused with one that contains a newline.
void TestExecGuardRules::safeForLog()
{
    QCOMPARE(::safeForLog(std::string("a\nb\\c\x7f\x1b d\xc3\xa9")),
        std::string("a\\x0ab\\x5cc\\x7f\\x1b d\xc3\xa9"));
}

// The list is split at commas and a name must match whole: bpfx and xbpf both contain bpf and must
// give false. The newline at the list's end is not part of the last name.
void TestExecGuardRules::kernelRunsBpfLsm_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<bool>("bpf");
    QTest::newRow("Debian 12") << "lockdown,capability,landlock,yama,apparmor,bpf" << true;
    QTest::newRow("with its newline") << "capability,apparmor,bpf\n" << true;
    QTest::newRow("first") << "bpf,capability" << true;
    QTest::newRow("alone") << "bpf" << true;
    QTest::newRow("without") << "lockdown,capability,landlock,yama,apparmor\n" << false;
    QTest::newRow("a longer name") << "capability,bpfx,apparmor" << false;
    QTest::newRow("part of a name") << "capability,xbpf" << false;
    QTest::newRow("empty") << "" << false;
}

void TestExecGuardRules::kernelRunsBpfLsm()
{
    QFETCH(QString, list);
    QFETCH(bool, bpf);
    QCOMPARE(KernelEngine::kernelRunsBpfLsm(list.toStdString()), bpf);
}

void TestExecGuardRules::verifierFigures_data()
{
    QTest::addColumn<QString>("log");
    QTest::addColumn<qlonglong>("microseconds");
    QTest::addColumn<qlonglong>("instructions");
    QTest::newRow("statistics")
        << "verification time 5321 usec\nstack depth 64\nprocessed 412 insns (limit 1000000) "
           "max_states_per_insn 1 total_states 30 peak_states 30 mark_read 9\n"
        << 5321LL << 412LL;
    // The figures are found by their labels, not by line number: the count stands on the second
    // line here and on the third in the row before.
    QTest::newRow("no stack line")
        << "verification time 87 usec\nprocessed 9 insns (limit 1000000) max_states_per_insn 0\n"
        << 87LL << 9LL;
    // A missing figure is 0 and does not spoil the other one.
    QTest::newRow("no time") << "processed 15 insns (limit 1000000)\n" << 0LL << 15LL;
    QTest::newRow("empty") << "" << 0LL << 0LL;
    // Both labels are present but no digits follow, which counts as missing, so the result is 0 as
    // for an empty log.
    QTest::newRow("label without a number") << "verification time usec\nprocessed  insns\n"
                                            << 0LL << 0LL;
}

void TestExecGuardRules::verifierFigures()
{
    QFETCH(QString, log);
    QFETCH(qlonglong, microseconds);
    QFETCH(qlonglong, instructions);
    const KernelEngine::VerifierFigures figures = KernelEngine::verifierFigures(log.toStdString());
    QCOMPARE(figures.microseconds, microseconds);
    QCOMPARE(figures.instructions, instructions);
}

// What is judged is the format string before its arguments are filled in, so the names show up as
// %s.
void TestExecGuardRules::isLoadMark_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("mark");
    // libbpf 1.1's own formats.
    QTest::newRow("kernel BTF") << "libbpf: loading kernel BTF '%s': %d\n" << true;
    QTest::newRow("map made") << "libbpf: map '%s': created successfully, fd=%d\n" << true;
    // Begins just like the format in the row above; only the words after the map's name tell a
    // finished step from a mere description.
    QTest::newRow("map's definition") << "libbpf: map '%s': found max_entries = %u.\n" << false;
    QTest::newRow("section") << "libbpf: sec '%s': found %d CO-RE relocations\n" << true;
    QTest::newRow("relocated")
        << "libbpf: prog '%s': relo #%d: patched insn #%d (LDX/ST/STX) off %llu -> %llu\n"
        << true;
    QTest::newRow("a program's other line")
        << "libbpf: prog '%s': -- BEGIN PROG LOAD LOG --\n%s-- END PROG LOAD LOG --\n"
        << false;
    QTest::newRow("no prefix") << "loading kernel BTF '%s': %d\n" << false;
    QTest::newRow("empty") << "" << false;
}

void TestExecGuardRules::isLoadMark()
{
    QFETCH(QString, format);
    QFETCH(bool, mark);
    // The temporary string lives until the end of the whole statement, so the pointer from c_str()
    // stays valid during the call.
    QCOMPARE(KernelEngine::isLoadMark(format.toStdString().c_str()), mark);
}

void TestExecGuardRules::loadPhases_data()
{
    QTest::addColumn<QStringList>("marks"); // "MICROSECONDS LINE"
    QTest::addColumn<qlonglong>("total");
    QTest::addColumn<QString>("phases");
    // Each phase runs from the end of the one before. BTF ends at 120 ms; maps take 151 - 120 =
    // 31, of which files took 150 - 130 = 20; relocations take 200.4 - 151 = 49.4, shown as 49;
    // the programs get the rest of the total, 500.4 - 200.4 = 300.
    QTest::newRow("every step")
        << QStringList { "120000 libbpf: loading kernel BTF '/sys/kernel/btf/vmlinux': 0",
               "130000 libbpf: map 'guarded': created successfully, fd=5",
               "150000 libbpf: map 'files': created successfully, fd=6",
               "151000 libbpf: map 'events': created successfully, fd=7",
               "152000 libbpf: sec 'lsm/file_open': found 20 CO-RE relocations",
               "200400 libbpf: prog 'guard_open': relo #19: patched insn #80 (LDX/ST/STX) off 8 -> "
               "16" }
        << 500400LL
        << "kernel BTF 120 ms, maps 31 ms, files the slowest at 20 ms, relocations 49 ms, "
           "programs 300 ms";
    // The first map is timed from the BTF mark, not from zero: guarded took 190 - 100 = 90 ms,
    // files only 10. There are no relocation marks, so that phase is not named and the programs'
    // time starts at the last map.
    QTest::newRow("the first map the slowest, from the BTF's end")
        << QStringList { "100000 libbpf: loading kernel BTF '/sys/kernel/btf/vmlinux': 0",
               "190000 libbpf: map 'guarded': created successfully, fd=5",
               "200000 libbpf: map 'files': created successfully, fd=6" }
        << 260000LL
        << "kernel BTF 100 ms, maps 100 ms, guarded the slowest at 90 ms, programs 60 ms";
    // Without a BTF mark the first phase starts at zero, so map a is charged its full 5 ms.
    QTest::newRow("no BTF line") << QStringList {
        "5000 libbpf: map 'a': created successfully, fd=3",
        "9000 libbpf: map 'b': created successfully, fd=4"
    } << 10000LL << "maps 9 ms, a the slowest at 5 ms, programs 1 ms";
    // Times are rounded to the nearest millisecond, not cut: 7600 microseconds show as 8 ms, and
    // the remaining 1400 as 1 ms.
    QTest::newRow("relocations alone")
        << QStringList { "3000 libbpf: sec 'lsm/mmap_file': found 2 CO-RE relocations",
               "7600 libbpf: prog 'guard_mmap': relo #1: patched insn #3 (LDX/ST/STX) off 0 -> 0" }
        << 9000LL << "relocations 8 ms, programs 1 ms";
    // The total alone says nothing about phases, so no marks give an empty text and not "programs
    // 700 ms".
    QTest::newRow("no marks") << QStringList {} << 700000LL << "";
}

void TestExecGuardRules::loadPhases()
{
    QFETCH(QStringList, marks);
    QFETCH(qlonglong, total);
    QFETCH(QString, phases);
    std::vector<KernelEngine::LoadMark> list;
    for (const QString &mark : marks) {
        // Only the first blank separates the time from the line; the line itself has many more and
        // must be kept whole.
        const int space = mark.indexOf(' ');
        list.push_back({ mark.left(space).toLongLong(), mark.mid(space + 1).toStdString() });
    }
    QCOMPARE(QString::fromStdString(KernelEngine::loadPhases(list, total)), phases);
}

void TestExecGuardRules::startTicks_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<qlonglong>("ticks");
    // What follows the bracketed name in a process's stat line. The state S is field 3, which
    // makes %1 field 22, the start time in clock ticks.
    const QString rest = " S 1 204 204 0 -1 4194560 1210 0 0 0 3 5 0 0 20 0 4 0 %1 99516416 1810 "
                         "18446744073709551615\n";
    QTest::newRow("a plain name") << "204 (exec-guard)" + rest.arg(1047) << 1047LL;
    // The name may hold blanks and closing brackets itself, so the fields have to be counted from
    // the last closing bracket. Counting from the first would take b and (c) for fields.
    QTest::newRow("a name with spaces and brackets")
        << "77 (a) b (c)" + rest.arg(1234567) << 1234567LL;
    // A plain split at blanks would find a number in field 22 here too, but one from inside the
    // name. The right answer is 31.
    QTest::newRow("a name that looks like fields")
        << "9 (1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22)" + rest.arg(31) << 31LL;
    // A line that is cut short, has no bracketed name or has no number in the field gives -1,
    // which no real start time can be.
    QTest::newRow("cut before the field") << "204 (exec-guard) S 1 204 204 0 -1 4194560" << -1LL;
    QTest::newRow("no name") << "204 exec-guard S 1" << -1LL;
    QTest::newRow("not a number") << "204 (exec-guard)" + rest.arg("x") << -1LL;
    QTest::newRow("empty") << "" << -1LL;
}

void TestExecGuardRules::startTicks()
{
    QFETCH(QString, line);
    QFETCH(qlonglong, ticks);
    QCOMPARE(::startTicks(line.toStdString()), ticks);
}

// This test's process began before this function ran, and not before the
// boot: within the test's run time, at the clock's tick.
void TestExecGuardRules::millisecondsSinceStart()
{
    const long long first = ::millisecondsSinceStart();
    QVERIFY(first >= 0);
    QVERIFY(first < 10 * 60 * 1000);
    // The sleep may last longer than asked on a busy machine, so the check below leaves about a
    // second above 300 ms, but only one tick under it.
    QThread::msleep(300);
    const long long later = ::millisecondsSinceStart();
    // Ticks of 10 ms: the start's rounding is the same in both.
    QVERIFY2(later - first >= 290 && later - first < 1300,
        qPrintable(QStringLiteral("%1 then %2").arg(first).arg(later)));
}

void TestExecGuardRules::kernelDevice_data()
{
    QTest::addColumn<unsigned>("major");
    QTest::addColumn<unsigned>("minor");
    QTest::addColumn<qulonglong>("kernel");
    // The superblock's s_dev is major << 20 | minor; st_dev spreads a
    // minor above 255 over other bits.
    QTest::newRow("sda1") << 8U << 1U << 8388609ULL;
    QTest::newRow("an anonymous device") << 0U << 45U << 45ULL;
    // 300 is 0x12c. In st_dev its low byte 0x2c stays at the bottom and the rest moves up by 12
    // bits, giving 0x10002c, while the kernel's form is plainly 300. Passing st_dev through
    // unchanged would fail here, though it looks right for the minor 45 of major 0.
    QTest::newRow("a minor above 255") << 0U << 300U << 300ULL;
    QTest::newRow("nvme, large minor") << 259U << 70000U << ((259ULL << 20) | 70000ULL);
    // The minor number has 20 bits, so 0xfffff is the largest that does not run into the major
    // number.
    QTest::newRow("the largest minor") << 1U << 0xfffffU << ((1ULL << 20) | 0xfffffULL);
}

void TestExecGuardRules::kernelDevice()
{
    // sys/sysmacros.h also defines major and minor as macros, but those expand only before an
    // opening bracket, so the names can serve as variables here.
    QFETCH(unsigned, major);
    QFETCH(unsigned, minor);
    QFETCH(qulonglong, kernel);
    const dev_t dev = makedev(major, minor);
    QCOMPARE(static_cast<qulonglong>(::kernelDevice(dev)), kernel);
    // Checks the way back as well, so the two conversions must be inverses for each row.
    QCOMPARE(userDevice(kernel), dev);
}

// A rule as MODE:SCOPE:UIDS:GIDS, such as "audit:only:1000,1001:27".
static GuardRule ruleOf(const QString &text)
{
    // The sample above becomes Audit, Only, users 1000 and 1001, and group 27. Parts may be
    // missing: value() gives an empty string past the end, so "enforce:everyone" yields no ids. A
    // mode other than audit means Enforce, and a scope word other than only or except means
    // Everyone.
    const QStringList parts = text.split(':');
    GuardRule r;
    r.mode = parts.value(0) == "audit" ? PolicyMode::Audit : PolicyMode::Enforce;
    r.scope = parts.value(1) == "only" ? PolicyScope::Only
        : parts.value(1) == "except"   ? PolicyScope::Except
                                       : PolicyScope::Everyone;
    for (const QString &u : parts.value(2).split(',', Qt::SkipEmptyParts))
        r.uids.push_back(u.toUInt());
    for (const QString &g : parts.value(3).split(',', Qt::SkipEmptyParts))
        r.gids.push_back(g.toUInt());
    return r;
}

// Joins scope numbers by commas, as in "0,1"; no numbers give an empty string, which shows as
// "lockdown=" in the expected text.
static QString scopesText(const std::vector<unsigned> &ids)
{
    QStringList out;
    for (unsigned id : ids)
        out << QString::number(id);
    return out.join(',');
}

void TestExecGuardRules::kernelTables_data()
{
    // Each guarded file as SIZE=RULE;RULE (a size with a star: the file has
    // digests, so copies of it are looked for); the lockdown's rules; the
    // bound on scopes a file holds. The tables as text: each scope, each
    // file's scopes, each size's first file and scopes, the lockdown's, and
    // the lines left out.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("lockdown");
    QTest::addColumn<int>("each");
    QTest::addColumn<QString>("tables");
    // Read the result as follows: scope 0 enforces for everyone, with empty user and group lists
    // after the last two colons; file 0 holds scope 0; size 10 has file 0 as its first file and
    // holds scope 0.
    QTest::newRow("the panel's block")
        << QStringList { "10*=enforce:everyone" } << QStringList {} << 16
        << "scopes=E:everyone:: files=0:0 sizes=10:0/0 lockdown= rules= left=0";
    // Ids are sorted and repeats removed before scopes are compared, so 1001,1000 and
    // 1000,1001,1000 are one scope. Neither size has a star, so sizes stays empty.
    QTest::newRow("one scope for two files and for repeated, unsorted names")
        << QStringList { "10=enforce:only:1001,1000:", "20=enforce:only:1000,1001,1000:" }
        << QStringList {} << 16
        << "scopes=E:only:1000,1001: files=0:0;1:0 sizes= lockdown= rules= left=0";
    QTest::newRow("audit and enforce of the same users are two scopes")
        << QStringList { "10=audit:only:1000:;enforce:only:1000:" } << QStringList {} << 16
        << "scopes=A:only:1000:,E:only:1000: files=0:0,1 sizes= lockdown= rules= left=0";
    // Size 10 gets scopes 0 and 1 from the two starred files. The third file has the same size but
    // no digests, so its scope 2 is not added there.
    QTest::newRow("a size holds the scopes of all its files")
        << QStringList { "10*=enforce:except::27", "10*=audit:only:1000:", "10=enforce:everyone" }
        << QStringList {} << 16
        << "scopes=E:except::27,A:only:1000:,E:everyone:: files=0:0;1:1;2:2 sizes=10:0/0,1 "
           "lockdown= rules= left=0";
    // File 0 has three scopes where two are allowed, so it is missing from files and counts as
    // left out. Its scopes were numbered all the same, which is why file 1 holds scope 3.
    QTest::newRow("a file with more scopes than held is fanotify's, and so is its size")
        << QStringList { "10*=enforce:only:1:;enforce:only:2:;enforce:only:3:",
               "20*=enforce:everyone" }
        << QStringList {} << 2
        << "scopes=E:only:1:,E:only:2:,E:only:3:,E:everyone:: files=1:3 sizes=20:1/3 lockdown= "
           "rules= left=1";
    // Each file fits the bound by itself, with two scopes and one, so both stay in files. Together
    // the size would need three, so only the size is left out.
    QTest::newRow("files of a size whose scopes together are too many")
        << QStringList { "10*=enforce:only:1:;enforce:only:2:", "10*=enforce:only:3:" }
        << QStringList {} << 2
        << "scopes=E:only:1:,E:only:2:,E:only:3: files=0:0,1;1:2 sizes= lockdown= rules= left=1";
    // The numbers show the order of the work: the lockdown's scopes come before those of the
    // files. Otherwise the audit scope of the second file would be 1 and not 2.
    QTest::newRow("lockdown shares a scope with an entry's enforce rule, not an audit one")
        << QStringList { "10=enforce:only::100", "20=audit:only::100" }
        << QStringList { "enforce:only::100", "enforce:except:0:" } << 16
        << "scopes=E:only::100,E:except:0:,A:only::100 files=0:0;1:2 sizes= lockdown=0,1 rules=0,1 "
           "left=0";
    // The rules column holds, for each scope of the lockdown, the index of the first rule that has
    // it: 0 and 2, as rule 1 only repeats rule 0.
    QTest::newRow("two lockdown files of one scope: the first names it")
        << QStringList {} << QStringList { "enforce:only:1:", "enforce:only:1:", "enforce:only:2:" }
        << 16 << "scopes=E:only:1:,E:only:2: files= sizes= lockdown=0,1 rules=0,2 left=0";
    // Unlike a file over the bound, the lockdown keeps the scopes that fit. The third gets no
    // number and is counted as left out.
    QTest::newRow("more lockdown scopes than held")
        << QStringList {} << QStringList { "enforce:only:1:", "enforce:only:2:", "enforce:only:3:" }
        << 2 << "scopes=E:only:1:,E:only:2: files= sizes= lockdown=0,1 rules=0,1 left=1";
}

void TestExecGuardRules::kernelTables()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, lockdown);
    QFETCH(int, each);
    QFETCH(QString, tables);
    Policy policy;
    for (const QString &file : files) {
        const QString size = file.section('=', 0, 0);
        GuardedFile f;
        f.path = "/usr/bin/p" + std::to_string(policy.files.size());
        f.key.size = size.leftRef(size.indexOf('*') < 0 ? size.size() : size.indexOf('*')).toLong();
        for (const QString &rule : file.section('=', 1).split(';')) {
            GuardRule r = ruleOf(rule);
            r.entry = "e" + std::to_string(policy.rules.size()) + ".desktop";
            // The index is taken before the rule is appended, so it is the place the rule is about
            // to get. Swapping the two lines would make each file point one rule too far. The same
            // holds for policy.files.size() below.
            f.rules.push_back(policy.rules.size());
            policy.rules.push_back(r);
        }
        if (size.endsWith('*')) {
            f.digests.resize(1);
            policy.bySize[f.key.size].push_back(policy.files.size());
        }
        policy.files.push_back(f);
    }
    for (const QString &rule : lockdown)
        policy.lockdown.push_back(ruleOf(rule));

    // The last bound is the same for each row; the rows vary only how many scopes one holder may
    // have.
    const KernelTables t = ::kernelTables(policy, static_cast<size_t>(each), 1024);
    QStringList scopes, held, sizes;
    for (const KernelScope &k : t.scopes) {
        QStringList uids, gids;
        for (uid_t u : k.uids)
            uids << QString::number(u);
        for (gid_t g : k.gids)
            gids << QString::number(g);
        scopes << QString("%1:%2:%3:%4")
                      .arg(k.audit ? "A" : "E", scopeWord(k.scope), uids.join(','), gids.join(','));
    }
    for (const auto &[index, ids] : t.files)
        held << QString("%1:%2").arg(index).arg(scopesText(ids));
    for (const auto &[size, first] : t.sizes)
        sizes << QString("%1:%2/%3").arg(size).arg(first.first).arg(scopesText(first.second));
    QStringList rules;
    for (size_t i : t.lockdownRules)
        rules << QString::number(i);
    // The first arg() call fills %1 to %5 in one pass. That form takes strings only, so the number
    // for %6 needs a call of its own.
    QCOMPARE(QString("scopes=%1 files=%2 sizes=%3 lockdown=%4 rules=%5 left=%6")
                 .arg(scopes.join(','), held.join(';'), sizes.join(' '), scopesText(t.lockdown),
                     rules.join(','))
                 .arg(t.leftOut.size()),
        tables);
}

// A file may run if root owns it, neither its group nor others may write to it, and it is not on
// FUSE. The set-uid bit does not matter, and the sticky bit does not make up for write permission.
void TestExecGuardRules::lockdownMayRun_data()
{
    QTest::addColumn<uint>("uid");
    QTest::addColumn<uint>("mode");
    QTest::addColumn<long>("fsType");
    QTest::addColumn<bool>("runs");
    const long ext4 = 0xef53;
    QTest::newRow("root's, 0755") << 0U << 0755U << ext4 << true;
    QTest::newRow("root's, 0500") << 0U << 0500U << ext4 << true;
    QTest::newRow("root's, set-uid 04755") << 0U << 04755U << ext4 << true;
    QTest::newRow("a user's, 0755") << 1000U << 0755U << ext4 << false;
    QTest::newRow("root's, its group may write") << 0U << 0775U << ext4 << false;
    QTest::newRow("root's, others may write") << 0U << 0757U << ext4 << false;
    QTest::newRow("root's, 0777 sticky") << 0U << 01777U << ext4 << false;
    // Owner and mode are those of the first row, so the file system type alone turns the answer.
    QTest::newRow("root's, on FUSE") << 0U << 0755U << fuseMagic << false;
}

void TestExecGuardRules::lockdownMayRun()
{
    QFETCH(uint, uid);
    QFETCH(uint, mode);
    QFETCH(long, fsType);
    QFETCH(bool, runs);
    // The empty braces set the remaining fields to zero, so the answer cannot depend on leftover
    // memory.
    struct stat st { };
    st.st_uid = uid;
    st.st_mode = S_IFREG | mode;
    QCOMPARE(::lockdownMayRun(st, fsType), runs);
}

// Runs the tests under a QCoreApplication, so no display is needed. The .moc include after it is
// required because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestExecGuardRules)
#include "tst_exec_guard_rules.moc"
