#include "openpiece.h"

#include <QStringView>
#include <algorithm>

#include "wordscan.h"
#include "wtf8.h"

namespace {

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The UTF-8 length of units that hold no unpaired surrogate but may end in
// half of a pair.
std::size_t utf8Length(const char16_t* unit, const char16_t* end) {
    std::size_t length = 0;
    for (; unit != end; ++unit) {
        length += *unit < 0x80 ? 1 : *unit < 0x800 ? 2 : isLowSurrogate(*unit) ? 1 : 3;
    }
    return length;
}

// Drops the piece, which held `heldBefore` bytes toward its word just
// before what drops it.
void dropPiece(OpenPiece& piece, std::size_t heldBefore, std::size_t wordLimit) {
    piece.overLimit = piece.overLimit || heldBefore > wordLimit;
    piece.dropped = true;
    piece.pendingHigh = 0;
    std::string().swap(piece.word);
    std::string().swap(piece.trailingSpace);
}

// Makes room for `more` bytes in `bytes`.  A string doubles as it grows,
// which near a limit of 256 MiB would take 512; this grows it the same way
// but never past what the limit and the bytes at hand need.
void reserveBounded(std::string& bytes, std::size_t more, std::size_t wordLimit) {
    const std::size_t needed = bytes.size() + more;
    if (needed <= bytes.capacity()) {
        return;
    }
    const std::size_t ceiling = std::max(needed, wordLimit + more);
    bytes.reserve(std::min(std::max(needed, bytes.capacity() * 2), ceiling));
}

// Settles a high surrogate held back at the end of the previous stretch: it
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

}  // namespace

void extendPiece(OpenPiece& piece, const char16_t* unit, const char16_t* const end,
                 std::size_t wordLimit) {
    // A unit takes at most three bytes, a pending high surrogate four.
    const std::size_t mostBytes = 3 * static_cast<std::size_t>(end - unit) + 4;
    unit = settlePendingHigh(piece, unit, end);
    while (unit != end && !piece.dropped) {
        const char16_t* const runEnd = std::find_if(unit, end, isTrimmedSpace);
        if (runEnd != unit) {
            const char16_t* const comma = std::find(unit, runEnd, u',');
            if (!piece.trailingSpace.empty() && piece.trailingSpaceDrops) {
                dropPiece(piece, piece.heldBytes(), wordLimit);
                return;
            }
            if (comma != runEnd) {
                dropPiece(piece, piece.heldBytes() + utf8Length(unit, comma), wordLimit);
                return;
            }
            reserveBounded(piece.word, piece.trailingSpace.size() + mostBytes, wordLimit);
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
            // A high surrogate held back would have ended the stretch.
            piece.trailingSpaceDrops =
                piece.trailingSpaceDrops || std::any_of(runEnd, spaceEnd, dropsWord);
            reserveBounded(piece.trailingSpace, mostBytes, wordLimit);
            appendWtf8(QStringView(runEnd, spaceEnd - runEnd), piece.trailingSpace);
        }
        unit = spaceEnd;
    }
}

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
