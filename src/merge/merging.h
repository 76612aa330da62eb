// The k-way merge of alphabetical reports: each word once, its counts added,
// in the order of the alphabetical report, with every input checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "merge/reportinput.h"
#include "report/utf16order.h"

// What makes a merge refuse its inputs, found at a line of one of them.
enum class FaultKind {
    notOfTheForm,
    zeroCount,
    countTooLarge,
    twice,        // the word of an earlier line again
    outOfOrder,   // before the word of an earlier line
    unreadable,   // reading failed after `line` lines
    sumTooLarge,  // the word's counts add up past 2^63-1
};

struct MergeFault {
    FaultKind kind;
    std::size_t input;  // index among the inputs
    std::int64_t line;
    std::int64_t earlierLine = 0;  // for twice and outOfOrder
};

// Ordinal UTF-16 order of UTF-8 words, the order of the alphabetical report.
struct PrintedOrder {
    bool operator()(const std::string& a, const std::string& b) const {
        return precedesInUtf16(a, b);
    }
};

// A word that lexitally printed with a '?' for an unpaired surrogate stands
// in its report where the surrogate sorts, not where the '?' does, so it can
// come before words it follows in print, and two such words can print
// alike.  Such a line, one that does not come after every line before it in
// its report, is taken aside here, its count added to that of the same
// printed word from anywhere, and merged into the report at the end.
struct AsideWord {
    std::int64_t count = 0;
    std::size_t input = 0;  // where its count was last added, to name it
    std::int64_t line = 0;
};
using WordsAside = std::map<std::string, AsideWord, PrintedOrder>;

struct MergeResult {
    // The first fault of the first input (in the order given) that has
    // one; else the first sum found too large.
    std::optional<MergeFault> fault;
    WordsAside aside;
    // Every count added up, which may pass 2^63-1 though no word's does.
    std::int64_t words = 0;
    bool tooManyWords = false;
};

// Merges the reports: `merged` gets each word that stands in order in its
// reports, once, with its counts added, in the order of the alphabetical
// report.  A faulty input is read no further, but the others are, so that
// the fault reported is the same whatever order the merge met them in; once
// a fault is known, `merged` gets nothing more.
MergeResult mergeReports(std::vector<std::unique_ptr<ReportInput>>& inputs,
                         const std::function<void(std::string_view, std::int64_t)>& merged);

// Adds `count` to `sum`: false when the sum would pass 2^63-1.
inline bool addCount(std::int64_t& sum, std::int64_t count) {
    return !__builtin_add_overflow(sum, count, &sum);
}
