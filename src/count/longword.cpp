// Taking in a piece too long for a range or block, as bytes arrive.
#include "count/longword.h"

#include <QString>
#include <algorithm>

#include "count/textstream.h"
#include "words/utf8words.h"

LongPiece startLongPiece(QTextCodec* utf8, const StretchPlace& place, std::size_t wordLimit) {
    LongPiece longPiece;
    longPiece.decoder.reset(utf8->makeDecoder(QTextCodec::IgnoreHeader));
    longPiece.atInputStart = place.atInputStart;
    longPiece.removeCarriageReturns = place.removeCarriageReturns;
    longPiece.wordLimit = wordLimit;
    return longPiece;
}

namespace {

// Where Qt's decoder holds nothing back: just after an ASCII byte or a whole
// well-formed character, the last such place in `bytes` (0 when there is
// none).  Bytes after it may be the start of a character, or bytes the
// decoder cannot take, whose U+FFFD depend on what follows.
std::size_t lastCleanEnd(const std::string& bytes) {
    const auto* const data = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t at = bytes.size(); at-- > 0;) {
        const unsigned char byte = data[at];
        if (byte < 0x80) {
            return at + 1;
        }
        if (byte < 0xC0) {
            continue;
        }
        const std::size_t length = byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        if (at + length <= bytes.size() && isWellFormedUtf8(data + at, data + at + length)) {
            return at + length;
        }
    }
    return 0;
}

void takeInUnits(LongPiece& longPiece, QString units) {
    if (longPiece.removeCarriageReturns) {
        units.remove(QLatin1Char('\r'));
    }
    const auto* const first = reinterpret_cast<const char16_t*>(units.utf16());
    extendPiece(longPiece.piece, first, first + units.size(), longPiece.wordLimit);
}

// Decodes bytes of the piece.  The separator that ends it goes through the
// decoder too, so that a character it cuts short becomes U+FFFD as it would
// in the whole text; then it is taken off again.
void takeIn(LongPiece& longPiece, const unsigned char* begin, const unsigned char* end,
            bool withSeparator) {
    if (longPiece.piece.dropped) {
        return;  // nothing more it holds can matter
    }
    std::string bytes = std::move(longPiece.heldBack);
    longPiece.heldBack.clear();
    bytes.append(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
    if (!withSeparator) {
        const std::size_t clean = lastCleanEnd(bytes);
        longPiece.heldBack.assign(bytes, clean, std::string::npos);
        bytes.resize(clean);
    }
    QString units = longPiece.decoder->toUnicode(bytes.data(), static_cast<int>(bytes.size()));
    if (withSeparator) {
        units.chop(1);
    }
    takeInUnits(longPiece, std::move(units));
}

}  // namespace

const unsigned char* extendLongPiece(LongPiece& longPiece, const unsigned char* begin,
                                     const unsigned char* end, bool& ended) {
    const unsigned char* const separator = std::find_if(begin, end, isSeparatorByte);
    ended = separator != end;
    const unsigned char* const stop = ended ? separator + 1 : end;
    if (longPiece.atInputStart) {
        // Only the first three bytes of the input can be a byte-order mark;
        // they may arrive in more than one call.
        longPiece.startBytes.append(reinterpret_cast<const char*>(begin),
                                    static_cast<std::size_t>(stop - begin));
        if (longPiece.startBytes.size() < 3 && !ended) {
            return end;
        }
        longPiece.atInputStart = false;
        const auto* const first =
            reinterpret_cast<const unsigned char*>(longPiece.startBytes.data());
        const unsigned char* const last = first + longPiece.startBytes.size();
        takeIn(longPiece, startsWithByteOrderMark(first, last) ? first + 3 : first, last, ended);
        std::string().swap(longPiece.startBytes);
        return stop;
    }
    takeIn(longPiece, begin, stop, ended);
    return stop;
}

void finishLongPiece(LongPiece& longPiece, WordCounts& counts) {
    if (longPiece.atInputStart) {
        // The input ended within its first three bytes: too few for a mark.
        const auto* const first =
            reinterpret_cast<const unsigned char*>(longPiece.startBytes.data());
        takeIn(longPiece, first, first + longPiece.startBytes.size(), false);
    }
    // What the end of the input cut off goes to the decoder as the whole
    // text's last bytes would; it keeps what it cannot finish.
    takeInUnits(longPiece,
                longPiece.decoder->toUnicode(longPiece.heldBack.data(),
                                             static_cast<int>(longPiece.heldBack.size())));
    finishPiece(longPiece.piece, counts);
}
