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

// Room for `size` entries of the report, each to be written once: on huge
// pages where the system gives them, since for millions of words the faults
// of the array's first writes cost as much as the walk that fills it.
std::vector<CountedWord> placesFor(std::size_t size) {
    std::vector<CountedWord> entries;
    entries.reserve(size);
    adviseHugePages(entries.data(), size * sizeof(CountedWord));
    entries.resize(size);
    return entries;
}

// Below this many words one sort of them all is as fast as dealing them
// into buckets first, whose counters alone are half a megabyte.
constexpr std::size_t bucketedSortFrom = std::size_t(1) << 14;

// The alphabetical order on the calling thread: the words dealt into buckets
// by their first two bytes (one walk over the tally to count each bucket's
// words, one to put each in its place), then each bucket sorted on its own.
// For millions of words that takes about half the comparisons of one sort of
// them all, each bucket's within the processor's cache.
std::vector<CountedWord> bucketedAlphabeticalWords(const CountMap& countMap) {
    std::vector<std::size_t> bounds(bucketCount + 1, 0);
    for (const CountMap::Entry entry : countMap) {
        ++bounds[bucketOf(entry.word) + 1];
    }
    for (std::size_t bucket = 0; bucket < bucketCount; ++bucket) {
        bounds[bucket + 1] += bounds[bucket];
    }
    std::vector<std::size_t> next(bounds.begin(), bounds.end() - 1);
    std::vector<CountedWord> entries = placesFor(countMap.size());
    for (const CountMap::Entry entry : countMap) {
        entries[next[bucketOf(entry.word)]++] = countedWord(entry);
    }
    for (std::size_t bucket = 0; bucket < bucketCount; ++bucket) {
        if (bounds[bucket + 1] - bounds[bucket] > 1) {
            introsort(entries.begin() + static_cast<std::ptrdiff_t>(bounds[bucket]),
                      entries.begin() + static_cast<std::ptrdiff_t>(bounds[bucket + 1]), byWord);
        }
    }
    return entries;
}

}  // namespace

std::vector<CountedWord> alphabeticalWords(const CountMap& countMap, unsigned workers) {
    if (countMap.size() < bucketedSortFrom) {
        std::vector<CountedWord> entries;
        entries.reserve(countMap.size());
        for (const CountMap::Entry entry : countMap) {
            entries.push_back(countedWord(entry));
        }
        introsort(entries.begin(), entries.end(), byWord);
        return entries;
    }
    if (workers <= 1 || countMap.size() < parallelReportFrom) {
        return bucketedAlphabeticalWords(countMap);
    }
    // Two walks over the tally.  The first, on the calling thread, counts
    // the words of each bucket in each segment of the tally and notes where
    // each segment starts; then every word has its place, and the second
    // walk puts each word there, each segment on a thread of its own, so
    // the buckets need no second array to be gathered in.  A segment has a
    // counter for each bucket, 512 KiB: there are no more segments than
    // workers, nor than there are bucketCount words, so that the counters
    // stay a small part of the entries whatever the setting.
    const std::size_t segments =
        std::min<std::size_t>(workers, (countMap.size() + bucketCount - 1) / bucketCount);
    const std::size_t segmentSize = (countMap.size() + segments - 1) / segments;
    std::vector<CountMap::const_iterator> segmentStarts;
    std::vector<std::size_t> next(segments * bucketCount, 0);
    std::vector<std::size_t> bounds(bucketCount + 1, 0);
    std::vector<CountedWord> entries;
    {
        // Declared after what its tasks use, so that it has finished them
        // before any of that goes, even when an exception leaves early.
        TaskPool pool(static_cast<unsigned>(segments));
        // The array is made on another thread meanwhile: touching each of
        // its pages for the first time costs about as much as the walk.
        pool.submit([&entries, &countMap] { entries = placesFor(countMap.size()); });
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

void sortByCount(std::vector<CountedWord>& entries, unsigned workers) {
    if (workers <= 1 || entries.size() < parallelReportFrom) {
        introsort(entries.begin(), entries.end(), byCount);
    } else {
        parallelIntrosort(entries.begin(), entries.end(), byCount, workers);
    }
}

std::vector<CountedWord> frequencyWords(const CountMap& countMap, unsigned workers) {
    std::vector<CountedWord> entries = alphabeticalWords(countMap, workers);
    sortByCount(entries, workers);
    return entries;
}
