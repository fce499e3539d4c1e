/*
 * Runs unitEnding() against a small fake of systemd's bus interface and checks both the ending it
 * reports and the text it hands back. A Systemd value holds the answers; Peer serves it through
 * sd-bus vtables on one end of a socket pair, from a thread of its own, while the test asks
 * through the client on the other end. That value must be filled in before Peer is built and must
 * outlive it, since the handlers read it through a bare pointer without a lock. The mapping from a
 * job type to an ending is checked apart, without a bus.
 */
#include "unit_ending.h"

#include <QTest>

#include <atomic>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

// Lets a UnitEnding travel in a QVariant, which addColumn and QFETCH rely on.
Q_DECLARE_METATYPE(UnitEnding)

namespace {

// Unit names are escaped in bus object paths: _2d stands for a hyphen and _2e for a dot, so this
// path belongs to vek-exec-guard.service.
constexpr const char *unitPath = "/org/freedesktop/systemd1/unit/vek_2dexec_2dguard_2eservice";
constexpr const char *jobPath = "/org/freedesktop/systemd1/job/42";

// What the stand-in for systemd answers: the unit of one process, its job
// (id 0: none), and whether the job object is still there.
struct Systemd {
    pid_t pid = 0;
    uint32_t jobId = 0;
    std::string jobType;
    bool jobThere = true;
};

int getUnitByPid(sd_bus_message *m, void *data, sd_bus_error *error)
{
    const auto *s = static_cast<const Systemd *>(data);
    uint32_t pid = 0;
    if (const int r = sd_bus_message_read(m, "u", &pid); r < 0)
        return r;
    // The negative value from sd_bus_error_set makes sd-bus send an error reply instead of a
    // result, with "no unit" as its message.
    if (static_cast<pid_t>(pid) != s->pid)
        return sd_bus_error_set(error, "org.freedesktop.systemd1.NoUnitForPID", "no unit");
    return sd_bus_reply_method_return(m, "o", unitPath);
}

int unitJob(sd_bus *, const char *, const char *, const char *, sd_bus_message *reply, void *data,
    sd_bus_error *)
{
    const auto *s = static_cast<const Systemd *>(data);
    // An object path may not be empty, so a unit without a job answers (0, "/"), while id 42
    // answers with jobPath.
    return sd_bus_message_append(reply, "(uo)", s->jobId, s->jobId ? jobPath : "/");
}

int jobType(sd_bus *, const char *, const char *, const char *, sd_bus_message *reply, void *data,
    sd_bus_error *)
{
    return sd_bus_message_append(reply, "s", static_cast<const Systemd *>(data)->jobType.c_str());
}

const sd_bus_vtable managerTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetUnitByPID", "u", "o", getUnitByPid, 0),
    SD_BUS_VTABLE_END,
};
const sd_bus_vtable unitTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Job", "(uo)", unitJob, 0, 0),
    SD_BUS_VTABLE_END,
};
const sd_bus_vtable jobTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("JobType", "s", jobType, 0, 0),
    SD_BUS_VTABLE_END,
};

// A peer-to-peer connection: the stand-in answers on its own thread.
class Peer {
public:
    // A failing QVERIFY only returns from this constructor and leaves a partly set up Peer, so
    // callers must look at QTest::currentTestFailed() before using it.
    explicit Peer(Systemd &s)
    {
        int fds[2];
        QVERIFY(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
        sd_id128_t id;
        QVERIFY(sd_id128_randomize(&id) >= 0);
        QVERIFY(sd_bus_new(&server) >= 0);
        QVERIFY(sd_bus_set_fd(server, fds[0], fds[0]) >= 0);
        QVERIFY(sd_bus_set_server(server, 1, id) >= 0);
        QVERIFY(sd_bus_add_object_vtable(server, nullptr, "/org/freedesktop/systemd1",
                    "org.freedesktop.systemd1.Manager", managerTable, &s)
            >= 0);
        QVERIFY(sd_bus_add_object_vtable(
                    server, nullptr, unitPath, "org.freedesktop.systemd1.Unit", unitTable, &s)
            >= 0);
        if (s.jobThere)
            QVERIFY(sd_bus_add_object_vtable(
                        server, nullptr, jobPath, "org.freedesktop.systemd1.Job", jobTable, &s)
                >= 0);
        QVERIFY(sd_bus_start(server) >= 0);
        QVERIFY(sd_bus_new(&client) >= 0);
        QVERIFY(sd_bus_set_fd(client, fds[1], fds[1]) >= 0);
        QVERIFY(sd_bus_start(client) >= 0);
        QVERIFY(sd_bus_set_method_call_timeout(client, 5 * 1000 * 1000) >= 0);
        // Started last, because an sd_bus object must not be used from two threads at once: from
        // here until the join, the server belongs to this thread.
        thread = std::thread([this] {
            while (!done) {
                const int r = sd_bus_process(server, nullptr);
                if (r < 0)
                    break;
                // Zero means nothing was left to handle. The wait is capped at 50 ms (the argument
                // is in microseconds), so a change of done is noticed soon even on a quiet socket.
                if (r == 0)
                    sd_bus_wait(server, 50 * 1000);
            }
        });
    }
    ~Peer()
    {
        done = true;
        // Not joinable after hangUp() or when the constructor returned early; a bus may be null
        // then, which the release call accepts.
        if (thread.joinable())
            thread.join();
        sd_bus_flush_close_unref(client);
        sd_bus_flush_close_unref(server);
    }
    // The stand-in gone: questions get no answer.
    void hangUp()
    {
        done = true;
        thread.join();
        server = sd_bus_flush_close_unref(server);
    }

    sd_bus *client = nullptr;

private:
    sd_bus *server = nullptr;
    std::atomic<bool> done { false };
    std::thread thread;
};

}

class TestUnitEnding : public QObject {
    Q_OBJECT

private slots:
    void endingOfJob_data();
    void endingOfJob();
    void asked_data();
    void asked();
    void noAnswer();
};

void TestUnitEnding::endingOfJob_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<UnitEnding>("ending");
    QTest::newRow("no job") << "" << UnitEnding::Stop;
    QTest::newRow("stop") << "stop" << UnitEnding::Stop;
    QTest::newRow("restart") << "restart" << UnitEnding::StartFollows;
    QTest::newRow("try-restart") << "try-restart" << UnitEnding::StartFollows;
    QTest::newRow("start") << "start" << UnitEnding::StartFollows;
    QTest::newRow("reload-or-start") << "reload-or-start" << UnitEnding::StartFollows;
    // An unknown type counts as StartFollows; of the types here, just the empty one and "stop"
    // give Stop.
    QTest::newRow("a type systemd may add") << "stop-and-think" << UnitEnding::StartFollows;
}

void TestUnitEnding::endingOfJob()
{
    QFETCH(QString, type);
    QFETCH(UnitEnding, ending);
    QCOMPARE(::endingOfJob(type.toStdString()), ending);
}

void TestUnitEnding::asked_data()
{
    QTest::addColumn<bool>("ownUnit");
    QTest::addColumn<uint>("jobId");
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("jobThere");
    QTest::addColumn<UnitEnding>("ending");
    QTest::addColumn<QString>("said");
    QTest::newRow("stop job") << true << 42U << "stop" << true << UnitEnding::Stop << "stop";
    QTest::newRow("restart job") << true << 42U << "restart" << true << UnitEnding::StartFollows
                                 << "restart";
    // With id 0 the type "restart" must play no part: the ending is Stop and the text is empty.
    QTest::newRow("no job") << true << 0U << "restart" << true << UnitEnding::Stop << "";
    QTest::newRow("job gone meanwhile")
        << true << 42U << "stop" << false << UnitEnding::Unknown << "the job's JobType: ";
    QTest::newRow("no unit for the process")
        << false << 42U << "stop" << true << UnitEnding::Unknown << "GetUnitByPID: no unit";
}

void TestUnitEnding::asked()
{
    QFETCH(bool, ownUnit);
    QFETCH(uint, jobId);
    QFETCH(QString, type);
    QFETCH(bool, jobThere);
    QFETCH(UnitEnding, ending);
    QFETCH(QString, said);
    Systemd s;
    s.pid = ownUnit ? ::getpid() : ::getpid() + 1;
    s.jobId = jobId;
    s.jobType = type.toStdString();
    s.jobThere = jobThere;
    Peer peer(s);
    if (QTest::currentTestFailed())
        return;
    // Set to something else first: "no job" must say so too.
    std::string got = "x";
    QCOMPARE(unitEnding(peer.client, ::getpid(), got), ending);
    // A failure text may go on with wording from the bus, so just its start is compared; a known
    // ending needs an exact match.
    if (ending == UnitEnding::Unknown)
        QVERIFY2(QString::fromStdString(got).startsWith(said), got.c_str());
    else
        QCOMPARE(QString::fromStdString(got), said);
}

void TestUnitEnding::noAnswer()
{
    Systemd s;
    s.pid = ::getpid();
    s.jobId = 42;
    s.jobType = "stop";
    Peer peer(s);
    if (QTest::currentTestFailed())
        return;
    // Closing the server's end first means the question meets a dead connection rather than
    // running into the 5 second timeout.
    peer.hangUp();
    std::string said;
    QCOMPARE(unitEnding(peer.client, ::getpid(), said), UnitEnding::Unknown);
    QVERIFY2(QString::fromStdString(said).startsWith("GetUnitByPID: "), said.c_str());
}

QTEST_GUILESS_MAIN(TestUnitEnding)
#include "tst_unit_ending.moc"
