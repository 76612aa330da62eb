// The task pool's threads, queue and hand-back of the first failure.
#include "threads/taskpool.h"

#include <utility>

TaskPool::TaskPool(unsigned workers) : maxThreads(workers > 1 ? workers - 1 : 0) {}

bool TaskPool::startThread(std::function<void()> first) {
    // A thread the system refuses to start is left out: the caller runs
    // tasks too, so fewer threads only take longer, where letting the
    // failure out of here would end the program (the threads already
    // started could not be joined).
    try {
        threads.emplace_back([this, first = std::move(first)] {
            if (first) {
                std::exception_ptr failure;
                try {
                    first();
                } catch (...) {
                    failure = std::current_exception();
                }
                finish(std::move(failure));
            }
            runTasks(false);
        });
        return true;
    } catch (...) {
        return false;
    }
}

void TaskPool::startAllThreads() {
    const std::lock_guard<std::mutex> lock(mutex);
    while (threads.size() < maxThreads && startThread(nullptr)) {
    }
}

bool TaskPool::startThreadFor(std::function<void()> task) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (threads.size() >= maxThreads || firstFailure) {
        return false;
    }
    ++unfinished;
    if (!startThread(std::move(task))) {
        --unfinished;
        return false;
    }
    return true;
}

unsigned TaskPool::threadCount() {
    const std::lock_guard<std::mutex> lock(mutex);
    return static_cast<unsigned>(threads.size()) + 1;
}

TaskPool::~TaskPool() {
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        unfinished -= queue.size();
        queue.clear();
    }
    changed.notify_all();
    for (std::thread& thread : threads) {
        thread.join();
    }
}

void TaskPool::submit(std::function<void()> task) {
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (firstFailure) {
            return;  // wait() will throw; nobody looks at this task's result
        }
        queue.push_back(std::move(task));
        ++unfinished;
        // Tasks notified to idle threads are still queued until those
        // wake: a thread is wanted only for tasks beyond them.
        if (idle < queue.size() && threads.size() < maxThreads) {
            startThread(nullptr);
        }
    }
    changed.notify_one();
}

bool TaskPool::take(std::function<void()>& task, bool caller) {
    std::unique_lock<std::mutex> lock(mutex);
    idle += caller ? 0 : 1;
    if (caller) {
        callerWaiting = true;
    }
    changed.wait(lock, [&] { return stopping || !queue.empty() || (caller && unfinished == 0); });
    if (caller) {
        callerWaiting = false;
    }
    idle -= caller ? 0 : 1;
    if (queue.empty() || stopping) {
        return false;
    }
    task = std::move(queue.front());
    queue.pop_front();
    return true;
}

void TaskPool::finish(std::exception_ptr failure) {
    bool allDone = false;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        --unfinished;
        if (failure && !firstFailure) {
            firstFailure = std::move(failure);
            unfinished -= queue.size();
            queue.clear();
        }
        allDone = unfinished == 0 && callerWaiting;
    }
    // Only the waiting caller needs to hear of the last task; it sleeps on
    // the same condition as the idle threads, so all of them are woken, and
    // only when it waits: a pool shared by tasks that come and go (a
    // decoder's pieces, blocks to count) is often out of tasks, and waking
    // every idle thread each time doubled the run's context switches.
    if (allDone) {
        changed.notify_all();
    }
}

void TaskPool::runTasks(bool caller) {
    std::function<void()> task;
    while (take(task, caller)) {
        runTaken(task);
    }
}

void TaskPool::runTaken(std::function<void()>& task) {
    std::exception_ptr failure;
    try {
        task();
    } catch (...) {
        failure = std::current_exception();
    }
    task = nullptr;
    finish(std::move(failure));
}

bool TaskPool::runQueuedTask() {
    std::function<void()> task;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (queue.empty() || stopping) {
            return false;
        }
        task = std::move(queue.front());
        queue.pop_front();
    }
    runTaken(task);
    return true;
}

void TaskPool::wait() {
    runTasks(true);
    const std::lock_guard<std::mutex> lock(mutex);
    if (firstFailure) {
        std::rethrow_exception(std::exchange(firstFailure, nullptr));
    }
}

void runWorkers(unsigned count, const std::function<void(unsigned, unsigned)>& body) {
    // Declared before the pool: the pool's threads are joined before the
    // failure they may have left here goes.
    std::exception_ptr failure;
    TaskPool pool(count);
    // The pool's threads are all started before any body runs, so that each
    // learns the same figure.
    pool.startAllThreads();
    const unsigned running = pool.threadCount();
    for (unsigned index = 1; index < running; ++index) {
        pool.submit([&body, index, running] { body(index, running); });
    }
    try {
        body(0, running);
    } catch (...) {
        failure = std::current_exception();
    }
    // Even after a failure of its own the caller waits for the others,
    // which stop early on seeing it: their work is shared with the caller's.
    try {
        pool.wait();
    } catch (...) {
        if (!failure) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}
