#pragma once

#include <QIODevice>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>

#include "countmap.h"

struct WordCounts {
    std::int64_t words = 0;  // every occurrence, duplicates included
    CountMap countMap;
};

// How many characters (or bytes) are read at a time.  Large enough that the
// per-block work vanishes, small enough that memory stays flat.
inline constexpr int defaultBlockChars = 1 << 20;
// The byte path reads less at a time: a block that stays in the processor's
// cache leaves room there for the tally, and was measured faster.
inline constexpr int largestBlockBytes = 1 << 16;

// Counts the words of a text whose ends are piece boundaries (see wordscan.h).
void countWordsIn(QStringView text, WordCounts& counts);

// Reads an open device through a QTextStream with its default decoding, one
// block of `blockChars` characters at a time, and counts its words.  A word
// cut by a block boundary is carried into the next block whole.  Takes any
// text the stream can read: UTF-16 and UTF-32 with a byte-order mark,
// invalid UTF-8, other locale encodings, pipes.
WordCounts countTextStream(QIODevice& device, int blockChars = defaultBlockChars);

// Counts the words of an open device straight from its bytes, `blockBytes`
// at a time, without decoding them: the same counts as countTextStream for
// every input it accepts, several times faster.  It accepts only what the
// stream would decode byte for byte: well-formed UTF-8 without a byte-order
// mark, read under a UTF-8 locale.  For anything else it stops and gives
// nothing, having read part of the device.  Carriage returns vanish when the
// device is in text mode, as the stream would see them.
std::optional<WordCounts> countUtf8Bytes(QIODevice& device, int blockBytes = largestBlockBytes);

// Counts the words of an open device: from its bytes (at most
// largestBlockBytes at a time) where that gives the stream's counts, through the stream otherwise,
// starting over from where it started when the bytes turn out not to be plain UTF-8.  A device that
// cannot be read twice (a pipe) goes through the stream from the start.
WordCounts countDevice(QIODevice& device, int blockChars = defaultBlockChars);

// Opens `path` read-only in text mode and counts its words; nothing when the
// file cannot be opened or a read fails part-way, so that a damaged count is
// never reported as a true one.
std::optional<WordCounts> countFile(const QString& path);
