// Sorting the tally's words into the reports' orders: buckets by leading
// bytes sorted apart, then the introspective sort by count.
#include "report/ordering.h"

#include <algorithm>
#include <utility>

#include "report/introsort.h"
#include "report/parallelsort.h"
#include "report/utf16order.h"
#include "threads/taskpool.h"

namespace {

// The two orderings as lambdas rather than function pointers, so that the
// sorts' comparisons are inlined.
const auto byWord = [](const CountedWord& a, const CountedWord& b) {
    return alphabeticallyBefore(a, b);
};
const auto byCount = [](const CountedWord& a, const CountedWord& b) {
    return compareByCount(a, b);
};

CountedWord countedWord(const CountMap::Entry& entry) {
    const std::string_view rest = entry.word.size() > 8 ? entry.word.substr(8) : "";
    return {entry.count, entry.word, leadingBytes(entry.word), leadingBytes(rest)};
}

}  // namespace

std::vector<CountedWord> alphabeticalWords(const CountMap& countMap, unsigned workers) {
    if (workers <= 1 || countMap.size() < parallelReportFrom) {
        std::vector<CountedWord> entries;
        entries.reserve(countMap.size());
        for (const CountMap::Entry entry : countMap) {
            entries.push_back(countedWord(entry));
        }
        introsort(entries.begin(), entries.end(), byWord);
        return entries;
    }
    // Two walks over the tally.  The first, on the calling thread, counts
    // the words of each bucket in each of `workers` segments of the tally
    // and notes where each segment starts; then every word has its place,
    // and the second walk puts each word there, each segment on a thread of
    // its own, so the buckets need no second array to be gathered in.
    const std::size_t segmentSize = (countMap.size() + workers - 1) / workers;
    std::vector<CountMap::const_iterator> segmentStarts;
    std::vector<std::size_t> next(std::size_t(workers) * bucketCount, 0);
    std::vector<std::size_t> bounds(bucketCount + 1, 0);
    std::vector<CountedWord> entries;
    {
        // Declared after what its tasks use, so that it has finished them
        // before any of that goes, even when an exception leaves early.
        TaskPool pool(workers);
        // The array is made on another thread meanwhile: touching each of
        // its pages for the first time costs about as much as the walk.
        pool.submit([&entries, &countMap] { entries = std::vector<CountedWord>(countMap.size()); });
        std::size_t index = 0;
        for (auto word = countMap.begin(); word != countMap.end(); ++word, ++index) {
            if (index % segmentSize == 0) {
                segmentStarts.push_back(word);
            }
            ++next[index / segmentSize * bucketCount + bucketOf((*word).word)];
        }
        std::size_t place = 0;
        for (std::size_t bucket = 0; bucket < bucketCount; ++bucket) {
            bounds[bucket] = place;
            for (std::size_t segment = 0; segment < segmentStarts.size(); ++segment) {
                std::size_t& count = next[segment * bucketCount + bucket];
                place += std::exchange(count, place);
            }
        }
        bounds[bucketCount] = place;
        pool.wait();
        for (std::size_t segment = 0; segment < segmentStarts.size(); ++segment) {
            pool.submit([&, segment] {
                std::size_t* const places = next.data() + segment * bucketCount;
                const std::size_t size =
                    std::min(segmentSize, countMap.size() - segment * segmentSize);
                auto word = segmentStarts[segment];
                for (std::size_t i = 0; i < size; ++i, ++word) {
                    const CountMap::Entry entry = *word;
                    entries[places[bucketOf(entry.word)]++] = countedWord(entry);
                }
            });
        }
        pool.wait();
    }
    sortRangesInParallel(entries.begin(), bounds, byWord, workers);
    return entries;
}

std::vector<CountedWord> frequencyWords(const CountMap& countMap, unsigned workers) {
    std::vector<CountedWord> entries = alphabeticalWords(countMap, workers);
    if (workers <= 1 || entries.size() < parallelReportFrom) {
        introsort(entries.begin(), entries.end(), byCount);
    } else {
        parallelIntrosort(entries.begin(), entries.end(), byCount, workers);
    }
    return entries;
}
