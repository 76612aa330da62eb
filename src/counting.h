#pragma once

#include <QFile>
#include <QIODevice>
#include <QString>
#include <QStringView>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "countmap.h"

struct WordCounts {
    std::int64_t words = 0;  // every occurrence, duplicates included
    CountMap countMap;
    // Counting stopped at a word longer than the limit; the figures are not
    // those of the whole text and must not be reported.
    bool overlongWord = false;
};

// How many characters (or bytes) are read at a time.  Large enough that the
// per-block work vanishes, small enough that memory stays flat.
inline constexpr int defaultBlockChars = 1 << 20;
// The byte path reads less at a time: a block that stays in the processor's
// cache leaves room there for the tally, and was measured faster.
inline constexpr int largestBlockBytes = 1 << 16;

// The longest run of text without a space or line feed that is counted, in
// UTF-8 bytes.  Such a run is one word however long, and it is held whole
// until it ends; past this length the input is refused rather than letting
// memory grow with the file.  White space at the start of the run does not
// count toward the limit, nor does anything after a comma or an inner tab
// has already made the run no word.  The limit is checked on runs that cross
// a block boundary: a word inside one block is far shorter.  The stream path
// decides; the byte path hands any piece that long over to it.
inline constexpr std::size_t maxWordBytes = std::size_t(1) << 28;

// Counts the words of a text whose ends are piece boundaries (see wordscan.h).
void countWordsIn(QStringView text, WordCounts& counts);

// Reads an open device through a QTextStream with its default decoding, one
// block of `blockChars` characters at a time, and counts its words.  A word
// cut by a block boundary is carried into the next block whole.  Takes any
// text the stream can read: UTF-16 and UTF-32 with a byte-order mark,
// invalid UTF-8, other locale encodings, pipes.  Stops with overlongWord set
// at a run longer than `wordLimit` (see maxWordBytes).
WordCounts countTextStream(QIODevice& device, int blockChars = defaultBlockChars,
                           std::size_t wordLimit = maxWordBytes);

// Counts the words of an open device straight from its bytes, `blockBytes`
// at a time, without decoding them: the same counts as countTextStream for
// every input it accepts, several times faster.  It accepts only what the
// stream would decode byte for byte: well-formed UTF-8 without a byte-order
// mark, read under a UTF-8 locale.  For anything else it stops and gives
// nothing, having read part of the device.  Carriage returns vanish when the
// device is in text mode, as the stream would see them.  It also gives up on
// a piece of more than `wordLimit` bytes, leaving the stream to decide.
std::optional<WordCounts> countUtf8Bytes(QIODevice& device, int blockBytes = largestBlockBytes,
                                         std::size_t wordLimit = maxWordBytes);

// Counts the words of an open device: from its bytes (at most
// largestBlockBytes at a time) where that gives the stream's counts, through the stream otherwise,
// starting over from where it started when the bytes turn out not to be plain UTF-8.  A device that
// cannot be read twice (a pipe) goes through the stream from the start.
WordCounts countDevice(QIODevice& device, int blockChars = defaultBlockChars,
                       std::size_t wordLimit = maxWordBytes);

// Opens `path` read-only in text mode and counts its words; nothing when the
// file cannot be opened or a read fails part-way, so that a damaged count is
// never reported as a true one.
std::optional<WordCounts> countFile(const QString& path);

// The same for a file already open read-only in text mode (one opened by
// the bytes of its name); nothing when a read fails part-way.
std::optional<WordCounts> countFile(QFile& file);
