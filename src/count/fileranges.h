// Counting a file that can be read at any place, range by range, on several
// workers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "count/inmemory.h"
#include "count/options.h"
#include "tally/wordcounts.h"

// Reads up to `size` bytes at `offset` into `into`: the number read, fewer
// only at the end of the input, or -1 when the read failed, errno then
// saying why.  Called from several threads at once.
using ReadAt =
    std::function<std::int64_t(std::int64_t offset, unsigned char* into, std::size_t size)>;

// Counts the UTF-8 text in [begin, end) of a file that can be read at any
// place, by up to options.workers threads.  The text is cut into ranges of
// options.rangeBytes, which the workers take one at a time; a range owns the
// pieces that start in it (a piece starts at `begin` or just after a space or
// line feed), reading on past its end to finish the last one.  So the ranges
// are counted in any order, each apart from the others, and together they
// count every piece once.  A file that ends before `end` (cut short while
// it is read) is a failed read, as is one that fails to read: readFailure
// says which.
WordCounts countFileRanges(const ReadAt& readAt, std::int64_t begin, std::int64_t end,
                           bool removeCarriageReturns, const CountingOptions& options);
