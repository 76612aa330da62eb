// Counting a container of files: each file counted as if it were alone, all
// of them into one tally.
#pragma once

#include <QIODevice>
#include <functional>

#include "archive/containerformat.h"
#include "tally/wordcounts.h"

// Counts one file of a container, as countDevice counts an input.
using CountMember = std::function<WordCounts(QIODevice& member)>;

// Counts each regular file of the container `device` holds (see
// archive/containerreader.h) by `countMember`, and adds their counts up: no
// word joins the end of one file to the start of the next.  A damaged
// container, or a file whose reading failed, sets readFailed; a file with
// an overlong word ends the count there.
WordCounts countContainer(QIODevice& device, Container format, const CountMember& countMember);

// Adds the counts of one more file to `total`.
void addFileCounts(WordCounts& total, WordCounts&& file);
