// The alphabetical order of words held as UTF-8: ordinal UTF-16 order, as
// QString compares, decided from the bytes.  What the sorts call for every
// comparison is inline here, so that it is inlined into them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "report/countedword.h"

// The first eight bytes of a word as CountedWord::head holds them.
inline std::uint64_t leadingBytes(std::string_view word) {
    std::uint64_t head = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        head = (head << 8) | (i < word.size() ? static_cast<unsigned char>(word[i]) : 0U);
    }
    return head;
}

// Lead bytes of U+D000..U+FFFF, which hold the surrogates and U+E000..U+FFFF.
inline bool leadsHighBmp(unsigned char lead) { return lead >= 0xED && lead <= 0xEF; }
inline bool leadsSupplementary(unsigned char lead) { return lead >= 0xF0; }

// True when the word held in bytes `a` comes before `b` in ordinal order of
// their UTF-16 code units (QString's operator<), for UTF-8 keys and for the
// encoded lone surrogates of wtf8.h alike.
bool precedesInUtf16(std::string_view a, std::string_view b);

// Whether x and y, eight bytes from the same place in two words, settle
// which word comes first: they differ, and their first differing byte decides
// in byte order unless both bytes lead code points from U+D000 on (see
// precedesInUtf16).  A shorter word's zero padding is below any byte of the
// longer one but a U+0000, and there the two are equal.
inline bool bytesDecide(std::uint64_t x, std::uint64_t y) {
    if (x == y) {
        return false;
    }
    const int shift = 56 - (__builtin_clzll(x ^ y) & ~7);
    return ((x >> shift) & 0xFF) < 0xED || ((y >> shift) & 0xFF) < 0xED;
}

// precedesInUtf16 for words whose heads are filled in.
inline bool alphabeticallyBefore(const CountedWord& a, const CountedWord& b) {
    if (bytesDecide(a.head, b.head)) {
        return a.head < b.head;
    }
    if (a.head == b.head && bytesDecide(a.next, b.next)) {
        return a.next < b.next;
    }
    return precedesInUtf16(a.word, b.word);
}

// The alphabetical sort on several threads first deals the words into
// buckets by their first two bytes, ordered so that every word of a bucket
// comes before every word of a later one; the buckets are then sorted
// independently.  Byte order is UTF-16 order but where a character above
// U+FFFF meets one from U+D000 to U+FFFF (see precedesInUtf16): so the lead
// bytes ED (U+D000..U+DFFF, lone surrogates included) and F0..F4 share one
// place, just before EE and EF (U+E000..U+FFFF), and the word's order
// within it is left to the sort.
inline constexpr std::size_t bucketCount = 1 << 16;

inline unsigned leadPlace(unsigned char lead) { return lead >= 0xF0 ? 0xED : lead; }

// The bucket of a word, by its first two bytes.
inline std::size_t bucketOf(std::string_view word) {
    const auto first = static_cast<unsigned char>(word.empty() ? 0 : word[0]);
    const auto second = static_cast<unsigned char>(word.size() < 2 ? 0 : word[1]);
    const unsigned place = leadPlace(first);
    if (place == 0xED) {
        return std::size_t(place) << 8;
    }
    // After an ASCII character the second byte leads a character itself;
    // after a lead byte it continues the first, in code point order.
    return std::size_t(place) << 8 | (first < 0x80 ? leadPlace(second) : second);
}
