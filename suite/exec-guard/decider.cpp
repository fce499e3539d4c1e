/*
 * Turns each fanotify permission event into an allow or deny written back to the kernel. The main
 * loop first looks the file up by identity, then for an execution by size, and settles what it can
 * there with the policy and the cache. The rest becomes a job that a worker thread hashes, while
 * later executions of the same file join it. Every step keeps the policy snapshot it began with,
 * so an index into the policy's files stays valid when a new policy is set meanwhile. Separate
 * mutexes guard the jobs, the cache and the current policy.
 */
#include "decider.h"

#include <fcntl.h>
#include <sys/fanotify.h>
#include <unistd.h>

Decider::Decider(int fanotifyFd, std::function<void(Denial)> reportDenial, unsigned workers)
    : fanFd(fanotifyFd)
    , report(std::move(reportDenial))
{
    for (unsigned i = 0; i < workers; ++i)
        threads.emplace_back([this] { work(); });
}

// The flag is set under jobMutex, so a worker that has just tested its wait condition cannot miss
// the wake-up. The threads are joined before the members they use go away.
Decider::~Decider()
{
    {
        std::lock_guard<std::mutex> lock(jobMutex);
        stopping = true;
    }
    jobReady.notify_all();
    for (std::thread &t : threads)
        t.join();
}

void Decider::setPolicy(std::shared_ptr<const Policy> policy)
{
    std::lock_guard<std::mutex> lock(policyMutex);
    current = std::move(policy);
}

// Workers read noCopy without a lock, so it has to be set before the first event is handled.
void Decider::onHashed(std::function<void(const FileKey &, unsigned long, long)> tell)
{
    noCopy = std::move(tell);
}

std::shared_ptr<const Policy> Decider::policy() const
{
    std::lock_guard<std::mutex> lock(policyMutex);
    return current;
}

// The descriptor number is what tells the kernel which event is answered, so the write comes
// before the close. The call takes ownership of fd: the caller must not use it afterwards.
void Decider::answer(int fd, bool allow)
{
    const fanotify_response response { fd, static_cast<__u32>(allow ? FAN_ALLOW : FAN_DENY) };
    (void)!::write(fanFd, &response, sizeof response);
    ::close(fd);
}

void Decider::decide(const Waiter &waiter, const Policy &policy, const GuardedFile &file)
{
    const ScopeVerdict verdict = judge(PolicyBuilder::rulesOf(policy, file), waiter.ids);
    if (verdict.judgement == Judgement::Allow) {
        answer(waiter.fd, true);
        return;
    }
    Denial denial;
    denial.pid = waiter.pid;
    // The real uid names the user unless it is 0: real 1000 with effective 0 gives 1000, and real
    // 0 with effective 1000 gives 1000 too.
    denial.uid = waiter.ids.realUid != 0 ? waiter.ids.realUid : waiter.ids.effectiveUid;
    denial.parentCommand = commandLine(waiter.ids.parent);
    denial.open = waiter.open;
    // The path is looked up through the descriptor, which answer() closes, so this has to happen
    // first.
    denial.program = pathOfDescriptor(waiter.fd);
    denial.guarded = file.path;
    denial.entry = verdict.rule->entry;
    denial.audit = verdict.judgement == Judgement::Audit;
    denial.mode = modeWord(verdict.rule->mode);
    denial.source = verdict.rule->source;
    denial.line = verdict.rule->line;
    // Audit denials are allowed here and still reported. The answer goes out before the report, so
    // the process does not wait for it.
    answer(waiter.fd, denial.audit);
    report(std::move(denial));
}

void Decider::handle(const fanotify_event_metadata &event)
{
    const int fd = event.fd;
    // The kernel sends events without a descriptor, such as a queue overflow, and there is nothing
    // to answer or close for them.
    if (fd < 0)
        return;
    const bool exec = event.mask & FAN_OPEN_EXEC_PERM;
    // An event that asks for no permission takes no response, only the close.
    if (!(event.mask & (FAN_OPEN_PERM | FAN_OPEN_EXEC_PERM))) {
        ::close(fd);
        return;
    }
    struct stat st { };
    const std::shared_ptr<const Policy> p = policy();
    if (!p || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        answer(fd, true);
        return;
    }
    const auto guarded = p->byId.find(fileIdOf(st));
    // Only executions are matched by size. A plain open is matched by file identity alone, so
    // reading a copy is let through without hashing.
    const auto sameSize
        = exec && !p->exempt.count(fileIdOf(st)) ? p->bySize.find(st.st_size) : p->bySize.end();
    if (guarded == p->byId.end() && sameSize == p->bySize.end()) {
        if (exec)
            ignoreFromNowOn(fd, st, p->generation);
        answer(fd, true);
        return;
    }
    const ProcessIds ids = processIds(event.pid);
    // A process gone from /proc is not held: fail open.
    if (!ids.known || ids.root()) {
        answer(fd, true);
        return;
    }
    const Waiter waiter { fd, event.pid, ids, !exec };
    // The guarded file itself needs no hash, even when its size also matches, so it never waits
    // for a worker.
    if (guarded != p->byId.end()) {
        decide(waiter, *p, p->files[guarded->second]);
        return;
    }
    const FileKey key = fileKeyOf(st);
    long file = -1;
    if (cached(key, p->generation, file)) {
        if (noCopy)
            noCopy(key, p->generation, file);
        if (file < 0)
            answer(fd, true);
        else
            decide(waiter, *p, p->files[static_cast<size_t>(file)]);
        return;
    }
    std::unique_lock<std::mutex> lock(jobMutex);
    const auto known = pending.find(key);
    if (held >= maxHeld) {
        lock.unlock();
        answer(fd, true);
        return;
    }
    // A job is shared only under the same policy object, because its result is an index into that
    // policy's files. Under a newer policy a second job takes the key's place in pending, while
    // the first still finishes for its own waiters.
    if (known != pending.end() && known->second->policy == p) {
        known->second->waiters.push_back(waiter);
        ++held;
        return;
    }
    if (pending.size() >= maxPendingFiles) {
        lock.unlock();
        answer(fd, true);
        return;
    }
    auto job = std::make_shared<Job>();
    job->key = key;
    job->policy = p;
    job->waiters.push_back(waiter);
    // Taken under the lock with one fixed delay, so deadlines in the queue never decrease from
    // front to back. sweep() relies on that order.
    job->deadline = file_digest::Clock::now() + hashDeadline;
    pending[key] = job;
    queue.push_back(job);
    ++held;
    lock.unlock();
    jobReady.notify_one();
}

void Decider::ignoreFromNowOn(int fd, const struct stat &st, unsigned long generation)
{
    // Only files no user but root can change: a user's own files would let
    // anyone pin marks, and so kernel memory, without end.
    if (st.st_uid != 0 || (st.st_mode & 022) || ignored >= maxIgnoredFiles)
        return;
    // The link leads to the opened file itself, so the mark lands on it even if its path has been
    // renamed or replaced since.
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    if (::fanotify_mark(
            fanFd, FAN_MARK_ADD | FAN_MARK_IGNORED_MASK, FAN_OPEN_EXEC_PERM, AT_FDCWD, link.c_str())
        != 0)
        return;
    ++ignored;
    // The guarded files changed meanwhile: the follower may have dropped the
    // old ignore marks before this one came.
    const std::shared_ptr<const Policy> now = policy();
    if (!now || now->generation != generation)
        ::fanotify_mark(fanFd, FAN_MARK_REMOVE | FAN_MARK_IGNORED_MASK, FAN_OPEN_EXEC_PERM,
            AT_FDCWD, link.c_str());
}

void Decider::forgetIgnored()
{
    ignored = 0;
}

void Decider::sweep()
{
    // Waiters are gathered under the lock and answered after it, so the workers are not held up by
    // the writes. Jobs a worker has already taken are off the queue and are left to that worker,
    // whose compare gets the same deadline.
    std::vector<Waiter> late;
    {
        std::lock_guard<std::mutex> lock(jobMutex);
        const auto now = file_digest::Clock::now();
        while (!queue.empty() && queue.front()->deadline < now) {
            const std::shared_ptr<Job> job = queue.front();
            queue.pop_front();
            if (pending[job->key] == job)
                pending.erase(job->key);
            late.insert(late.end(), job->waiters.begin(), job->waiters.end());
        }
        held -= late.size();
    }
    for (const Waiter &w : late)
        answer(w.fd, true);
}

void Decider::work()
{
    for (;;) {
        std::shared_ptr<Job> job;
        int readFd = -1;
        {
            std::unique_lock<std::mutex> lock(jobMutex);
            jobReady.wait(lock, [this] { return stopping || !queue.empty(); });
            if (stopping)
                return;
            job = queue.front();
            queue.pop_front();
            job->started = true;
            // The first waiter's descriptor reads the file; the kernel opened
            // it for the guard, so reading it raises no event of its own.
            readFd = job->waiters.front().fd;
        }
        // The job holds the policy by shared pointer, so this reference outlives a setPolicy()
        // during the hash.
        const Policy &p = *job->policy;
        // The two vectors run in parallel: if the size belongs to files 4 and 9 and compare sets
        // which to 1, the copy is of file 9.
        std::vector<const std::vector<file_digest::Digest> *> candidates;
        std::vector<size_t> indexes;
        const auto same = p.bySize.find(job->key.size);
        if (same != p.bySize.end()) {
            for (size_t i : same->second) {
                candidates.push_back(&p.files[i].digests);
                indexes.push_back(i);
            }
        }
        size_t which = 0;
        const file_digest::Match match = candidates.empty()
            ? file_digest::Match::Different
            : file_digest::compare(readFd, job->key.size, candidates, job->deadline, which);
        // Waiters could still join while the file was read. Taking them and removing the job from
        // pending under one lock means none can be added to a job that nobody will answer. Their
        // descriptors, readFd among them, stay open until the answers below.
        std::vector<Waiter> waiters;
        {
            std::lock_guard<std::mutex> lock(jobMutex);
            waiters.swap(job->waiters);
            held -= waiters.size();
            const auto it = pending.find(job->key);
            if (it != pending.end() && it->second == job)
                pending.erase(it);
        }
        // A timeout gives -1 like a difference does, so the waiters go on, but it is not cached
        // and the next execution hashes again.
        const long file
            = match == file_digest::Match::Copy ? static_cast<long>(indexes[which]) : -1;
        if (match != file_digest::Match::TimedOut)
            remember(job->key, p.generation, file);
        // Before the answer: the loader maps the file right after.
        if (match != file_digest::Match::TimedOut && noCopy)
            noCopy(job->key, p.generation, file);
        for (const Waiter &w : waiters) {
            if (file < 0)
                answer(w.fd, true);
            else
                decide(w, p, p.files[static_cast<size_t>(file)]);
        }
    }
}

// An entry from another generation counts as a miss, since its index belongs to another policy's
// files.
bool Decider::cached(const FileKey &key, unsigned long generation, long &file)
{
    std::lock_guard<std::mutex> lock(cacheMutex);
    const auto it = cache.find(key);
    if (it == cache.end() || it->second.generation != generation)
        return false;
    file = it->second.file;
    return true;
}

void Decider::remember(const FileKey &key, unsigned long generation, long file)
{
    std::lock_guard<std::mutex> lock(cacheMutex);
    // A full cache is emptied as a whole; the cost is only that files are hashed again.
    if (cache.size() >= maxCachedFiles)
        cache.clear();
    cache[key] = { generation, file };
}
