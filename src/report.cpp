#include "report.h"

#include <unistd.h>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <utility>

#include "introsort.h"
#include "output.h"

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

// Lead bytes of U+D000..U+FFFF, which hold the surrogates and U+E000..U+FFFF.
bool leadsHighBmp(unsigned char lead) { return lead >= 0xED && lead <= 0xEF; }
bool leadsSupplementary(unsigned char lead) { return lead >= 0xF0; }

// Whether x and y, eight bytes from the same place in two words, settle
// which word comes first: they differ, and their first differing byte decides
// in byte order unless both bytes lead code points from U+D000 on (see
// precedesInUtf16).  A shorter word's zero padding is below any byte of the
// longer one but a U+0000, and there the two are equal.
bool bytesDecide(std::uint64_t x, std::uint64_t y) {
    if (x == y) {
        return false;
    }
    const int shift = 56 - (__builtin_clzll(x ^ y) & ~7);
    return ((x >> shift) & 0xFF) < 0xED || ((y >> shift) & 0xFF) < 0xED;
}

// precedesInUtf16 for words whose heads are filled in.
bool alphabeticallyBefore(const CountedWord& a, const CountedWord& b) {
    if (bytesDecide(a.head, b.head)) {
        return a.head < b.head;
    }
    if (a.head == b.head && bytesDecide(a.next, b.next)) {
        return a.next < b.next;
    }
    return precedesInUtf16(a.word, b.word);
}

char* appendDecimal(char* out, std::int64_t value) {
    return std::to_chars(out, out + 20, value).ptr;
}

}  // namespace

std::uint64_t leadingBytes(std::string_view word) {
    std::uint64_t head = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        head = (head << 8) | (i < word.size() ? static_cast<unsigned char>(word[i]) : 0U);
    }
    return head;
}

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

std::vector<CountedWord> alphabeticalWords(const CountMap& countMap) {
    std::vector<CountedWord> entries;
    entries.reserve(countMap.size());
    for (const CountMap::Entry entry : countMap) {
        const std::string_view rest = entry.word.size() > 8 ? entry.word.substr(8) : "";
        entries.push_back({entry.count, entry.word, leadingBytes(entry.word), leadingBytes(rest)});
    }
    introsort(entries.begin(), entries.end(), [](const CountedWord& a, const CountedWord& b) {
        return alphabeticallyBefore(a, b);
    });
    return entries;
}

std::vector<CountedWord> frequencyWords(const CountMap& countMap) {
    std::vector<CountedWord> entries = alphabeticalWords(countMap);
    introsort(entries.begin(), entries.end(),
              [](const CountedWord& a, const CountedWord& b) { return compareByCount(a, b); });
    return entries;
}

void appendPrintedWord(std::string& out, std::string_view word) {
    static constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    if (word.substr(0, byteOrderMark.size()) == byteOrderMark) {
        word.remove_prefix(byteOrderMark.size());
    }
    // An encoded surrogate is the only thing in a key that starts ED A0..ED BF.
    std::size_t from = 0;
    for (std::size_t at = word.find('\xED'); at != std::string_view::npos;
         at = word.find('\xED', at + 1)) {
        if (static_cast<unsigned char>(word[at + 1]) >= 0xA0) {
            out.append(word, from, at - from);
            out.push_back('?');
            from = at + 3;
            at += 2;
        }
    }
    out.append(word, from, std::string_view::npos);
}

void appendReportLine(std::string& out, const CountedWord& entry, bool alphabetical) {
    char digits[24];
    if (alphabetical) {
        appendPrintedWord(out, entry.word);
        digits[0] = ' ';
        digits[1] = '(';
        char* end = appendDecimal(digits + 2, entry.count);
        *end++ = ')';
        *end++ = '\n';
        out.append(digits, end);
        return;
    }
    digits[0] = '(';
    char* end = appendDecimal(digits + 1, entry.count);
    *end++ = ')';
    *end++ = ' ';
    out.append(digits, end);
    appendPrintedWord(out, entry.word);
    out.push_back('\n');
}

void printWordReport(const CountMap& countMap, bool alphabetical) {
    const std::vector<CountedWord> entries =
        alphabetical ? alphabeticalWords(countMap) : frequencyWords(countMap);
    // The whole report is known before its first line, so only a reader
    // watching a terminal gains from seeing each line as it is made.
    const bool lineByLine = isatty(fileno(stdout)) == 1;
    constexpr std::size_t blockBytes = 1 << 16;
    std::string block;
    block.reserve(blockBytes + 256);
    auto send = [&block] {
        writeOut(block.data(), block.size());
        flushOut();
        block.clear();
    };
    // The words lie scattered through the tally's arena.  Asking for each
    // one's bytes some lines before it is printed lets the loads of many
    // words overlap instead of waiting on memory one after the other.
    constexpr std::size_t wordsAhead = 16;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i + wordsAhead < entries.size()) {
            __builtin_prefetch(entries[i + wordsAhead].word.data());
        }
        appendReportLine(block, entries[i], alphabetical);
        if (lineByLine || block.size() >= blockBytes) {
            send();
        }
    }
    if (!block.empty()) {
        send();
    }
}

void printCountSummary(const WordCounts& counts) {
    printPiece(QString::number(counts.words));
    printPiece(QLatin1String(" (") + QString::number(qint64(counts.countMap.size())) +
               QLatin1String(")\n"));
}
