#ifndef READ_AHEAD_H
#define READ_AHEAD_H

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Runs job(0) to job(count - 1) on worker threads ahead of a loop that takes
// their results in order, so that the self-contained part of a list pass
// (reading the entries, finding their icons) overlaps the part that must
// stay in order on the GUI thread (debug lines, rows). At most `window` jobs
// run ahead of the loop, which bounds what a long list holds at once. A job
// that nobody has started when the loop needs it runs in the loop's thread.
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
    void runClaimed(std::unique_lock<std::mutex> &lock, int index);

    const int count;
    const std::function<void(int)> job;
    std::mutex mutex;
    // Apart, so that a finished job wakes only the loop, and only when it
    // is the one the loop waits for, and a moved window only idle workers.
    std::condition_variable jobDone;
    std::condition_variable windowMoved;
    std::vector<char> done;
    int next = 0;
    int wanted = 0;
    bool stopping = false;
    int idleWorkers = 0;
    int awaited = -1;
    std::vector<std::thread> workers;
};

#endif // READ_AHEAD_H
