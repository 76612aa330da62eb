#include "workers.h"

#include <exception>
#include <mutex>
#include <thread>
#include <vector>

void runWorkers(unsigned count, const std::function<void(unsigned, unsigned)>& body) {
    std::mutex mutex;
    std::exception_ptr firstFailure;
    const auto guarded = [&](unsigned index, unsigned running) {
        try {
            body(index, running);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(mutex);
            if (!firstFailure) {
                firstFailure = std::current_exception();
            }
        }
    };
    // The threads learn how many run only once all have been started, so
    // that each sees the same figure; until then they wait.
    std::mutex startMutex;
    std::unique_lock<std::mutex> starting(startMutex);
    unsigned running = 1;
    std::vector<std::thread> threads;
    try {
        threads.reserve(count > 0 ? count - 1 : 0);
    } catch (...) {
        count = 1;
    }
    for (unsigned index = 1; index < count; ++index) {
        try {
            threads.emplace_back([&, index] {
                unsigned seen = 0;
                {
                    const std::lock_guard<std::mutex> wait(startMutex);
                    seen = running;
                }
                guarded(index, seen);
            });
            ++running;
        } catch (...) {
            break;  // no more threads to be had: the ones started share the work
        }
    }
    starting.unlock();
    guarded(0, running);
    for (std::thread& thread : threads) {
        thread.join();
    }
    if (firstFailure) {
        std::rethrow_exception(firstFailure);
    }
}
