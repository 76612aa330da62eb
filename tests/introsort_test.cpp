// The introspective sort against the standard library's, which on this
// toolchain (libstdc++) runs the very same steps: with a comparison that sees
// only counts, both must leave equal counts in the same order.

#include "introsort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "report.h"

namespace {

// Words named after their starting position, so that an entry's word says
// where it came from.
const std::vector<std::string>& names() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> list;
        for (int i = 0; i < 1000; ++i) {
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

}  // namespace
