#ifndef READ_AHEAD_H
#define READ_AHEAD_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Runs job(0) to job(count - 1) on worker threads ahead of a loop that takes
// their results in order, so that the self-contained part of a list pass
// (reading the entries, finding their icons) overlaps the part that must
// stay in order on the GUI thread (debug lines, rows). At most `window` jobs
// run ahead of the loop, which bounds what a long list holds at once. A job
// that nobody has started when the loop needs it runs in the loop's thread,
// and so does the next one not started while the one it needs is running.
// A worker that finds the window full sleeps until the loop has moved it by
// half its length, so that one wake serves many jobs.
class ReadAhead {
public:
    ReadAhead(int count, std::function<void(int)> job);
    ~ReadAhead();
    ReadAhead(const ReadAhead &) = delete;
    ReadAhead &operator=(const ReadAhead &) = delete;

    // Returns once job(index) has run; asked for in increasing order.
    void waitFor(int index);

    // Workers for a list of count jobs: none for a short list, where
    // starting threads costs more than it saves.
    static int workersFor(int count);

    // How many jobs past the one the loop asked for last may run.
    static constexpr int window = 256;

private:
    void work();
    // Marks job index done, waking the loop if it waits for it.
    void finish(int index);

    const int count;
    const std::function<void(int)> job;
    // Claims, results and the window go by atomics; the lock and condition
    // variables are only for sleeping, so that a job that nobody waits for
    // makes no system call.
    std::unique_ptr<std::atomic<bool>[]> done;
    std::atomic<int> next { 0 };
    std::atomic<int> wanted { 0 };
    std::atomic<int> awaited { -1 };
    std::atomic<int> sleepers { 0 };
    std::atomic<bool> stopping { false };
    std::mutex mutex;
    std::condition_variable jobDone;
    std::condition_variable windowMoved;
    std::vector<std::thread> workers;
};

#endif // READ_AHEAD_H
