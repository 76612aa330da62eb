// Counting a container of files: each file counted as if it were alone, all
// of them into one tally.
#pragma once

#include <QIODevice>
#include <functional>

#include "archive/containerformat.h"
#include "count/options.h"
#include "tally/wordcounts.h"

// Counts one file of a container on up to `workers` threads, as countDevice
// counts an input.  Called from several threads at once, each with a file
// of its own.
using CountMember = std::function<WordCounts(QIODevice& member, unsigned workers)>;

// Counts each regular file of the container `device` holds (see
// archive/containerreader.h) by `countMember`, and adds their counts up: no
// word joins the end of one file to the start of the next.  Files stored as
// they are in a tar or cpio on disk, each too small to keep several workers
// busy, are counted several at once, one worker each, while the container is
// read on; any other file on all of options.workers.  A damaged container,
// or a file whose reading failed, sets readFailed; a file with an overlong
// word ends the count there.
WordCounts countContainer(QIODevice& device, Container format, const CountingOptions& options,
                          const CountMember& countMember);

// Adds the counts of one more file to `total`.
void addFileCounts(WordCounts& total, WordCounts&& file);
