// Where a zip's entries lie, as its central directory says: entries that
// overlap are the mark of a zip bomb.
#pragma once

#include <QIODevice>
#include <cstdint>
#include <vector>

// Whether two entries of the zip that `source` holds from its current
// position to its end overlap, each taken as its local header and the
// compressed data that follows it, at the places the central directory
// gives.  A zip that stores its data once and points every entry at it
// inflates to any size from a few kilobytes, and no zip tool writes one.
// False when no central directory can be found: the reader then judges the
// zip itself.  The device must be able to seek; its position is kept.
bool zipEntriesOverlap(QIODevice& source);

// An entry of a zip as its central directory gives it: where its local
// header starts, where its reading ends (its data and any data descriptor
// end where the next entry or the directory starts; a reader in order looks
// a little further), and whether it is a regular file rather
// than a directory or a link (by the file type of its Unix mode where its
// maker stored one, else by a name that ends in "/").
struct ZipEntry {
    std::int64_t begin;
    std::int64_t end;
    bool regularFile;
};

// What the central directory of the zip `source` holds says.
struct ZipDirectory {
    bool found = false;  // a directory that could be read whole
    bool overlapping = false;
    std::vector<ZipEntry> entries;  // in the order of their local headers
};

// Reads the central directory of the zip that `source` holds from its
// current position to its end, as zipEntriesOverlap does.
ZipDirectory readZipDirectory(QIODevice& source);
