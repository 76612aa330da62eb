#pragma once

#include <QIODevice>

#include "counting.h"

// Counts the UTF-8 text of a device that can only be read in order (a
// pipe, a FIFO, a terminal, a file whose size is not known) on up to
// options.workers threads (8 at most).  They take turns to read a block of
// options.rangeBytes into a buffer of their own, cut it after its last space
// or line feed, leave the rest for the next reader, and count their block
// while the next one reads.  A piece with no separator in a whole block is
// taken in by the worker that meets it, piece by piece (see longpiece.h),
// while the others wait.  The device is read raw; carriage returns are
// removed as text mode would when `removeCarriageReturns`.
WordCounts countPipeBlocks(QIODevice& device, bool removeCarriageReturns,
                           const CountingOptions& options);
