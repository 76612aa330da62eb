// Counting UTF-8 text held in memory: what every worker does with its range or
// block.
#pragma once

#include <QTextCodec>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "count/options.h"
#include "tally/wordcounts.h"

// Counting a stretch of UTF-8 text held in memory: the work every worker
// does, on the ranges of a file or the blocks of a pipe.  A stretch is made
// of whole pieces: it starts where a piece starts (the start of the input,
// or just after a space or line feed) and ends just after a space or line
// feed, or at the end of the input.  At such a place Qt's UTF-8 decoder holds
// no state, so a stretch can be decoded on its own and give the very
// characters the whole text would.

// Bytes the buffer of a stretch must have to spare after its end: a word's
// bytes are read 16 at a time (see CountMap::addAll), and a stretch that
// ends the input gets a line feed of its own there.
inline constexpr std::size_t stretchPaddingBytes = 32;

// Where a stretch stands in the input.
struct StretchPlace {
    bool atInputStart = false;          // only there can a byte-order mark stand
    bool atInputEnd = false;            // the last piece may end without a separator
    bool removeCarriageReturns = true;  // the device is in text mode
};

// Words found in a stretch and not counted yet: they are handed to the
// tally in batches (see CountMap::addAll).  The views must stay valid until
// the batch is counted.
struct WordBatch {
    std::array<std::string_view, 256> words;
    std::size_t size = 0;
};

// Qt's UTF-8 codec, looked up once: the first call, on the thread that
// starts the workers, makes every later one a plain read.
QTextCodec* utf8Codec();

// What one worker owns while it counts: its tally and its working space.
struct StretchCounter {
    WordCounts counts;
    std::string scratch;
    WordBatch batch;
    QTextCodec* utf8 = utf8Codec();
};

// Counts the words of the stretch [begin, end), which has
// stretchPaddingBytes writable after it, into the counter's tally: straight
// from the bytes where they are well-formed UTF-8, through Qt's decoder
// where they are not, 64 KiB at a time so that either way the bytes are
// still in the processor's cache when they are counted.
void countStretch(StretchCounter& counter, unsigned char* begin, unsigned char* end,
                  const StretchPlace& place);

// True when `bytes` start with the UTF-8 form of U+FEFF.
bool startsWithByteOrderMark(const unsigned char* begin, const unsigned char* end);

inline bool isSeparatorByte(unsigned char byte) { return byte == ' ' || byte == '\n'; }
