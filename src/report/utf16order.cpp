// Comparing UTF-8 words in UTF-16 order without decoding them whole: byte
// order decides but where a supplementary character meets U+D000..U+FFFF.
#include "report/utf16order.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace {

// Decodes the code point whose first byte is at `i` and steps past it.  The
// bytes are well-formed: the tally only holds what appendWtf8 made.
char32_t decodeAt(std::string_view bytes, std::size_t& i) {
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        i += 1;
        return lead;
    }
    if (lead < 0xE0) {
        i += 2;
        return (char32_t(lead & 0x1F) << 6) | (byte(i - 1) & 0x3F);
    }
    if (lead < 0xF0) {
        i += 3;
        return (char32_t(lead & 0x0F) << 12) | (char32_t(byte(i - 2) & 0x3F) << 6) |
               (byte(i - 1) & 0x3F);
    }
    i += 4;
    return (char32_t(lead & 0x07) << 18) | (char32_t(byte(i - 3) & 0x3F) << 12) |
           (char32_t(byte(i - 2) & 0x3F) << 6) | (byte(i - 1) & 0x3F);
}

// The UTF-16 code units of a word's bytes, one at a time, from a code point
// boundary on.
struct Utf16Units {
    std::string_view bytes;
    std::size_t next;
    char16_t pendingLow = 0;  // second half of a pair already begun

    bool done() const { return pendingLow == 0 && next == bytes.size(); }

    char16_t take() {
        if (pendingLow != 0) {
            return std::exchange(pendingLow, char16_t(0));
        }
        const char32_t codePoint = decodeAt(bytes, next);
        if (codePoint < 0x10000) {
            return static_cast<char16_t>(codePoint);
        }
        pendingLow = static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
        return static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
    }
};

bool unitsPrecede(Utf16Units a, Utf16Units b) {
    while (!a.done()) {
        if (b.done()) {
            return false;
        }
        const char16_t unitA = a.take();
        const char16_t unitB = b.take();
        if (unitA != unitB) {
            return unitA < unitB;
        }
    }
    return !b.done();
}

}  // namespace

bool precedesInUtf16(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    const auto [mismatchA, mismatchB] = std::mismatch(a.begin(), a.begin() + common, b.begin());
    const std::size_t at = static_cast<std::size_t>(mismatchA - a.begin());
    if (at == common) {
        return a.size() < b.size();
    }
    const auto x = static_cast<unsigned char>(*mismatchA);
    const auto y = static_cast<unsigned char>(*mismatchB);
    // UTF-8 bytes compare in code point order, which is UTF-16 order except
    // where a character above U+FFFF meets one from U+D800 to U+FFFF: its
    // leading surrogate puts it before U+E000..U+FFFF, and next to a lone
    // surrogate only the units decide.  So the units decide whenever a
    // supplementary lead byte meets one of ED..EF; differing continuation
    // bytes belong to code points with the same lead, where byte order holds.
    const bool unitsDecide =
        (leadsSupplementary(x) && leadsHighBmp(y)) || (leadsSupplementary(y) && leadsHighBmp(x));
    if (!unitsDecide) {
        return x < y;
    }
    return unitsPrecede(Utf16Units{a, at}, Utf16Units{b, at});
}
