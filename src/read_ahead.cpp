#include "read_ahead.h"

#include <algorithm>

namespace {
// Reading entries spends much of its time in the kernel's path lookups and
// page-cache copies, which scale: at 3,800 entries eight workers took the
// two passes from about 200 to about 140 ms for the same CPU; twelve were
// slower again.
constexpr int maxWorkers = 8;
constexpr int shortList = 64;
}

int ReadAhead::workersFor(int count)
{
    if (count < shortList)
        return 0;
    const int cores = int(std::thread::hardware_concurrency());
    return std::clamp(cores - 1, 0, maxWorkers);
}

ReadAhead::ReadAhead(int count, std::function<void(int)> job)
    : count(count)
    , job(std::move(job))
    , done(new std::atomic<bool>[size_t(std::max(count, 0))])
{
    for (int i = 0; i < count; ++i)
        done[size_t(i)].store(false, std::memory_order_relaxed);
    const int workerCount = workersFor(count);
    workers.reserve(size_t(workerCount));
    for (int i = 0; i < workerCount; ++i)
        workers.emplace_back([this] { work(); });
}

ReadAhead::~ReadAhead()
{
    stopping = true;
    {
        // A worker between its look at stopping and its sleep holds the lock.
        const std::lock_guard<std::mutex> lock(mutex);
        windowMoved.notify_all();
    }
    for (std::thread &worker : workers)
        worker.join();
}

void ReadAhead::finish(int index)
{
    // Sequentially consistent, as is the loop's store of awaited before its
    // look at done: one of the two sees the other.
    done[size_t(index)] = true;
    if (awaited == index) {
        const std::lock_guard<std::mutex> lock(mutex);
        jobDone.notify_one();
    }
}

void ReadAhead::work()
{
    for (;;) {
        if (stopping)
            return;
        int index = next;
        if (index >= count)
            return;
        if (index < wanted + window) {
            if (next.compare_exchange_weak(index, index + 1)) {
                job(index);
                finish(index);
            }
            continue;
        }
        std::unique_lock<std::mutex> lock(mutex);
        ++sleepers;
        windowMoved.wait(
            lock, [this] { return stopping || next >= count || next <= wanted + window / 2; });
        --sleepers;
    }
}

void ReadAhead::waitFor(int index)
{
    if (index > wanted) {
        wanted = index;
        // Sequentially consistent against a worker's count of itself among
        // the sleepers before its look at wanted.
        if (sleepers > 0 && next <= index + window / 2) {
            const std::lock_guard<std::mutex> lock(mutex);
            windowMoved.notify_all();
        }
    }
    while (!done[size_t(index)]) {
        // Nobody has started it, or a worker runs it and others are still
        // to start: run one here rather than sleep, which would cost the
        // loop and the worker that wakes it a system call each.
        int claimed = next;
        if (claimed < std::min(count, index + window)) {
            if (next.compare_exchange_weak(claimed, claimed + 1)) {
                job(claimed);
                finish(claimed);
            }
            continue;
        }
        awaited = index;
        if (!done[size_t(index)]) {
            std::unique_lock<std::mutex> lock(mutex);
            jobDone.wait(lock, [&] { return done[size_t(index)].load(); });
        }
        awaited = -1;
    }
}
