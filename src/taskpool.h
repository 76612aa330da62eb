#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A fixed set of threads that run tasks handed to it, for the report stage's
// parallel sorting and formatting.  A task may hand further tasks to the
// same pool.  `workers` counts the thread that calls wait(), which runs
// tasks too: a pool of one starts no thread at all.
//
// The first exception a task throws (std::bad_alloc above all) is kept and
// rethrown by wait(); tasks not yet started by then are dropped, since their
// results would be thrown away with the rest.
class TaskPool {
public:
    explicit TaskPool(unsigned workers);
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    void submit(std::function<void()> task);

    // Runs tasks on the calling thread as well until every task submitted so
    // far, and every task those submit, has finished; then rethrows the
    // first exception one of them threw, if any.
    void wait();

private:
    // Runs tasks until there is none to take (see take): a pool thread's
    // whole life, and the caller's part in wait().
    void runTasks(bool caller);
    // Takes the next task (false when there is none to take because the
    // pool is stopping, or, for the waiting caller, because all are done).
    bool take(std::function<void()>& task, bool caller);
    void finish(std::exception_ptr failure);

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> queue;
    std::size_t unfinished = 0;  // queued or running
    std::exception_ptr firstFailure;
    bool stopping = false;
    std::vector<std::thread> threads;
};
