// The k-way merge of alphabetical reports: each word once, its counts added,
// in the order of the alphabetical report, with every input checked.  A
// merge may cover a range of the words, from parts of the reports, so that
// ranges are merged on several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "merge/reportinput.h"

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
};

// A word that lexitally printed with a '?' for an unpaired surrogate stands
// in its report where the surrogate sorts, not where the '?' does, so it can
// come before words it follows in print, and two such words can print
// alike.  Such a line (one with a '?' that does not come after every line
// before it in its report) is taken aside, and merged into the report at
// the end as printed.
struct AsideLine {
    std::string word;
    std::int64_t count;
    std::size_t input;
    std::int64_t line;
};

// One input's share of a merge.
struct MergePiece {
    ReportInput* input = nullptr;
    // The last word in order before the piece, against which its first line
    // is judged; nothing for a piece that starts its report.
    std::optional<std::string> lastBefore;
};

// Gets the merged words, in order.
class MergedWords {
public:
    virtual ~MergedWords() = default;
    virtual void add(std::string_view word, std::int64_t count) = 0;
};

// What the merge of one range found; lines are counted from the start of
// each piece.
struct RangeMerge {
    std::vector<std::optional<MergeFault>> faults;  // each input's first
    std::vector<std::int64_t> lines;                // read from each piece
    std::optional<MergeFault> sumTooLarge;          // the first in the merge's order
    std::vector<AsideLine> aside;
    std::int64_t words = 0;  // every count added up
    bool tooManyWords = false;
};

// Merges the pieces (one for each input, in the inputs' order): `merged`
// gets each word once, with its counts added, in the order of the
// alphabetical report.  A faulty piece is read no further, but the others are, so that
// the fault reported is the same whatever order the merge met them in; once
// a fault is known, `merged` gets nothing more.
RangeMerge mergeRange(std::vector<MergePiece>& pieces, MergedWords& merged);

struct AsideWord {
    std::string word;
    std::int64_t count;
};

// What the whole merge found.
struct MergeResult {
    // The first fault of the first input (in the order given) that has
    // one; else the first word of the merge whose sum is too large; else
    // one among the words taken aside.
    std::optional<MergeFault> fault;
    // The words taken aside in the alphabetical report's order, each once
    // with its counts added.
    std::vector<AsideWord> aside;
    std::int64_t words = 0;
    bool tooManyWords = false;  // every count added up passes 2^63-1
};

// The ranges' findings joined, the ranges given in the order of their words
// and each input's pieces in the order of the report.
MergeResult joinRanges(std::vector<RangeMerge>& ranges, std::size_t inputs);

// Adds `count` to `sum`: false when the sum would pass 2^63-1.
inline bool addCount(std::int64_t& sum, std::int64_t count) {
    return !__builtin_add_overflow(sum, count, &sum);
}
