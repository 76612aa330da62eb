// Taking a report line apart, from its end.
#include "merge/reportline.h"

#include <limits>

#include "words/utf8words.h"

LineFault parseReportLine(std::string_view line, ReportLine& parsed) {
    // The shortest line is "w (1)".
    if (line.size() < 5 || line.back() != ')') {
        return LineFault::notOfTheForm;
    }
    std::size_t digitsBegin = line.size() - 1;
    while (digitsBegin > 0 && line[digitsBegin - 1] >= '0' && line[digitsBegin - 1] <= '9') {
        --digitsBegin;
    }
    const std::size_t digits = line.size() - 1 - digitsBegin;
    if (digits == 0 || digitsBegin < 3 || line[digitsBegin - 1] != '(' ||
        line[digitsBegin - 2] != ' ') {
        return LineFault::notOfTheForm;
    }
    const std::string_view word = line.substr(0, digitsBegin - 2);
    const auto* const wordBytes = reinterpret_cast<const unsigned char*>(word.data());
    // Most words are short and ASCII: the check of UTF-8 is called only
    // for a word with a byte above 0x7F.
    unsigned char high = 0;
    for (const char byte : word) {
        high |= static_cast<unsigned char>(byte);
    }
    if (high >= 0x80 && !isWellFormedUtf8(wordBytes, wordBytes + word.size())) {
        return LineFault::notOfTheForm;
    }
    if (line[digitsBegin] == '0') {
        return digits == 1 ? LineFault::zeroCount : LineFault::notOfTheForm;
    }
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    std::int64_t count = 0;
    for (std::size_t i = digitsBegin; i + 1 < line.size(); ++i) {
        const int digit = line[i] - '0';
        if (count > (largest - digit) / 10) {
            return LineFault::countTooLarge;
        }
        count = count * 10 + digit;
    }
    parsed.word = word;
    parsed.count = count;
    return LineFault::none;
}
