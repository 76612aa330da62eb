// Where the ranges of words that threads merge apart begin in each report:
// the reports are plain files, cut by binary search for bounds sampled from
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A report read by its descriptor, of `size` bytes.
struct PlainReport {
    int descriptor;
    std::int64_t size;
};

// Where a range's piece of one report starts: at a line, with the last word
// in order before it (nothing at the start of the report).
struct PieceStart {
    std::int64_t offset = 0;
    std::optional<std::string> lastBefore;
};

struct MergePlan {
    // The words that end each range but the last (and begin the next one),
    // in order.
    std::vector<std::string> bounds;
    // For each range, where its piece of each report starts; a piece ends
    // where the next range's starts, the last one at the end of its report.
    std::vector<std::vector<PieceStart>> starts;
};

// Up to `ranges` ranges of about the same number of lines.  For reports in
// order, a range's pieces hold every line of its words, and no others but
// lines that may stand for a surrogate (see merging.h); for any other, the
// pieces of each report still follow one another from its start to its
// end, and each starts with the word the report's order has there, so that
// merging them checks every line as one merge of the whole would.
MergePlan planRanges(const std::vector<PlainReport>& reports, std::size_t ranges);
