// The task pool: every task runs once, tasks may hand it further tasks, and
// an exception thrown by a task on another thread reaches the caller.

#include "threads/taskpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// A tree of tasks, each handing the pool its two children, down to a depth.
void spawnTree(TaskPool& pool, int depth, std::atomic<int>& ran) {
    ++ran;
    if (depth == 0) {
        return;
    }
    for (int child = 0; child < 2; ++child) {
        pool.submit([&pool, depth, &ran] { spawnTree(pool, depth - 1, ran); });
    }
}

TEST(TaskPool, RunsEveryTaskAndTheTasksTheySubmit) {
    for (unsigned workers = 1; workers <= 8; ++workers) {
        TaskPool pool(workers);
        std::atomic<int> ran{0};
        pool.submit([&pool, &ran] { spawnTree(pool, 10, ran); });
        pool.wait();
        EXPECT_EQ(ran, (1 << 11) - 1) << workers << " workers";
        // The pool takes new work after a wait.
        pool.submit([&ran] { ran = -1; });
        pool.wait();
        EXPECT_EQ(ran, -1);
    }
}

TEST(TaskPool, UsesItsThreads) {
    TaskPool pool(4);
    std::mutex mutex;
    std::condition_variable arrived;
    std::set<std::thread::id> threads;
    // Four tasks that each wait for the others: they can only all finish
    // when four threads run them at once.
    for (int i = 0; i < 4; ++i) {
        pool.submit([&] {
            std::unique_lock<std::mutex> lock(mutex);
            threads.insert(std::this_thread::get_id());
            arrived.notify_all();
            arrived.wait(lock, [&] { return threads.size() == 4; });
        });
    }
    pool.wait();
    EXPECT_EQ(threads.size(), 4U);
}

TEST(TaskPool, OneWorkerRunsEverythingOnTheCaller) {
    TaskPool pool(1);
    std::set<std::thread::id> threads;
    for (int i = 0; i < 10; ++i) {
        pool.submit([&threads] { threads.insert(std::this_thread::get_id()); });
    }
    pool.wait();
    EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

// The failing task runs on one of the pool's threads, before the caller
// even starts to wait: the exception must be kept for it, and the tasks
// queued behind are dropped.
TEST(TaskPool, PassesAWorkerThreadsExceptionToTheCaller) {
    TaskPool pool(2);
    std::mutex mutex;
    std::condition_variable changed;
    bool thrown = false;
    pool.submit([&] {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            thrown = true;
        }
        changed.notify_all();
        throw std::bad_alloc();
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return thrown; });
    }
    EXPECT_THROW(pool.wait(), std::bad_alloc);
    // Once thrown, the exception is gone: the pool works again.
    std::atomic<int> ran{0};
    pool.submit([&ran] { ++ran; });
    pool.wait();
    EXPECT_EQ(ran, 1);
}

// The exception is the task's own, and many failing tasks end in one.
TEST(TaskPool, RethrowsTheTasksOwnException) {
    TaskPool pool(3);
    pool.submit([] { throw std::runtime_error("first"); });
    try {
        pool.wait();
        FAIL() << "nothing thrown";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "first");
    }
    std::atomic<int> failed{0};
    for (int i = 0; i < 50; ++i) {
        pool.submit([&failed] {
            ++failed;
            throw std::bad_alloc();
        });
    }
    EXPECT_THROW(pool.wait(), std::bad_alloc);
    EXPECT_GE(failed, 1);
    bool ran = false;
    pool.submit([&ran] { ran = true; });
    pool.wait();
    EXPECT_TRUE(ran);
}

// The counting workers: every body runs once, all at the same time (each
// waits here until all have arrived), told the same number of bodies.
TEST(RunWorkers, RunsEveryBodyAtOnceOnThreadsOfTheirOwn) {
    constexpr unsigned count = 6;
    std::mutex mutex;
    std::condition_variable arrived;
    std::set<std::thread::id> threads;
    std::vector<unsigned> seenRunning;
    runWorkers(count, [&](unsigned, unsigned running) {
        std::unique_lock<std::mutex> lock(mutex);
        threads.insert(std::this_thread::get_id());
        seenRunning.push_back(running);
        arrived.notify_all();
        arrived.wait(lock, [&] { return seenRunning.size() == running; });
    });
    EXPECT_EQ(threads.size(), count);
    EXPECT_EQ(seenRunning, std::vector<unsigned>(count, count));
}

// A body's exception reaches the caller only once every body that started
// has ended, the caller's own failure as much as another thread's.
TEST(RunWorkers, RethrowsAFailureOnceEveryBodyHasEnded) {
    for (const unsigned failing : {0U, 2U}) {
        std::atomic<int> started{0};
        std::atomic<int> ended{0};
        EXPECT_THROW(runWorkers(4,
                                [&](unsigned index, unsigned) {
                                    ++started;
                                    if (index == failing) {
                                        throw std::bad_alloc();
                                    }
                                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                    ++ended;
                                }),
                     std::bad_alloc)
            << "failing body " << failing;
        EXPECT_GE(ended, 1) << "failing body " << failing;
        EXPECT_EQ(ended, started - 1) << "failing body " << failing;
    }
}

}  // namespace
