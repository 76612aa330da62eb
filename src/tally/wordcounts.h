// What counting a text gives: its words, each distinct one with its count,
// and what went wrong on the way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tally/countmap.h"

struct WordCounts {
    std::int64_t words = 0;  // every occurrence, duplicates included
    CountMap countMap;
    // Counting stopped at a word longer than the limit; the figures are not
    // those of the whole text and must not be reported.
    bool overlongWord = false;
    // Why a read failed part-way, in the words the user is told after the
    // file's name ("damaged at byte 18432 (gzip: invalid block type)",
    // "Is a directory"), set where the failure was found; empty while
    // nothing failed.  The figures of a failed read are those of part of
    // the text.
    std::string readFailure;
    bool readFailed() const { return !readFailure.empty(); }
    // Keeps the first reason given, which is where the failure was found; a
    // reader that knows of a deeper cause (the damaged compression under a
    // container that ended too soon) puts that in its place itself.
    void failRead(const std::string& reason) {
        if (readFailure.empty()) {
            readFailure = reason.empty() ? std::string("read error") : reason;
        }
    }
    // The words came through the UTF-16 stream path, where a word may hold
    // an unpaired surrogate (see words/wtf8.h); words read as UTF-8 never do.
    bool mayHoldSurrogates = false;
    // How many stretches of UTF-8 held bytes that are not plain UTF-8 and
    // went through Qt's decoder rather than straight from the bytes: 0 for
    // any well-formed text, which is what keeps it fast.
    std::size_t decodedStretches = 0;
};
