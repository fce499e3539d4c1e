#pragma once

#include "denial.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Tells of refusals and audit hits off the decision path: one authpriv line
// in the system log and one structured journal entry, and for a refusal a message to the session
// agents of the user, over a socket in the guard's run folder that only root can put there.
class DenialReport {
public:
    static constexpr const char *socketPath = "/run/vek-tessavor/guard/denials";
    // The same user refused the same guarded file: one line in this time,
    // then a count of the ones left out.
    static constexpr auto repeatInterval = std::chrono::seconds(10);
    // Lines a second over all users, and the burst allowed above it.
    static constexpr double linesPerSecond = 20;
    static constexpr double lineBurst = 50;
    static constexpr size_t maxQueued = 1024;
    static constexpr size_t maxAgents = 256;
    // The journal's MESSAGE_ID of a refusal, and of an audit hit.
    static constexpr const char *refusalMessageId = "e16c113070494519bd91fff671c076d5";
    static constexpr const char *auditMessageId = "4edaccaa6d164cb4b0c66021e3a31cd3";

    DenialReport();
    ~DenialReport();
    DenialReport(const DenialReport &) = delete;
    DenialReport &operator=(const DenialReport &) = delete;

    // From any thread; never blocks on the log or an agent.
    void post(Denial denial);

private:
    struct Agent {
        int fd;
        uid_t uid;
    };
    struct Repeat {
        std::chrono::steady_clock::time_point last;
        unsigned long leftOut = 0;
        // An audited execution goes on past every hook and both engines,
        // each of which tells of it: the same process within this time is
        // the same execution.
        pid_t lastPid = 0;
        std::chrono::steady_clock::time_point lastHit;
    };
    static constexpr auto sameExecution = std::chrono::seconds(2);

    void run();
    void openSocket();
    void acceptAgents();
    void dropClosedAgents();
    void handle(const Denial &denial);
    void tellAgents(const Denial &denial);
    void journal(const Denial &denial, const std::string &user, unsigned long leftOut);

    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Denial> queue;
    unsigned long dropped = 0;
    bool stopping = false;

    int listenFd = -1;
    std::vector<Agent> agents;
    std::map<std::pair<uid_t, std::string>, Repeat> repeats;
    double tokens = lineBurst;
    std::chrono::steady_clock::time_point refilled;
    unsigned long overLimit = 0;
    std::thread thread;
};

// Control characters, DEL and the backslash as \xHH, as warning_dialog
// writes its lines, so a file name cannot forge a line or pass for an escape.
std::string safeForLog(const std::string &text);
