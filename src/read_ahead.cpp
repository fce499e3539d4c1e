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
    , done(size_t(std::max(count, 0)), 0)
{
    const int workerCount = workersFor(count);
    workers.reserve(size_t(workerCount));
    for (int i = 0; i < workerCount; ++i)
        workers.emplace_back([this] { work(); });
}

ReadAhead::~ReadAhead()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    windowMoved.notify_all();
    for (std::thread &worker : workers)
        worker.join();
}

void ReadAhead::runClaimed(std::unique_lock<std::mutex> &lock, int index)
{
    lock.unlock();
    job(index);
    lock.lock();
    done[size_t(index)] = 1;
    if (index == awaited)
        jobDone.notify_one();
}

void ReadAhead::work()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        if (stopping || next >= count)
            return;
        if (next >= wanted + window) {
            ++idleWorkers;
            windowMoved.wait(lock);
            --idleWorkers;
            continue;
        }
        runClaimed(lock, next++);
    }
}

void ReadAhead::waitFor(int index)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (index > wanted) {
        // As many idle workers as there are new places in the window.
        const int wakes = std::min(index - wanted, idleWorkers);
        wanted = index;
        for (int i = 0; i < wakes; ++i)
            windowMoved.notify_one();
    }
    while (!done[size_t(index)]) {
        // Nobody has started it: run it here rather than wait.
        if (next <= index) {
            const int claimed = next++;
            runClaimed(lock, claimed);
            continue;
        }
        awaited = index;
        jobDone.wait(lock);
        awaited = -1;
    }
}
