// Where a zip's entries lie, as its central directory says: entries that
// overlap are the mark of a zip bomb.
#pragma once

#include <QIODevice>

// Whether two entries of the zip that `source` holds from its current
// position to its end overlap, each taken as its local header and the
// compressed data that follows it, at the places the central directory
// gives.  A zip that stores its data once and points every entry at it
// inflates to any size from a few kilobytes, and no zip tool writes one.
// False when no central directory can be found: the reader then judges the
// zip itself.  The device must be able to seek; its position is kept.
bool zipEntriesOverlap(QIODevice& source);
