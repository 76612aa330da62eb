// What a word is, found straight in well-formed UTF-8 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Words found straight in UTF-8 bytes, without decoding them to UTF-16: for
// well-formed UTF-8 these are exactly the words wordscan.h finds in the
// decoded text, as bytes.  A space and a line feed are one byte each and
// never part of a longer character, so the pieces between them are the same;
// everything else the word rules look at is ASCII too, except the trimmed
// Unicode spaces, which can only stand at a piece's ends.

// True when [begin, end) is UTF-8 that Qt's decoder takes unchanged: no
// overlong forms, no encoded surrogates, nothing above U+10FFFF, no stray or
// missing continuation bytes.  (The decoder keeps noncharacters such as
// U+FFFE, and so does this.)
bool isWellFormedUtf8(const unsigned char* begin, const unsigned char* end);

// The word in one piece of well-formed UTF-8 (the bytes between two
// separators), or an empty view when it yields none; the general case, for
// pieces the scan below cannot settle by itself.  With removeCarriageReturns
// the piece's carriage returns vanish first, as they do when a text-mode
// device is read, so "a\rb" is the word "ab"; otherwise a carriage return is
// the white space it is.  May copy the piece into `scratch`.
std::string_view wordInUtf8Piece(const unsigned char* begin, const unsigned char* end,
                                 bool removeCarriageReturns, std::string& scratch);

namespace utf8words {

enum ByteClass : unsigned char {
    plain = 0,
    separator = 1,  // space, line feed
    special = 2,    // comma, tab, vertical tab, form feed, carriage return
    nonAscii = 4,
};

inline constexpr std::array<unsigned char, 256> byteClasses = [] {
    std::array<unsigned char, 256> classes{};
    classes[' '] = classes['\n'] = separator;
    classes[','] = classes['\t'] = classes['\v'] = classes['\f'] = classes['\r'] = special;
    for (int byte = 0x80; byte < 0x100; ++byte) {
        classes[byte] = nonAscii;
    }
    return classes;
}();

inline bool isSeparatorByte(unsigned char byte) { return byte == ' ' || byte == '\n'; }

// Every multi-byte character QChar::isSpace takes starts with one of these
// bytes (U+0085 and U+00A0; U+1680 to U+3000); a unit test checks that over
// all code points.
inline bool mayBeUnicodeSpaceLead(unsigned char byte) {
    return byte == 0xC2 || (byte >= 0xE1 && byte <= 0xE3);
}

inline bool mayEndInUnicodeSpace(const unsigned char* begin, const unsigned char* end) {
    return (end - begin >= 2 && end[-2] == 0xC2) ||
           (end - begin >= 3 && end[-3] >= 0xE1 && end[-3] <= 0xE3);
}

}  // namespace utf8words

namespace utf8words {

// Bit i of each mask stands for byte i of a 64-byte chunk.
struct ChunkMasks {
    std::uint64_t separators;  // space, line feed
    // comma, tab, vertical tab, form feed, carriage return, non-ASCII: the
    // bytes that take a piece off the fast path
    std::uint64_t unusual;
};

inline ChunkMasks classify(const unsigned char* chunk) {
    ChunkMasks masks{0, 0};
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i lineFeed = _mm_set1_epi8('\n');
    const __m128i comma = _mm_set1_epi8(',');
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i four = _mm_set1_epi8(4);
    for (int part = 0; part < 4; ++part) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk + 16 * part));
        const __m128i isLineFeed = _mm_cmpeq_epi8(bytes, lineFeed);
        const __m128i isSeparator = _mm_or_si128(_mm_cmpeq_epi8(bytes, space), isLineFeed);
        // Tab to carriage return are 9 to 13: byte - 9 is at most 4.
        const __m128i tabToReturn =
            _mm_cmpeq_epi8(_mm_subs_epu8(_mm_sub_epi8(bytes, tab), four), _mm_setzero_si128());
        // The sign bit marks the non-ASCII bytes; the others are or-ed in.
        const __m128i isUnusual = _mm_or_si128(
            _mm_or_si128(_mm_andnot_si128(isLineFeed, tabToReturn), _mm_cmpeq_epi8(bytes, comma)),
            bytes);
        const int shift = 16 * part;
        masks.separators |= std::uint64_t(std::uint16_t(_mm_movemask_epi8(isSeparator))) << shift;
        masks.unusual |= std::uint64_t(std::uint16_t(_mm_movemask_epi8(isUnusual))) << shift;
    }
#else
    for (int i = 0; i < 64; ++i) {
        const unsigned char byteClass = byteClasses[chunk[i]];
        masks.separators |= std::uint64_t(byteClass == separator) << i;
        masks.unusual |= std::uint64_t(byteClass == special || byteClass == nonAscii) << i;
    }
#endif
    return masks;
}

inline int lowestBit(std::uint64_t bits) { return __builtin_ctzll(bits); }

// The word of a piece that holds an unusual byte (see ChunkMasks), given to
// onWord as forEachUtf8Word does, if it has one.
template <typename OnWord>
void onUnusualPiece(const unsigned char* begin, const unsigned char* end,
                    bool removeCarriageReturns, std::string& scratch, OnWord& onWord) {
    bool tabOrReturn = false;
    for (const unsigned char* byte = begin; byte != end; ++byte) {
        if (*byte == ',') {
            return;  // a comma drops the piece, whatever else it holds
        }
        tabOrReturn = tabOrReturn || byteClasses[*byte] == special;
    }
    // Only non-ASCII bytes: the piece is its own word unless it may start or
    // end in a Unicode space.
    if (!tabOrReturn && !mayBeUnicodeSpaceLead(*begin) && !mayEndInUnicodeSpace(begin, end)) {
        onWord(std::string_view(reinterpret_cast<const char*>(begin),
                                static_cast<std::size_t>(end - begin)),
               true);
        return;
    }
    // The piece is copied to scratch only to drop carriage returns.
    scratch.clear();
    const std::string_view word = wordInUtf8Piece(begin, end, removeCarriageReturns, scratch);
    if (!word.empty()) {
        onWord(word, scratch.empty());
    }
}

}  // namespace utf8words

// Calls onWord(std::string_view word, bool lasting) for every word of
// [begin, end), well-formed UTF-8 whose last byte is a separator, in text
// order.  A lasting word's view points into [begin, end); any other is valid
// only during the call.  The bytes are classified 64 at a time into bit
// masks, and the pieces are found from the separators' bits: a piece of
// plain ASCII, the common case, is its own word at the cost of a few bit
// operations; only a piece with an unusual byte is looked at byte by byte.
template <typename OnWord>
void forEachUtf8Word(const unsigned char* begin, const unsigned char* end,
                     bool removeCarriageReturns, std::string& scratch, OnWord&& onWord) {
    using namespace utf8words;
    const unsigned char* pieceStart = begin;
    // The piece in progress has an unusual byte in an earlier chunk.
    bool unusualBefore = false;
    for (const unsigned char* chunk = begin; chunk < end; chunk += 64) {
        ChunkMasks masks;
        if (end - chunk >= 64) {
            masks = classify(chunk);
        } else {
            unsigned char last[64] = {};
            std::memcpy(last, chunk, static_cast<std::size_t>(end - chunk));
            masks = classify(last);
        }
        std::uint64_t unusual = masks.unusual;
        for (std::uint64_t separators = masks.separators; separators != 0;
             separators &= separators - 1) {
            // The bits up to and including the separator that ends the piece.
            const std::uint64_t throughSeparator = separators ^ (separators - 1);
            const unsigned char* const pieceEnd = chunk + lowestBit(separators);
            if (!unusualBefore && (unusual & throughSeparator) == 0) {
                if (pieceEnd != pieceStart) {
                    onWord(std::string_view(reinterpret_cast<const char*>(pieceStart),
                                            static_cast<std::size_t>(pieceEnd - pieceStart)),
                           true);
                }
            } else {
                onUnusualPiece(pieceStart, pieceEnd, removeCarriageReturns, scratch, onWord);
            }
            unusual &= ~throughSeparator;
            unusualBefore = false;
            pieceStart = pieceEnd + 1;
        }
        unusualBefore = unusualBefore || unusual != 0;
    }
}
