// Counting an input that can only be read in order: a pipe, a FIFO, a
// terminal.
#pragma once

#include <QIODevice>
#include <memory>
#include <string>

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

// Counts the texts of devices read in order one after another, each as
// countPipeBlocks counts it alone (its own start and byte-order mark, its
// last piece ending with it), on one set of workers and into one tally that
// last from the first device to the end of the last: the files of a
// container come one after another, and starting the threads again for
// each would leave most of them idle for most of a file.  Used by one
// thread; the threads it starts count its blocks.
class PipeBlockRun {
public:
    explicit PipeBlockRun(const CountingOptions& options);
    ~PipeBlockRun();
    PipeBlockRun(const PipeBlockRun&) = delete;
    PipeBlockRun& operator=(const PipeBlockRun&) = delete;

    // Counts one more device to its end.  What it returns holds no words,
    // only why its read failed or whether it held an overlong word; after
    // either the run counts no more.
    WordCounts add(QIODevice& device, bool removeCarriageReturns);
    // The counts of every device added, once they are all counted.
    WordCounts finish();

private:
    struct Run;
    WordCounts failure() const;

    std::unique_ptr<Run> run;
    std::string readFailure;
    bool overlong = false;
};
