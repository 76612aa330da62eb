// The two orders of the word reports: alphabetical, and most frequent first,
// sorted on several threads with the very result of one.
#pragma once

#include <cstddef>
#include <vector>

#include "report/countedword.h"
#include "tally/countmap.h"

// Below this many distinct words the report is sorted and formatted on the
// calling thread whatever the number of workers: starting threads and
// handing work over would cost more than it saves.
inline constexpr std::size_t parallelReportFrom = 50000;

// Every distinct word of the tally, in ordinal UTF-16 order, sorted on
// `workers` threads (the caller's among them).  One worker, or a small
// tally, starts no thread.
std::vector<CountedWord> alphabeticalWords(const CountMap& countMap, unsigned workers);

// Every distinct word, most frequent first; equal counts stay in the order
// the introspective sort leaves them when it starts from alphabetical order,
// whatever the number of workers.
std::vector<CountedWord> frequencyWords(const CountMap& countMap, unsigned workers);

// Sorts `entries`, given in alphabetical order, into the frequency report's
// order on `workers` threads, as frequencyWords does with its words.
void sortByCount(std::vector<CountedWord>& entries, unsigned workers);
