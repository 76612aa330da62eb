// Counting an input that can only be read in order: a pipe, a FIFO, a
// terminal.
#pragma once

#include <QIODevice>

#include "count/options.h"
#include "tally/wordcounts.h"

// Counts the UTF-8 text of a device that can only be read in order (a
// pipe, a FIFO, a terminal, a file whose size is not known) on up to
// options.workers threads.  One of them, the calling thread, reads blocks
// of options.rangeBytes, cuts each after its last space or line feed and
// carries the rest into the next; the others count the blocks, each apart
// from the others.  A piece with no separator in a whole block is taken in
// by the reader itself, piece by piece (see count/longword.h).  The device is
// read raw; carriage returns are removed as text mode would when
// `removeCarriageReturns`.
WordCounts countPipeBlocks(QIODevice& device, bool removeCarriageReturns,
                           const CountingOptions& options);
