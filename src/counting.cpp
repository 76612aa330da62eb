#include "counting.h"

#include <QFile>
#include <QTextCodec>
#include <QTextStream>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "utf8words.h"
#include "wordscan.h"
#include "wtf8.h"

namespace {

constexpr int utf8Mib = 106;

const char16_t* unitsOf(const QString& text) {
    return reinterpret_cast<const char16_t*>(text.utf16());
}

void tally(const char16_t* begin, const char16_t* end, WordCounts& counts, std::string& scratch) {
    forEachWord(begin, end, [&](QStringView word) {
        scratch.clear();
        appendWtf8(word, scratch);
        counts.countMap.add(scratch);
        ++counts.words;
    });
}

bool startsWithUtf8ByteOrderMark(const unsigned char* begin, const unsigned char* end) {
    return end - begin >= 3 && begin[0] == 0xEF && begin[1] == 0xBB && begin[2] == 0xBF;
}

// The byte path reads the device raw and drops carriage returns itself, as
// QTextStream does; the device's text mode comes back on the way out.
struct RawReading {
    explicit RawReading(QIODevice& device) : device(device), textMode(device.isTextModeEnabled()) {
        device.setTextModeEnabled(false);
    }
    ~RawReading() { device.setTextModeEnabled(textMode); }
    RawReading(const RawReading&) = delete;
    RawReading& operator=(const RawReading&) = delete;

    QIODevice& device;
    const bool textMode;
};

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// A piece that runs on past the end of a block, held as the UTF-8 bytes of
// its word so far rather than as text: a piece of any length then costs one
// byte per byte and never meets QString's size limit.  The word rules are
// applied as the units arrive, so that the result is what wordInPiece would
// give for the whole piece.
struct OpenPiece {
    std::string word;           // from its first non-space unit to its last one so far
    std::string trailingSpace;  // white space after that, part of the word only if more follows
    bool trailingSpaceDrops = false;  // trailingSpace holds a tab, VT, FF or CR
    bool dropped = false;             // a comma or an inner tab, VT, FF or CR was seen
    char16_t pendingHigh = 0;         // a high surrogate whose low half may open the next block

    bool started() const { return !word.empty() || pendingHigh != 0; }
    std::size_t heldBytes() const { return word.size() + trailingSpace.size(); }
};

void dropPiece(OpenPiece& piece) {
    piece.dropped = true;
    piece.pendingHigh = 0;
    std::string().swap(piece.word);
    std::string().swap(piece.trailingSpace);
}

// Settles a high surrogate held back at the end of the previous block: it
// pairs with a low surrogate that opens this one, or stands alone.
const char16_t* settlePendingHigh(OpenPiece& piece, const char16_t* unit, const char16_t* end) {
    if (piece.pendingHigh == 0 || unit == end) {
        return unit;
    }
    const char16_t pair[2] = {piece.pendingHigh, *unit};
    const bool paired = isLowSurrogate(*unit);
    appendWtf8(QStringView(pair, paired ? 2 : 1), piece.word);
    piece.pendingHigh = 0;
    return paired ? unit + 1 : unit;
}

// Adds the units [unit, end), none of them a separator, to the piece.
void extendPiece(OpenPiece& piece, const char16_t* unit, const char16_t* const end) {
    unit = settlePendingHigh(piece, unit, end);
    while (unit != end && !piece.dropped) {
        const char16_t* const runEnd = std::find_if(unit, end, isTrimmedSpace);
        if (runEnd != unit) {
            if (std::find(unit, runEnd, u',') != runEnd ||
                (!piece.trailingSpace.empty() && piece.trailingSpaceDrops)) {
                dropPiece(piece);
                return;
            }
            piece.word += piece.trailingSpace;
            piece.trailingSpace.clear();
            const bool holdBack = runEnd == end && isHighSurrogate(runEnd[-1]);
            appendWtf8(QStringView(unit, runEnd - unit - (holdBack ? 1 : 0)), piece.word);
            if (holdBack) {
                piece.pendingHigh = runEnd[-1];
            }
        }
        const char16_t* const spaceEnd = std::find_if_not(runEnd, end, isTrimmedSpace);
        if (piece.started()) {
            // A high surrogate held back would have ended the block.
            piece.trailingSpaceDrops =
                piece.trailingSpaceDrops || std::any_of(runEnd, spaceEnd, dropsWord);
            appendWtf8(QStringView(runEnd, spaceEnd - runEnd), piece.trailingSpace);
        }
        unit = spaceEnd;
    }
}

// Counts the piece's word, if it has one, and empties the piece.
void finishPiece(OpenPiece& piece, WordCounts& counts) {
    if (piece.pendingHigh != 0) {
        const char16_t alone[1] = {piece.pendingHigh};
        appendWtf8(QStringView(alone, 1), piece.word);
    }
    if (!piece.dropped && !piece.word.empty()) {
        counts.countMap.add(piece.word);
        ++counts.words;
    }
    piece = OpenPiece();
}

// The byte path's buffer keeps this many bytes after the text it holds, so
// that a word's bytes may be read 16 at a time (see CountMap::addAll).
constexpr std::size_t paddingBytes = 16;

// Words found in the buffer and not counted yet: they are handed to the
// tally in batches (see CountMap::addAll).  The views must stay valid until
// the batch is counted.
struct WordBatch {
    std::array<std::string_view, 256> words;
    std::size_t size = 0;

    void countInto(WordCounts& counts) {
        counts.countMap.addAll(words.data(), size);
        counts.words += static_cast<std::int64_t>(size);
        size = 0;
    }
};

}  // namespace

void countWordsIn(QStringView text, WordCounts& counts) {
    std::string scratch;
    tally(text.utf16(), text.utf16() + text.size(), counts, scratch);
}

WordCounts countTextStream(QIODevice& device, int blockChars, std::size_t wordLimit) {
    QTextStream stream(&device);
    WordCounts counts;
    std::string scratch;
    // The unfinished piece at the end of the previous block.
    OpenPiece piece;
    for (;;) {
        const QString block = stream.read(blockChars);
        if (block.isEmpty()) {
            break;
        }
        const char16_t* const begin = unitsOf(block);
        const char16_t* const end = begin + block.size();
        const char16_t* const firstSeparator = std::find_if(begin, end, isSeparator);
        extendPiece(piece, begin, firstSeparator);
        if (piece.heldBytes() > wordLimit) {
            counts.overlongWord = true;
            return counts;
        }
        if (firstSeparator == end) {
            continue;
        }
        finishPiece(piece, counts);
        const char16_t* lastSeparator = end - 1;
        while (!isSeparator(*lastSeparator)) {
            --lastSeparator;
        }
        tally(firstSeparator, lastSeparator, counts, scratch);
        extendPiece(piece, lastSeparator + 1, end);
    }
    finishPiece(piece, counts);
    return counts;
}

std::optional<WordCounts> countUtf8Bytes(QIODevice& device, int blockBytes, std::size_t wordLimit) {
    if (QTextCodec::codecForLocale()->mibEnum() != utf8Mib) {
        return std::nullopt;
    }
    const RawReading raw(device);
    WordCounts counts;
    std::string scratch;
    bool atStart = true;
    WordBatch batch;
    // Counts a stretch of whole pieces, ending in a separator, with
    // paddingBytes readable after it.
    const auto countStretch = [&](const unsigned char* begin, const unsigned char* end) {
        if (atStart && startsWithUtf8ByteOrderMark(begin, end)) {
            return false;
        }
        atStart = false;
        if (!isWellFormedUtf8(begin, end)) {
            return false;
        }
        forEachUtf8Word(begin, end, raw.textMode, scratch,
                        [&](std::string_view word, bool lasting) {
                            if (!lasting) {
                                // Scratch changes with the next piece: count
                                // it now, after the words before it.
                                batch.countInto(counts);
                                counts.countMap.add(word);
                                ++counts.words;
                                return;
                            }
                            batch.words[batch.size++] = word;
                            if (batch.size == batch.words.size()) {
                                batch.countInto(counts);
                            }
                        });
        // The buffer changes before the next stretch.
        batch.countInto(counts);
        return true;
    };

    const auto block = static_cast<std::size_t>(std::max(blockBytes, 1));
    std::vector<unsigned char> buffer;
    // Bytes after the buffer's last separator: the start of a piece that the
    // next read completes, at carriedAt in the buffer.  The next read goes
    // right after them, and they are put where that is a 64-byte boundary:
    // the kernel copies a read to such an address several times faster than
    // to most others (measured here: 0.06 s of system time for 434 MB read
    // aligned, 0.22 s read 1 to 32 bytes past a boundary).
    std::size_t carried = 0;
    std::size_t carriedAt = 0;
    for (;;) {
        // Room for the read, and for moving what it leaves to carry on by up
        // to 63 bytes.
        if (buffer.size() < carriedAt + carried + block + 64 + paddingBytes) {
            buffer.resize(carriedAt + carried + block + 64 + paddingBytes);
        }
        unsigned char* const fresh = buffer.data() + carriedAt + carried;
        const qint64 got = device.read(reinterpret_cast<char*>(fresh), qint64(block));
        if (got <= 0) {
            break;
        }
        // A piece that may be too long to count goes to the stream path,
        // which decides on it by the word rules (its leading white space and
        // its carriage returns do not count toward the limit).
        if (carried + static_cast<std::size_t>(got) > wordLimit &&
            carried + static_cast<std::size_t>(
                          std::find_if(fresh, fresh + got, utf8words::isSeparatorByte) - fresh) >
                wordLimit) {
            return std::nullopt;
        }
        const unsigned char* cut = fresh + got;
        while (cut != fresh && !utf8words::isSeparatorByte(cut[-1])) {
            --cut;
        }
        carried += static_cast<std::size_t>(got);
        if (cut == fresh) {
            continue;
        }
        if (!countStretch(buffer.data() + carriedAt, cut)) {
            return std::nullopt;
        }
        const auto rest = static_cast<std::size_t>(buffer.data() + carriedAt + carried - cut);
        const auto restEnd = reinterpret_cast<std::uintptr_t>(buffer.data()) + rest;
        carriedAt = static_cast<std::size_t>((64 - restEnd % 64) % 64);
        std::memmove(buffer.data() + carriedAt, cut, rest);
        carried = rest;
    }
    // The last piece, closed by a line feed of our own, which ends it as the
    // end of the text does.
    buffer.resize(std::max(buffer.size(), carriedAt + carried + 1 + paddingBytes));
    buffer[carriedAt + carried] = '\n';
    if (!countStretch(buffer.data() + carriedAt, buffer.data() + carriedAt + carried + 1)) {
        return std::nullopt;
    }
    return counts;
}

WordCounts countDevice(QIODevice& device, int blockChars, std::size_t wordLimit) {
    if (!device.isSequential()) {
        const qint64 start = device.pos();
        if (std::optional<WordCounts> counts =
                countUtf8Bytes(device, std::min(blockChars, largestBlockBytes), wordLimit)) {
            return std::move(*counts);
        }
        device.seek(start);
    }
    return countTextStream(device, blockChars, wordLimit);
}

std::optional<WordCounts> countFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return std::nullopt;
    }
    return countFile(file);
}

std::optional<WordCounts> countFile(QFile& file) {
    WordCounts counts = countDevice(file);
    // A failed read looks like the end of the file to both paths; only the
    // file itself remembers that the text was cut short.
    if (file.error() != QFileDevice::NoError) {
        return std::nullopt;
    }
    return counts;
}
