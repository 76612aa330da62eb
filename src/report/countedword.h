// One line of a word report, and the frequency report's ordering of them.
#pragma once

#include <cstdint>
#include <string_view>

// One line of a word report.  The word views a key of the tally it came
// from, so the tally must outlive it.
struct CountedWord {
    std::int64_t count;
    std::string_view word;  // UTF-8 bytes, as the tally keeps them
    // The word's first sixteen bytes, big-endian and zero-padded, kept
    // beside it so that most comparisons of the alphabetical sort never
    // reach the words, which lie scattered through the tally.  (Eight bytes
    // were not enough: in a vocabulary of millions, half the words share
    // their first eight bytes with another.)
    std::uint64_t head = 0;  // bytes 1 to 8
    std::uint64_t next = 0;  // bytes 9 to 16
};

// The frequency report's ordering: the higher count first.  It never looks
// at the words, so the sort alone decides where equal counts end up.
inline bool compareByCount(const CountedWord& a, const CountedWord& b) { return a.count > b.count; }
