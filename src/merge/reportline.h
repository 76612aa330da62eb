// One line of an alphabetical report, "word (count)", taken apart.
#pragma once

#include <cstdint>
#include <string_view>

// What is wrong with a line, if anything.
enum class LineFault {
    none,
    notOfTheForm,   // not "word (count)" with a word of well-formed UTF-8
    zeroCount,      // "(0)": a report holds only words that occur
    countTooLarge,  // past 2^63-1, which no count of lexitally reaches
};

struct ReportLine {
    std::string_view word;
    std::int64_t count = 0;
};

// Takes `line` (without its line feed) apart into `parsed`.  The count is
// read from the end: a word may hold anything lexitally prints, brackets,
// digits and Unicode spaces inside it included, so only the last " (" of the
// line can start the count.  A count is decimal digits without a leading
// zero.  The word must be well-formed UTF-8, which every word lexitally
// prints is (an unpaired surrogate prints as '?').
LineFault parseReportLine(std::string_view line, ReportLine& parsed);

// Whether a printed word holds a '?', which may stand for an unpaired
// surrogate: lexitally sorts such a word by the surrogate and prints it with
// the '?', so the word need not stand where its printed bytes would.
inline bool mayStandForSurrogate(std::string_view word) {
    return word.find('?') != std::string_view::npos;
}
