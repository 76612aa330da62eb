// A pool of threads for tasks, the one facility every parallel step runs on:
// the counting workers as well as the report's sorting and formatting.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Threads that run tasks handed to it.  A task may hand further tasks to the
// same pool.  `workers` is the most threads it runs, counting the thread that
// calls wait(), which runs tasks too: a pool of one starts no thread at all.
// A thread is started only when a task is handed over and no thread is free
// to take it, so that the threads follow the work and not the setting: a
// pool of 1024 given three tasks starts at most three threads.
//
// The first exception a task throws (std::bad_alloc above all) is kept and
// rethrown by wait(); tasks not yet started by then are dropped, since their
// results would be thrown away with the rest.
//
// Not QThreadPool: when the system refuses it a thread, QThreadPool keeps
// the task it meant for that thread and never runs it, and waitForDone()
// does not return even with a timeout (measured with Qt 5.15 under
// `prlimit --nproc=3` as an unprivileged user: 8 tasks, 7 "Thread creation
// error" warnings, still waiting after 20 s).  Nor does it carry a task's
// exception back (it ends the program), or let the waiting caller run tasks.
class TaskPool {
public:
    explicit TaskPool(unsigned workers);
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    void submit(std::function<void()> task);

    // Starts every thread the pool may have, now (fewer when the system
    // refuses some): for work that is shared out before it starts.
    void startAllThreads();

    // Starts one more thread, which runs `task` first and then takes tasks
    // like the others.  False, and `task` dropped, when the pool has all
    // its threads or the system refuses one.
    bool startThreadFor(std::function<void()> task);

    // Runs one queued task on the calling thread, if there is one, and says
    // whether it did: a thread that waits for what the pool's tasks make
    // (the text a decoder hands on) does a task meanwhile rather than
    // idle, and a pool whose threads the system refused still gets its
    // tasks done.  Its exception is kept for wait() as any task's.
    bool runQueuedTask();

    // The threads started so far, the caller's included.
    unsigned threadCount();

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
    // Runs a task taken, lets go of it and counts it finished, its failure
    // kept for wait().
    void runTaken(std::function<void()>& task);
    void finish(std::exception_ptr failure);
    // Starts a thread that runs `first` (if any) and then takes tasks;
    // false when the system refuses it.  Called with `mutex` held.
    bool startThread(std::function<void()> first);

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> queue;
    std::size_t unfinished = 0;  // queued or running
    std::exception_ptr firstFailure;
    bool stopping = false;
    const unsigned maxThreads;   // besides the caller's
    unsigned idle = 0;           // pool threads waiting for a task
    bool callerWaiting = false;  // the caller of wait() waits for the last task
    std::vector<std::thread> threads;
};

// Runs body(index, running) for every index in [0, running): index 0 on the
// calling thread, each other on a thread of a pool of `count`, and returns
// once all have returned.  `running` is how many bodies run in all: a thread that the
// system refuses to start is left out, so the bodies must share their work
// in a way that lets any of them do all of it.  An exception thrown by any
// body (running out of memory, above all) is rethrown here once every body
// has ended, so that it reaches the caller rather than std::terminate; the
// bodies must stop early when one of them fails, or the others finish first.
void runWorkers(unsigned count, const std::function<void(unsigned index, unsigned running)>& body);
