// The introspective sort against the standard library's, which on this
// toolchain (libstdc++) runs the very same steps: with a comparison that sees
// only counts, both must leave equal counts in the same order.  Then the
// parallel sort against the sequential one, which it must match entry for
// entry, ties included.

#include "report/introsort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "report/countedword.h"
#include "report/parallelsort.h"

namespace {

// Words named after their starting position, so that an entry's word says
// where it came from.
const std::vector<std::string>& names() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> list;
        for (int i = 0; i < 70000; ++i) {
            list.push_back(std::to_string(i));
        }
        return list;
    }();
    return all;
}

std::vector<CountedWord> entriesWithCounts(const std::vector<std::int64_t>& counts) {
    std::vector<CountedWord> entries;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        entries.push_back({counts[i], names().at(i)});
    }
    return entries;
}

std::vector<std::string> order(const std::vector<CountedWord>& entries) {
    std::vector<std::string> words;
    for (const CountedWord& entry : entries) {
        words.emplace_back(entry.word);
    }
    return words;
}

void expectSameAsStandardSort(const std::vector<std::int64_t>& counts) {
    std::vector<CountedWord> ours = entriesWithCounts(counts);
    std::vector<CountedWord> standard = ours;
    introsort(ours.begin(), ours.end(), compareByCount);
    std::sort(standard.begin(), standard.end(), compareByCount);
    ASSERT_EQ(order(ours), order(standard));
}

std::vector<std::int64_t> randomCounts(std::mt19937& random, std::size_t size, int distinct) {
    std::uniform_int_distribution<std::int64_t> count(1, distinct);
    std::vector<std::int64_t> counts(size);
    for (std::int64_t& value : counts) {
        value = count(random);
    }
    return counts;
}

TEST(Introsort, TiesEndWhereTheStandardSortLeavesThem) {
    std::mt19937 random(1);
    for (int round = 0; round < 6000; ++round) {
        const std::size_t size = round < 600 ? round % 40 : random() % 400;
        const int distinct = 1 + static_cast<int>(random() % (round % 3 == 0 ? 3 : 12));
        std::vector<std::int64_t> counts = randomCounts(random, size, distinct);
        // Some already ordered runs, either way round, as a real tally has.
        if (round % 5 == 1) {
            std::sort(counts.begin(), counts.end());
        } else if (round % 5 == 2) {
            std::sort(counts.rbegin(), counts.rend());
        }
        SCOPED_TRACE(testing::Message() << "round " << round << ", size " << size);
        expectSameAsStandardSort(counts);
    }
}

TEST(Introsort, SortsAndKeepsEveryEntry) {
    std::mt19937 random(2);
    for (int round = 0; round < 500; ++round) {
        const std::vector<std::int64_t> counts = randomCounts(random, random() % 300, 50);
        std::vector<CountedWord> entries = entriesWithCounts(counts);
        introsort(entries.begin(), entries.end(), compareByCount);
        ASSERT_TRUE(std::is_sorted(entries.begin(), entries.end(), compareByCount));
        std::vector<std::string> words = order(entries);
        std::sort(words.begin(), words.end());
        std::vector<std::string> expected(names().begin(), names().begin() + counts.size());
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(words, expected);
    }
}

// The fallback alone, against the standard heap: equal counts must come
// out of it in the same order.
TEST(Introsort, HeapSortLeavesTiesAsTheStandardHeapDoes) {
    std::mt19937 random(3);
    for (int round = 0; round < 3000; ++round) {
        const std::vector<std::int64_t> counts =
            randomCounts(random, random() % 300, 1 + static_cast<int>(random() % 6));
        std::vector<CountedWord> ours = entriesWithCounts(counts);
        std::vector<CountedWord> standard = ours;
        heapSort(ours.begin(), ours.end(), compareByCount);
        std::make_heap(standard.begin(), standard.end(), compareByCount);
        std::sort_heap(standard.begin(), standard.end(), compareByCount);
        ASSERT_EQ(order(ours), order(standard)) << "round " << round;
    }
}

// Builds input that drives the partitioning to its worst, so that the depth
// budget runs out, with the adversary of McIlroy's "A Killer Adversary for
// Quicksort": every entry starts as "gas", greater than anything solid; when
// two gas entries meet, one of them (preferring the pivot candidate) is
// frozen to the next smallest value.  The answers stay consistent with the
// final values, so the same sort run on them takes the very same path.
// Freezing stops after `freezeFor` comparisons; the entries still gas then
// get counts drawn from a few tied values below every frozen one.
std::vector<std::int64_t> adversarialCounts(std::size_t size, long freezeFor,
                                            std::mt19937& random) {
    constexpr int gas = 1 << 30;
    std::vector<int> value(size, gas);
    int solid = 0;
    int candidate = -1;
    long comparisons = 0;
    auto before = [&](const CountedWord& a, const CountedWord& b) {
        const int x = std::stoi(std::string(a.word));
        const int y = std::stoi(std::string(b.word));
        if (comparisons++ < freezeFor) {
            if (value[x] == gas && value[y] == gas) {
                value[x == candidate ? x : y] = solid++;
            }
            if (value[x] == gas) {
                candidate = x;
            } else if (value[y] == gas) {
                candidate = y;
            }
        }
        return value[x] < value[y];
    };
    std::vector<CountedWord> entries = entriesWithCounts(std::vector<std::int64_t>(size));
    introsort(entries.begin(), entries.end(), before);
    // Smaller values belong first, which is a higher count.
    std::vector<std::int64_t> counts(size);
    for (std::size_t i = 0; i < size; ++i) {
        counts[i] = value[i] == gas ? 1 + static_cast<std::int64_t>(random() % 3)
                                    : static_cast<std::int64_t>(size) + 10 - value[i];
    }
    return counts;
}

struct SortRun {
    std::vector<CountedWord> result;
    long comparisons = 0;
    long firstWithOutsideSecond = -1;
};

// Runs the sort with a comparison that notes when its second operand is an
// entry held outside the array: of all the steps, only the heap sort's
// sifting compares an entry of the array with the one it carries.
SortRun spiedSort(std::vector<CountedWord> entries) {
    SortRun run;
    const CountedWord* const begin = entries.data();
    const CountedWord* const end = begin + entries.size();
    introsort(entries.begin(), entries.end(), [&](const CountedWord& a, const CountedWord& b) {
        if ((&b < begin || &b >= end) && run.firstWithOutsideSecond < 0) {
            run.firstWithOutsideSecond = run.comparisons;
        }
        ++run.comparisons;
        return compareByCount(a, b);
    });
    run.result = std::move(entries);
    return run;
}

TEST(Introsort, RandomInputNeverNeedsTheHeapSort) {
    std::mt19937 random(4);
    const SortRun run = spiedSort(entriesWithCounts(randomCounts(random, 900, 5)));
    EXPECT_EQ(run.firstWithOutsideSecond, -1);
}

TEST(Introsort, ExhaustedDepthFallsBackOnTheHeapSortWithTies) {
    std::mt19937 random(5);
    for (const std::size_t size : {60, 100, 257, 600, 999}) {
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(testing::Message() << "size " << size << ", round " << round);
            // First find where the heap sort starts when the adversary plays
            // to the end, then stop freezing there: the heap sort gets a
            // range full of tied counts.
            const SortRun probe =
                spiedSort(entriesWithCounts(adversarialCounts(size, 1L << 40, random)));
            ASSERT_GE(probe.firstWithOutsideSecond, 0)
                << "the adversary never exhausted the budget";
            const std::vector<std::int64_t> counts =
                adversarialCounts(size, probe.firstWithOutsideSecond, random);
            const long tied = std::count_if(counts.begin(), counts.end(),
                                            [](std::int64_t count) { return count <= 3; });
            ASSERT_GT(tied, static_cast<long>(size / 2));

            const SortRun run = spiedSort(entriesWithCounts(counts));
            EXPECT_EQ(run.firstWithOutsideSecond, probe.firstWithOutsideSecond);
            std::vector<CountedWord> standard = entriesWithCounts(counts);
            std::sort(standard.begin(), standard.end(), compareByCount);
            ASSERT_EQ(order(run.result), order(standard));
        }
    }
}

// The parallel sort, on `workers` threads, splitting ranges of more than
// `grain` entries, against the sequential one.
void expectSameAsSequential(const std::vector<std::int64_t>& counts, unsigned workers,
                            std::ptrdiff_t grain) {
    std::vector<CountedWord> sequential = entriesWithCounts(counts);
    std::vector<CountedWord> parallel = sequential;
    introsort(sequential.begin(), sequential.end(), compareByCount);
    parallelIntrosort(parallel.begin(), parallel.end(), compareByCount, workers, grain);
    ASSERT_EQ(order(parallel), order(sequential));
}

// Tie-heavy counts as above, of sizes on either side of the insertion
// threshold and of the grain, and many times the grain, so that ranges are
// split at every depth and the final insertion runs in many tasks.
TEST(ParallelIntrosort, LeavesTiesWhereTheSequentialSortDoes) {
    std::mt19937 random(6);
    for (const std::ptrdiff_t grain : {0, 16, 17, 31, 100, 257}) {
        const std::ptrdiff_t splitFrom = std::max<std::ptrdiff_t>(grain, 16);
        for (unsigned workers = 1; workers <= 8; ++workers) {
            for (int round = 0; round < 40; ++round) {
                const std::ptrdiff_t sizes[] = {splitFrom - 1, splitFrom, splitFrom + 1,
                                                2 * splitFrom + 1,
                                                static_cast<std::ptrdiff_t>(random() % 3000)};
                const std::size_t size = static_cast<std::size_t>(sizes[round % 5]);
                const int distinct = 1 + static_cast<int>(random() % (round % 3 == 0 ? 3 : 12));
                std::vector<std::int64_t> counts = randomCounts(random, size, distinct);
                if (round % 7 == 1) {
                    std::sort(counts.begin(), counts.end());
                } else if (round % 7 == 2) {
                    std::sort(counts.rbegin(), counts.rend());
                }
                SCOPED_TRACE(testing::Message()
                             << "grain " << grain << ", " << workers << " workers, size " << size);
                expectSameAsSequential(counts, workers, grain);
            }
        }
    }
}

// The grain the report uses, on both sides of it and far beyond.
TEST(ParallelIntrosort, LeavesTiesWhereTheSequentialSortDoesWithTheDefaultGrain) {
    std::mt19937 random(7);
    const std::ptrdiff_t grain = parallelsort_detail::defaultGrain;
    for (unsigned workers = 1; workers <= 8; ++workers) {
        for (const std::ptrdiff_t size : {grain, grain + 1, 4 * grain + 3}) {
            SCOPED_TRACE(testing::Message() << workers << " workers, size " << size);
            expectSameAsSequential(
                randomCounts(random, static_cast<std::size_t>(size), 1 + int(workers)), workers,
                grain);
        }
    }
}

// Inputs that exhaust the depth budget, so that ranges are heap sorted
// inside the tasks: the parallel sort must reach the heap sort as well (its
// sifting compares an entry with one held outside the array) and still end
// with the sequential order.
TEST(ParallelIntrosort, ExhaustedDepthGivesTheSequentialOrder) {
    std::mt19937 random(8);
    for (const std::size_t size : {60, 100, 257, 600, 999}) {
        for (int round = 0; round < 4; ++round) {
            const SortRun probe =
                spiedSort(entriesWithCounts(adversarialCounts(size, 1L << 40, random)));
            ASSERT_GE(probe.firstWithOutsideSecond, 0);
            const std::vector<std::int64_t> counts =
                adversarialCounts(size, probe.firstWithOutsideSecond, random);
            const SortRun sequential = spiedSort(entriesWithCounts(counts));
            ASSERT_GE(sequential.firstWithOutsideSecond, 0);
            for (const std::ptrdiff_t grain : {16, 20, 40}) {
                for (unsigned workers = 1; workers <= 8; ++workers) {
                    SCOPED_TRACE(testing::Message()
                                 << "size " << size << ", round " << round << ", grain " << grain
                                 << ", " << workers << " workers");
                    std::vector<CountedWord> entries = entriesWithCounts(counts);
                    const CountedWord* const begin = entries.data();
                    const CountedWord* const end = begin + entries.size();
                    std::atomic<bool> heapSorted{false};
                    parallelIntrosort(
                        entries.begin(), entries.end(),
                        [&](const CountedWord& a, const CountedWord& b) {
                            if (&b < begin || &b >= end) {
                                heapSorted = true;
                            }
                            return compareByCount(a, b);
                        },
                        workers, grain);
                    EXPECT_TRUE(heapSorted);
                    ASSERT_EQ(order(entries), order(sequential.result));
                }
            }
        }
    }
}

// An allocation failing in the middle of a sort, on whichever thread,
// reaches the caller as the exception it was.
TEST(ParallelIntrosort, PassesAnExceptionToTheCaller) {
    std::mt19937 random(9);
    const std::vector<std::int64_t> counts = randomCounts(random, 20000, 50);
    for (unsigned workers = 2; workers <= 8; workers += 3) {
        for (const long failAt : {1L, 30000L, 150000L}) {
            SCOPED_TRACE(testing::Message() << workers << " workers, failing at " << failAt);
            std::vector<CountedWord> entries = entriesWithCounts(counts);
            std::atomic<long> comparisons{0};
            const auto failing = [&](const CountedWord& a, const CountedWord& b) {
                if (++comparisons == failAt) {
                    throw std::bad_alloc();
                }
                return compareByCount(a, b);
            };
            EXPECT_THROW(parallelIntrosort(entries.begin(), entries.end(), failing, workers, 64),
                         std::bad_alloc);
            const std::vector<std::size_t> bounds = {0, 5000, 5001, 12000, 20000};
            comparisons = 0;
            EXPECT_THROW(sortRangesInParallel(entries.begin(), bounds, failing, workers, 64),
                         std::bad_alloc);
        }
    }
}

// Ranges already in order of one another, of every size from empty to many
// times the grain, each sorted on its own: the whole ends sorted with every
// entry kept.
TEST(SortRangesInParallel, SortsEachRangeInPlace) {
    std::mt19937 random(10);
    for (int round = 0; round < 200; ++round) {
        std::vector<int> values;
        std::vector<std::size_t> bounds = {0};
        const int ranges = static_cast<int>(random() % 40);
        for (int range = 0; range < ranges; ++range) {
            const int size = static_cast<int>(random() % (random() % 4 == 0 ? 3000 : 40));
            for (int i = 0; i < size; ++i) {
                values.push_back(range * 10000 + static_cast<int>(random() % 10000));
            }
            bounds.push_back(values.size());
        }
        std::shuffle(values.begin(), values.end(), random);
        // Deal them back into their ranges, each range still shuffled.
        std::stable_sort(values.begin(), values.end(),
                         [](int a, int b) { return a / 10000 < b / 10000; });
        std::vector<int> expected = values;
        std::sort(expected.begin(), expected.end());
        const unsigned workers = 1 + static_cast<unsigned>(round % 8);
        const std::ptrdiff_t grain = round % 2 == 0 ? 16 : 100;
        sortRangesInParallel(values.begin(), bounds, std::less<int>(), workers, grain);
        ASSERT_EQ(values, expected) << "round " << round;
    }
}

}  // namespace
