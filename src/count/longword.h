// A piece too long for a range or a block, decoded and taken in piece by
// piece.
#pragma once

#include <QTextDecoder>
#include <cstddef>
#include <memory>
#include <string>

#include "count/inmemory.h"
#include "words/growingword.h"

// A piece too long to hold as bytes in a range or a block (a word of
// megabytes, or a file with no space or line feed at all): its bytes are
// decoded as they arrive and taken into an OpenPiece, which holds only its
// word so far, and the word limit is checked as it grows.
struct LongPiece {
    OpenPiece piece;
    std::unique_ptr<QTextDecoder> decoder;
    bool atInputStart = false;  // its first bytes may be a byte-order mark
    std::string startBytes;     // the input's first bytes, until there are three
    // The bytes after the last place where Qt's decoder holds nothing back,
    // kept for the next block: the decoder turns bytes it cannot take that
    // are split between two calls into fewer U+FFFD than the same bytes in
    // one call, so each call ends where the whole text would be no different.
    std::string heldBack;
    bool removeCarriageReturns = true;
    std::size_t wordLimit = maxWordBytes;
};

LongPiece startLongPiece(QTextCodec* utf8, const StretchPlace& place, std::size_t wordLimit);

// Takes in the bytes [begin, end) of the piece; returns the place just after
// the separator that ends it, or `end` when it goes on (then `ended` is
// false).  Check overlong() after each call.
const unsigned char* extendLongPiece(LongPiece& longPiece, const unsigned char* begin,
                                     const unsigned char* end, bool& ended);

// The piece holds more than the word limit allows: the input is refused.
// Every byte held back becomes a character of at least one byte, so a piece
// that holds back more than the limit would pass it too.
inline bool overlong(const LongPiece& longPiece) {
    return longPiece.piece.refused(longPiece.wordLimit) ||
           longPiece.heldBack.size() > longPiece.wordLimit;
}

// Counts the piece's word, if it has one.  At the end of the input the
// bytes of a character it cuts off are dropped, as the decoder would.
void finishLongPiece(LongPiece& longPiece, WordCounts& counts);
