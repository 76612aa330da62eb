// The word rules applied straight to UTF-8 bytes.
#include "words/utf8words.h"

#include <QChar>
#include <cstdint>
#include <cstring>

namespace {

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The code point of the well-formed character starting at `lead`.
char32_t decodeAt(const unsigned char* lead, int* length) {
    const unsigned char first = *lead;
    if (first < 0x80) {
        *length = 1;
        return first;
    }
    if (first < 0xE0) {
        *length = 2;
        return char32_t(first & 0x1F) << 6 | (lead[1] & 0x3F);
    }
    if (first < 0xF0) {
        *length = 3;
        return char32_t(first & 0x0F) << 12 | char32_t(lead[1] & 0x3F) << 6 | (lead[2] & 0x3F);
    }
    *length = 4;
    return char32_t(first & 0x07) << 18 | char32_t(lead[1] & 0x3F) << 12 |
           char32_t(lead[2] & 0x3F) << 6 | (lead[3] & 0x3F);
}

// The length of the white-space character at `at`, or 0 when it is none.
int spaceAt(const unsigned char* at) {
    int length = 0;
    const char32_t codePoint = decodeAt(at, &length);
    return QChar::isSpace(codePoint) ? length : 0;
}

// The length of the white-space character that ends just before `end`, or 0.
int spaceBefore(const unsigned char* begin, const unsigned char* end) {
    const unsigned char* lead = end - 1;
    while (lead != begin && isContinuation(*lead)) {
        --lead;
    }
    return spaceAt(lead) == end - lead ? static_cast<int>(end - lead) : 0;
}

bool dropsWord(unsigned char byte) {
    return byte == ',' || byte == '\t' || byte == '\v' || byte == '\f' || byte == '\r';
}

}  // namespace

bool isWellFormedUtf8(const unsigned char* begin, const unsigned char* end) {
    const unsigned char* byte = begin;
    while (byte != end) {
        // ASCII is always well-formed, and most text is mostly ASCII: skip it
        // 32 bytes at a time where no byte has its high bit set.
#if defined(__SSE2__)
        while (end - byte >= 32) {
            const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(byte));
            const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(byte + 16));
            if (_mm_movemask_epi8(_mm_or_si128(low, high)) != 0) {
                break;
            }
            byte += 32;
        }
#endif
        while (end - byte >= 8) {
            std::uint64_t eight;
            std::memcpy(&eight, byte, sizeof eight);
            if ((eight & 0x8080808080808080ULL) != 0) {
                break;
            }
            byte += 8;
        }
        if (byte == end) {
            break;
        }
        const unsigned char lead = *byte;
        if (lead < 0x80) {
            ++byte;
            continue;
        }
        const std::ptrdiff_t left = end - byte;
        if (lead < 0xC2) {
            return false;  // a continuation byte, or an overlong two-byte form
        }
        if (lead < 0xE0) {
            if (left < 2 || !isContinuation(byte[1])) {
                return false;
            }
            byte += 2;
            continue;
        }
        if (lead < 0xF0) {
            // E0 must not be overlong, ED must not encode a surrogate.
            const unsigned char lowest = lead == 0xE0 ? 0xA0 : 0x80;
            const unsigned char highest = lead == 0xED ? 0x9F : 0xBF;
            if (left < 3 || byte[1] < lowest || byte[1] > highest || !isContinuation(byte[2])) {
                return false;
            }
            byte += 3;
            continue;
        }
        if (lead < 0xF5) {
            // F0 must not be overlong, F4 must stay within U+10FFFF.
            const unsigned char lowest = lead == 0xF0 ? 0x90 : 0x80;
            const unsigned char highest = lead == 0xF4 ? 0x8F : 0xBF;
            if (left < 4 || byte[1] < lowest || byte[1] > highest || !isContinuation(byte[2]) ||
                !isContinuation(byte[3])) {
                return false;
            }
            byte += 4;
            continue;
        }
        return false;
    }
    return true;
}

std::string_view wordInUtf8Piece(const unsigned char* begin, const unsigned char* end,
                                 bool removeCarriageReturns, std::string& scratch) {
    if (removeCarriageReturns && std::memchr(begin, '\r', static_cast<std::size_t>(end - begin))) {
        scratch.clear();
        for (const unsigned char* byte = begin; byte != end; ++byte) {
            if (*byte != '\r') {
                scratch.push_back(static_cast<char>(*byte));
            }
        }
        begin = reinterpret_cast<const unsigned char*>(scratch.data());
        end = begin + scratch.size();
    }
    while (begin != end) {
        const int length = spaceAt(begin);
        if (length == 0) {
            break;
        }
        begin += length;
    }
    if (begin == end) {
        return {};
    }
    for (int length; (length = spaceBefore(begin, end)) != 0;) {
        end -= length;
    }
    for (const unsigned char* byte = begin; byte != end; ++byte) {
        if (dropsWord(*byte)) {
            return {};
        }
    }
    return {reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin)};
}
