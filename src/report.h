#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "counting.h"

// One line of a word report.  The word views a key of the tally it came
// from, so the tally must outlive it.
struct CountedWord {
    std::int64_t count;
    std::string_view word;  // UTF-8 bytes, as the tally keeps them
};

// The frequency report's ordering: the higher count first.  It never looks
// at the words, so the sort alone decides where equal counts end up.
inline bool compareByCount(const CountedWord& a, const CountedWord& b) { return a.count > b.count; }

// "N (D)": every word, then in parentheses the distinct ones.
void printCountSummary(const WordCounts& counts);
