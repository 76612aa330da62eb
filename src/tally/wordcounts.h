// What counting a text gives: its words, each distinct one with its count,
// and what went wrong on the way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tally/countmap.h"

struct WordCounts {
    std::int64_t words = 0;  // every occurrence, duplicates included
    CountMap countMap;
    // Counting stopped at a word longer than the limit; the figures are not
    // those of the whole text and must not be reported.
    bool overlongWord = false;
    // A read failed part-way: the figures are those of part of the text.
    bool readFailed = false;
    // The words came through the UTF-16 stream path, where a word may hold
    // an unpaired surrogate (see words/wtf8.h); words read as UTF-8 never do.
    bool mayHoldSurrogates = false;
    // How many stretches of UTF-8 held bytes that are not plain UTF-8 and
    // went through Qt's decoder rather than straight from the bytes: 0 for
    // any well-formed text, which is what keeps it fast.
    std::size_t decodedStretches = 0;
};
