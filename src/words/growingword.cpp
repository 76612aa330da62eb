// Applying the word rules to a piece as its units arrive.
#include "words/growingword.h"

#include <QStringView>
#include <algorithm>
#include <new>
#include <string>

#include "words/wordscan.h"
#include "words/wtf8.h"

void GrowingBytes::append(std::string_view more, std::size_t ceiling) {
    const std::size_t needed = size + more.size();
    if (needed > capacity) {
        const std::size_t doubled = std::max(capacity * 2, std::size_t(64));
        const std::size_t grown = std::max(needed, std::min(doubled, ceiling));
        char* const moved = static_cast<char*>(std::realloc(bytes.get(), grown));
        if (moved == nullptr) {
            throw std::bad_alloc();
        }
        static_cast<void>(bytes.release());
        bytes.reset(moved);
        capacity = grown;
    }
    std::copy(more.begin(), more.end(), bytes.get() + size);
    size = needed;
}

namespace {

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The UTF-8 length of units that hold no unpaired surrogate but may end in
// half of a pair.
std::size_t utf8Length(const char16_t* unit, const char16_t* end) {
    std::size_t length = 0;
    for (; unit != end; ++unit) {
        length += *unit < 0x80 ? 1U : *unit < 0x800 ? 2U : isLowSurrogate(*unit) ? 1U : 3U;
    }
    return length;
}

// Drops the piece, which held `heldBefore` bytes toward its word just
// before what drops it.
void dropPiece(OpenPiece& piece, std::size_t heldBefore, std::size_t wordLimit) {
    piece.overLimit = piece.overLimit || heldBefore > wordLimit;
    piece.dropped = true;
    piece.pendingHigh = 0;
    piece.word = GrowingBytes();
    piece.trailingSpace = GrowingBytes();
}

// Appends the bytes of `units` (see words/wtf8.h), growing `bytes` no further than
// the limit and the units need.
void appendUnits(QStringView units, GrowingBytes& bytes, std::size_t wordLimit) {
    std::string encoded;
    appendWtf8(units, encoded);
    bytes.append(encoded, wordLimit + encoded.size());
}

// Settles a high surrogate held back at the end of the previous stretch: it
// pairs with a low surrogate that opens this one, or stands alone.
const char16_t* settlePendingHigh(OpenPiece& piece, const char16_t* unit, const char16_t* end,
                                  std::size_t wordLimit) {
    if (piece.pendingHigh == 0 || unit == end) {
        return unit;
    }
    const char16_t pair[2] = {piece.pendingHigh, *unit};
    const bool paired = isLowSurrogate(*unit);
    appendUnits(QStringView(pair, paired ? 2 : 1), piece.word, wordLimit);
    piece.pendingHigh = 0;
    return paired ? unit + 1 : unit;
}

}  // namespace

void extendPiece(OpenPiece& piece, const char16_t* unit, const char16_t* const end,
                 std::size_t wordLimit) {
    unit = settlePendingHigh(piece, unit, end, wordLimit);
    while (unit != end && !piece.dropped) {
        const char16_t* const runEnd = std::find_if(unit, end, isTrimmedSpace);
        if (runEnd != unit) {
            // White space that drops the word (a tab, say) is inner once
            // more follows it; within a run only a comma can.
            if (!piece.trailingSpace.empty() && piece.trailingSpaceDrops) {
                dropPiece(piece, piece.heldBytes(), wordLimit);
                return;
            }
            const char16_t* const dropper = std::find_if(unit, runEnd, dropsWord);
            if (dropper != runEnd) {
                dropPiece(piece, piece.heldBytes() + utf8Length(unit, dropper), wordLimit);
                return;
            }
            piece.word.append(piece.trailingSpace.view(), wordLimit + piece.trailingSpace.size);
            piece.trailingSpace.size = 0;
            const bool holdBack = runEnd == end && isHighSurrogate(runEnd[-1]);
            appendUnits(QStringView(unit, runEnd - unit - (holdBack ? 1 : 0)), piece.word,
                        wordLimit);
            if (holdBack) {
                piece.pendingHigh = runEnd[-1];
            }
        }
        const char16_t* const spaceEnd = std::find_if_not(runEnd, end, isTrimmedSpace);
        if (piece.started()) {
            // A high surrogate held back would have ended the stretch.
            piece.trailingSpaceDrops =
                piece.trailingSpaceDrops || std::any_of(runEnd, spaceEnd, dropsWord);
            appendUnits(QStringView(runEnd, spaceEnd - runEnd), piece.trailingSpace, wordLimit);
        }
        unit = spaceEnd;
    }
}

std::string_view endPiece(OpenPiece& piece) {
    if (piece.pendingHigh != 0) {
        const char16_t alone[1] = {piece.pendingHigh};
        piece.pendingHigh = 0;
        // Its own three bytes and no room for more: nothing follows.
        appendUnits(QStringView(alone, 1), piece.word, 0);
    }
    if (piece.dropped) {
        return {};
    }
    return piece.word.view();
}
