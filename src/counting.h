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
    // A read failed part-way: the figures are those of part of the text.
    bool readFailed = false;
    // The words came through the UTF-16 stream path, where a word may hold
    // an unpaired surrogate (see wtf8.h); words read as UTF-8 never do.
    bool mayHoldSurrogates = false;
    // How many stretches of UTF-8 held bytes that are not plain UTF-8 and
    // went through Qt's decoder rather than straight from the bytes: 0 for
    // any well-formed text, which is what keeps it fast.
    std::size_t decodedStretches = 0;
};

// How many characters the stream path reads at a time.  Large enough that
// the per-block work vanishes, small enough that memory stays flat.
inline constexpr int defaultBlockChars = 1 << 20;

// The longest run of text without a space or line feed that is counted, in
// UTF-8 bytes.  Such a run is one word however long, and it is held whole
// until it ends; past this length the input is refused rather than letting
// memory grow with the file.  White space at the start of the run does not
// count toward the limit, nor does anything after a comma or an inner tab
// has already made the run no word.
inline constexpr std::size_t maxWordBytes = std::size_t(1) << 28;

// How a device is counted.  The defaults are the program's; tests make the
// ranges tiny and the workers many, so that every boundary falls everywhere.
struct CountingOptions {
    // Threads that count at once; 1 counts on the calling thread alone.
    unsigned workers = 1;
    // A file is cut into ranges of this many bytes, which the workers take
    // one at a time; a pipe is read in blocks of this size.
    std::size_t rangeBytes = std::size_t(1) << 18;
    // A piece that runs this far past the end of its range (or fills a
    // whole block of a pipe) is taken in piece by piece, never held whole
    // as bytes (see longpiece.h).
    std::size_t longPieceBytes = std::size_t(1) << 18;
    // A worker's own tally is handed over to the shared one once it holds
    // this many distinct words, so that memory follows the vocabulary and
    // not the number of workers.  Measured on 2 M distinct words with 15
    // workers: from 8 Ki to 256 Ki the time hardly moves, the memory grows
    // from 120 to 400 MB; a vocabulary like the King James Bible's (26 k
    // words) fits below it whole and is handed over once.
    std::size_t spillDistinct = std::size_t(1) << 15;
    // Files smaller than this are counted on the calling thread whatever
    // `workers` says: starting threads would cost more than they save.
    std::int64_t smallInputBytes = std::int64_t(1) << 21;
    // The stream path's block, in characters.
    int blockChars = defaultBlockChars;
    std::size_t wordLimit = maxWordBytes;
};

// Counts the words of a text whose ends are piece boundaries (see wordscan.h).
void countWordsIn(QStringView text, WordCounts& counts);

// Reads an open device through a QTextStream with its default decoding, one
// block of `blockChars` characters at a time, and counts its words.  A word
// cut by a block boundary is carried into the next block whole.  It is the
// path of text that is not UTF-8: UTF-16 and UTF-32 with a byte-order mark,
// or anything under a locale whose encoding is not UTF-8.  Stops with
// overlongWord set at a run longer than `wordLimit` (see maxWordBytes).
WordCounts countTextStream(QIODevice& device, int blockChars = defaultBlockChars,
                           std::size_t wordLimit = maxWordBytes);

// Counts the words of an open device.  This is the one place that decides
// how: text in UTF-16 or UTF-32 (a byte-order mark says so), or under a
// locale encoding other than UTF-8, goes through countTextStream; all else
// is UTF-8, counted straight from its bytes by up to `options.workers`
// threads, from ranges of a file that can seek, or from blocks of a pipe
// read in order.  Bytes that are not well-formed UTF-8 are decoded by Qt's
// decoder where they stand, so the counts are those of the text stream in
// every case.
WordCounts countDevice(QIODevice& device, const CountingOptions& options = {});

// Opens `path` read-only in text mode and counts its words; nothing when the
// file cannot be opened or a read fails part-way, so that a damaged count is
// never reported as a true one.
std::optional<WordCounts> countFile(const QString& path, const CountingOptions& options = {});

// The same for a file already open read-only in text mode (one opened by
// the bytes of its name); nothing when a read fails part-way.
std::optional<WordCounts> countFile(QFile& file, const CountingOptions& options = {});
