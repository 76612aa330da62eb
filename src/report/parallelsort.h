// The introspective sort on several threads, with the very result of one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "report/introsort.h"
#include "threads/taskpool.h"

// The introspective sort of introsort.h on several threads, leaving every
// entry exactly where the sequential sort leaves it, equal entries included.
//
// Why the result is the same: a partition step puts each entry of its range
// that belongs before the pivot to the left of the cut and each one the
// pivot belongs before to its right, and every later step on either side
// looks only at that side, with the same depth budget as in the sequential
// recursion; so the two sides can be worked on at the same time.  The final
// insertion pass moves an entry left only past neighbours it belongs before,
// and left of a cut there is no such neighbour for an entry right of it: the
// pass never carries an entry across a cut, so it leaves each side as it
// would on that side alone, and each task runs it on its own range.

namespace parallelsort_detail {

// Ranges of more than this many entries are split into tasks of their own;
// a smaller one is sorted whole by the task that made it.  Large enough that
// handing a task over costs little beside sorting it.
inline constexpr std::ptrdiff_t defaultGrain = std::ptrdiff_t(1) << 14;

// The sequential sort's steps on a range bounded by cuts (or the whole).
template <typename RandomIt, typename Before>
void sortWhole(RandomIt first, RandomIt last, int budget, Before& before) {
    introsort_detail::partitionLoop(first, last, budget, before);
    introsort_detail::insertionSort(first, last, before);
}

template <typename RandomIt, typename Before>
void sortInTasks(TaskPool& pool, RandomIt first, RandomIt last, int budget, Before before,
                 std::ptrdiff_t grain) {
    namespace detail = introsort_detail;
    while (last - first > grain) {
        if (budget == 0) {
            // Sorted for good: the insertion pass would move nothing in it.
            detail::heapSort(first, last, before);
            return;
        }
        --budget;
        detail::moveMedianToFirst(first, first + 1, first + (last - first) / 2, last - 1, before);
        const RandomIt cut = detail::partitionUnguarded(first + 1, last, first, before);
        if (last - cut > grain) {
            pool.submit([&pool, cut, last, budget, before, grain] {
                sortInTasks(pool, cut, last, budget, before, grain);
            });
        } else {
            sortWhole(cut, last, budget, before);
        }
        last = cut;
    }
    sortWhole(first, last, budget, before);
}

}  // namespace parallelsort_detail

// introsort(first, last, before) on `workers` threads (the caller's among
// them), with the very same result.  One worker, or a range of at most
// `grain` entries, is sorted on the calling thread alone.  An exception
// thrown by `before` on any thread is rethrown here.
template <typename RandomIt, typename Before>
void parallelIntrosort(RandomIt first, RandomIt last, Before before, unsigned workers,
                       std::ptrdiff_t grain = parallelsort_detail::defaultGrain) {
    namespace detail = introsort_detail;
    // Below the insertion threshold the sequential sort stops partitioning.
    grain = std::max(grain, detail::insertionThreshold);
    if (workers <= 1 || last - first <= grain) {
        introsort(first, last, before);
        return;
    }
    TaskPool pool(workers);
    const int budget = 2 * detail::floorLog2(last - first);
    pool.submit([&pool, first, last, budget, before, grain] {
        parallelsort_detail::sortInTasks(pool, first, last, budget, before, grain);
    });
    pool.wait();
}

// Sorts the consecutive ranges [first + bounds[i], first + bounds[i + 1]) on
// `workers` threads, each range on its own: for entries already grouped so
// that every entry of a range belongs before every entry of a later one,
// which leaves the whole sorted.  Small neighbouring ranges are sorted by
// one task together; a large one is split as parallelIntrosort splits it.
// An exception thrown by `before` is rethrown here.
template <typename RandomIt, typename Before>
void sortRangesInParallel(RandomIt first, const std::vector<std::size_t>& bounds, Before before,
                          unsigned workers,
                          std::ptrdiff_t grain = parallelsort_detail::defaultGrain) {
    grain = std::max(grain, introsort_detail::insertionThreshold);
    TaskPool pool(workers);
    auto sortGroup = [first, &bounds, before](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            introsort(first + bounds[i], first + bounds[i + 1], before);
        }
    };
    std::size_t groupStart = 0;
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        const auto size = static_cast<std::ptrdiff_t>(bounds[i + 1] - bounds[i]);
        if (size > grain) {
            if (groupStart < i) {
                pool.submit([sortGroup, groupStart, i] { sortGroup(groupStart, i); });
            }
            const RandomIt begin = first + bounds[i];
            const RandomIt end = first + bounds[i + 1];
            const int budget = 2 * introsort_detail::floorLog2(size);
            pool.submit([&pool, begin, end, budget, before, grain] {
                parallelsort_detail::sortInTasks(pool, begin, end, budget, before, grain);
            });
            groupStart = i + 1;
        } else if (static_cast<std::ptrdiff_t>(bounds[i + 1] - bounds[groupStart]) > grain) {
            pool.submit([sortGroup, groupStart, i] { sortGroup(groupStart, i + 1); });
            groupStart = i + 1;
        }
    }
    if (groupStart + 1 < bounds.size()) {
        pool.submit([sortGroup, groupStart, &bounds] { sortGroup(groupStart, bounds.size() - 1); });
    }
    pool.wait();
}
