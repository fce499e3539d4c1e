/*
 * Writes denials to syslog and the journal and passes refusals on to the agents of the user
 * concerned. Callers only put a denial in a bounded queue; one thread takes the queue in batches,
 * thins out repeats, limits the rate of lines and does all the writing. That thread alone touches
 * the agent list, the repeat table and the line budget once it runs, so the mutex covers just the
 * queue, the dropped count and the stop flag. Agents connect over a local socket and are known by
 * the uid the kernel reports for them.
 */
#include "denial_report.h"

#include "guard_policy.h"
#include "process_info.h"

#include <cstdio>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

// Makes text fit for one log line: a newline becomes \x0a, so a file name cannot start a line of
// its own. The backslash is escaped too, as \x5c, so a name that holds the characters \x0a stays
// distinct from a real newline. Bytes from 0x80 up pass unchanged, which keeps UTF-8 readable.
std::string safeForLog(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte would be negative and count as a control character
        // without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || byte == '\\') {
            // Four characters, such as \x1b, and the terminating null.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

// The flags are tested in this order, so a mount wins over the others, and a denial with none set
// is an execution.
const char *accessWord(const Denial &denial)
{
    return denial.mount  ? "mount"
        : denial.open    ? "open"
        : denial.mapping ? "executable mapping"
                         : "execution";
}

}

DenialReport::DenialReport()
    : refilled(std::chrono::steady_clock::now())
{
    ::openlog("exec-guard", LOG_PID | LOG_NDELAY, LOG_AUTHPRIV);
    openSocket();
    // Started last, since the thread uses listenFd without a lock.
    thread = std::thread([this] { run(); });
}

DenialReport::~DenialReport()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    ready.notify_all();
    // The thread uses the agents and the listening socket without a lock, so they are closed only
    // after it has ended.
    thread.join();
    for (const Agent &a : agents)
        ::close(a.fd);
    if (listenFd >= 0)
        ::close(listenFd);
}

// Never waits for the log: when the queue is full the denial is counted and discarded, and run()
// logs the count with its next batch.
void DenialReport::post(Denial denial)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (queue.size() >= maxQueued) {
            ++dropped;
            return;
        }
        queue.push_back(std::move(denial));
    }
    ready.notify_one();
}

// Removes a socket left at the path first, since bind fails on an existing name. On any failure
// listenFd ends up as -1; run() then accepts no agents, but logging goes on.
void DenialReport::openSocket()
{
    ::mkdir("/run/vek-tessavor", 0755);
    ::mkdir(guardRunFolder, 0755);
    ::unlink(socketPath);
    // SOCK_SEQPACKET keeps message boundaries, so an agent receives each refusal as one whole
    // message. Non-blocking mode lets the accept loop end when nobody is waiting.
    listenFd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd < 0)
        return;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath);
    // Every user's agent connects, which takes write permission on the
    // socket; only root can put a socket in the folder.
    const mode_t old = ::umask(0);
    const bool bound
        = ::bind(listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::umask(old);
    if (!bound || ::chmod(socketPath, 0666) != 0 || ::listen(listenFd, 64) != 0) {
        ::close(listenFd);
        listenFd = -1;
    }
}

// Takes in connections until accept fails, normally because none is left. One over the limit is
// accepted and closed, so it does not stay in the backlog.
void DenialReport::acceptAgents()
{
    for (;;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        // The kernel fills in these credentials, so an agent cannot claim another user's uid and
        // get that user's refusals.
        ucred peer {};
        socklen_t len = sizeof peer;
        if (agents.size() >= maxAgents
            || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0) {
            ::close(fd);
            continue;
        }
        agents.push_back({ fd, peer.uid });
    }
}

void DenialReport::dropClosedAgents()
{
    std::vector<pollfd> fds;
    // No events are requested because poll reports hang-ups and errors regardless. The entries
    // follow the order of agents, so index i means the same agent in both.
    for (const Agent &a : agents)
        fds.push_back({ a.fd, 0, 0 });
    if (fds.empty() || ::poll(fds.data(), fds.size(), 0) <= 0)
        return;
    std::vector<Agent> open;
    for (size_t i = 0; i < agents.size(); ++i) {
        if (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL))
            ::close(agents[i].fd);
        else
            open.push_back(agents[i]);
    }
    agents.swap(open);
}

void DenialReport::run()
{
    for (;;) {
        std::deque<Denial> batch;
        unsigned long lost = 0;
        {
            std::unique_lock<std::mutex> lock(mutex);
            // The timeout ends the wait even with no denial queued, so new agents are accepted and
            // closed ones dropped within about 200 ms when idle.
            ready.wait_for(lock, std::chrono::milliseconds(200),
                [this] { return stopping || !queue.empty(); });
            if (stopping)
                return;
            // Swapping empties the queue in one step, so post() is not blocked while the batch is
            // written.
            batch.swap(queue);
            lost = dropped;
            dropped = 0;
        }
        dropClosedAgents();
        if (listenFd >= 0)
            acceptAgents();
        if (lost)
            ::syslog(LOG_NOTICE, "%lu refusals not logged: too many at once", lost);
        for (const Denial &d : batch)
            handle(d);
    }
}

void DenialReport::handle(const Denial &denial)
{
    const auto now = std::chrono::steady_clock::now();
    // Audit hits get their own key, so a would-have-been refusal does not silence a real one for
    // the same user and file.
    Repeat &repeat = repeats[{ denial.uid, (denial.audit ? "audit " : "") + denial.guarded }];
    if (denial.audit) {
        // One audited execution can raise several hits; those from the same pid in quick
        // succession count once. The time is renewed on each hit, so a steady run of them stays a
        // single one.
        const bool again = repeat.lastPid == denial.pid && now - repeat.lastHit < sameExecution;
        repeat.lastPid = denial.pid;
        repeat.lastHit = now;
        if (again)
            return;
    }
    // A zero time means nothing was logged for this key yet, so the first denial is not taken for
    // a repeat.
    if (repeat.last.time_since_epoch().count() != 0 && now - repeat.last < repeatInterval) {
        ++repeat.leftOut;
        return;
    }
    // The budget refills with time up to lineBurst, and a line costs one token. With 0.4 left and
    // 0.3 refilled, 0.7 is not enough, so the denial only adds to overLimit. The repeat entry's
    // time stays unset in that case, so the next denial of the same kind may still be logged.
    const double elapsed = std::chrono::duration<double>(now - refilled).count();
    refilled = now;
    tokens = std::min(lineBurst, tokens + elapsed * linesPerSecond);
    if (tokens < 1) {
        ++overLimit;
        return;
    }
    tokens -= 1;
    if (repeats.size() > 4096) {
        for (auto it = repeats.begin(); it != repeats.end();)
            it = now - it->second.last > repeatInterval ? repeats.erase(it) : std::next(it);
    }
    // Taken before the reset, because both the syslog line and the journal entry report it.
    const unsigned long leftOut = repeat.leftOut;
    repeat.last = now;
    repeat.leftOut = 0;

    const passwd *pw = ::getpwuid(denial.uid);
    const std::string user = pw ? safeForLog(pw->pw_name) : std::string("unknown");
    // The lockdown case comes first because it has no guarded file to name. A program that differs
    // from the guarded path is described as a copy of it.
    std::string program = safeForLog(denial.program);
    if (denial.lockdown)
        program += " (lockdown: "
            + std::string(
                denial.mount ? "no mount in a user namespace" : "not a file only root can change")
            + ")";
    else if (denial.unhashed)
        program += " (of the size of " + safeForLog(denial.guarded) + ", not hashed)";
    else if (denial.program != denial.guarded)
        program += " (a copy of " + safeForLog(denial.guarded) + ")";
    // Two counts with separate meanings: leftOut is for this user and file, overLimit for whatever
    // the rate limit held back. With leftOut 3, a refusal's line ends in ", 3 more refused since
    // the last line".
    std::string tail;
    if (leftOut)
        tail += ", " + std::to_string(leftOut)
            + (denial.audit ? " more would have been blocked" : " more refused")
            + " since the last line";
    if (overLimit) {
        tail += ", " + std::to_string(overLimit) + " other refusals not logged";
        overLimit = 0;
    }
    const char *kind = denial.audit ? "audit: would have blocked" : "blocked";
    const std::string rule = denial.source == "panel"
        ? std::string("panel")
        : safeForLog(denial.source) + ':' + std::to_string(denial.line);
    ::syslog(LOG_NOTICE,
        "%s %s: user %s (uid %u), pid %d, program %s, parent %s, entry %s, rule %s%s", kind,
        accessWord(denial), user.c_str(), static_cast<unsigned>(denial.uid),
        static_cast<int>(denial.pid), program.c_str(), safeForLog(denial.parentCommand).c_str(),
        safeForLog(denial.entry).c_str(), rule.c_str(), tail.c_str());
    journal(denial, pw ? pw->pw_name : "unknown", leftOut);
    if (!denial.audit && !denial.lockdown)
        tellAgents(denial);
}

// The fields carry the raw values, so a search by exact path works; only MESSAGE is escaped.
void DenialReport::journal(const Denial &denial, const std::string &user, unsigned long leftOut)
{
    // The journal keeps each field as it is; MESSAGE is the syslog line's
    // kind of text, escaped alike.
    const std::string message = std::string(denial.audit ? "would have blocked " : "blocked ")
        + accessWord(denial) + " of " + safeForLog(denial.program) + " for user " + safeForLog(user)
        + (denial.lockdown ? std::string(", lockdown") : ", entry " + safeForLog(denial.entry));
    // The facility constant is stored shifted left by three bits, so shifting back gives the plain
    // number 10. The closing null pointer ends the argument list and must stay last.
    sd_journal_send("MESSAGE=%s", message.c_str(), "MESSAGE_ID=%s",
        denial.audit ? auditMessageId : refusalMessageId, "PRIORITY=%d", LOG_NOTICE,
        "SYSLOG_FACILITY=%d", LOG_AUTHPRIV >> 3, "SYSLOG_IDENTIFIER=exec-guard",
        "TESSAVOR_ENTRY=%s", denial.entry.c_str(), "TESSAVOR_PROGRAM=%s", denial.program.c_str(),
        "TESSAVOR_GUARDED=%s", denial.guarded.c_str(), "TESSAVOR_USER=%s", user.c_str(),
        "TESSAVOR_UID=%u", static_cast<unsigned>(denial.uid), "TESSAVOR_PID=%d",
        static_cast<int>(denial.pid), "TESSAVOR_ACCESS=%s", accessWord(denial), "TESSAVOR_MODE=%s",
        denial.mode.c_str(), "TESSAVOR_POLICY_FILE=%s", denial.source.c_str(),
        "TESSAVOR_POLICY_LINE=%d", denial.line, "TESSAVOR_REPEATS_LEFT_OUT=%lu", leftOut, nullptr);
}

// Sends the entry's path and the program, each ended by a newline, to every agent with the
// denial's uid; one user may have several.
void DenialReport::tellAgents(const Denial &denial)
{
    const std::string message = std::string(PolicyBuilder::entryFolder) + '/' + denial.entry + '\n'
        + denial.program + '\n';
    for (auto it = agents.begin(); it != agents.end();) {
        if (it->uid != denial.uid) {
            ++it;
            continue;
        }
        // Neither a slow nor a vanished agent may stop the log thread: the send does not block,
        // and a closed peer gives an error instead of SIGPIPE.
        const ssize_t n
            = ::send(it->fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        // A full buffer costs the agent this one message but not its connection; any other error
        // removes it.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            ::close(it->fd);
            it = agents.erase(it);
        } else {
            ++it;
        }
    }
}
