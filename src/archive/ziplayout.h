// Where a zip's entries lie, as its central directory says, and whether the
// zip's records agree with each other: a zip that lies about its entries
// is refused rather than read in part or read twice.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <cstdint>
#include <string>
#include <vector>

// An entry of a zip as its central directory gives it: where its local
// header starts, where its reading ends (its data and any data descriptor
// end where the next entry or the directory starts; a reader in order looks
// a little further), and whether it holds a file's text rather than being a
// directory or a link (by the file type of its Unix mode where its maker
// stored one, a FIFO's data counted as a file's, else by a name that ends
// in "/").
struct ZipEntry {
    std::int64_t begin;
    std::int64_t end;
    bool regularFile;
};

// What the central directory of a zip says, or why it cannot be trusted.
struct ZipDirectory {
    // Empty when the zip can be read; else the reason, as a person reads
    // it ("member a.txt is encrypted").
    std::string refusal;
    std::vector<ZipEntry> entries;  // in the order of their local headers
};

// Reads the central directory of the zip that `source` holds from its
// current position to its end.  The zip is refused when its end record,
// its zip64 records and its central directory do not agree (the entries
// fill the stated size and number, the directory ends where the end
// record starts), when a local header is missing or names its member
// otherwise, when two entries overlap (a zip that stores its data once and
// points every entry at it inflates to any size from a few kilobytes, and
// no zip tool writes one), and when a member is encrypted.  The device must
// be able to seek; its position is kept.
ZipDirectory readZipDirectory(QIODevice& source);

// A local header that a reader of a zip in order met: where it starts in
// the zip and the name it gives.
struct StreamedHeader {
    std::int64_t at;
    QByteArray name;
};

// Checks the records at the end of a zip read in order, which `tail`
// holds (the zip from byte `tailStart`, where its reader met the central
// directory, to its end), as readZipDirectory checks those of a zip on
// disk, and their entries against the local headers the reader met, in
// the order of the zip: a pipe and a file give the same answer.  Empty
// when they agree, else the reason.
std::string checkStreamedZip(const QByteArray& tail, std::int64_t tailStart,
                             const std::vector<StreamedHeader>& headers);
