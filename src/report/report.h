// Formatting and printing the reports: the word lists and the summary.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "report/countedword.h"
#include "tally/countmap.h"
#include "tally/wordcounts.h"

// Appends one report line as "word (count)\n" when `alphabetical`, else as
// "(count) word\n", with the word's bytes as appendPrintedWord gives them.
void appendReportLine(std::string& out, const CountedWord& entry, bool alphabetical,
                      bool mayHoldSurrogates = true);

// Appends a word's bytes as they are, except that each encoded lone
// surrogate (which only a UTF-16 text can bring) becomes '?', as
// QString::toUtf8() makes it.  A caller that knows the word holds none (it
// came from valid UTF-8) says so with `mayHoldSurrogates` false, and the
// word is copied without being searched.
void appendPrintedWord(std::string& out, std::string_view word, bool mayHoldSurrogates = true);

// Formats the report lines of `entries`, in their order, on up to `workers`
// threads, and hands them to `send` on the calling thread, in order, in
// blocks of whole lines: of about 64 KiB, or of one line each when
// `lineByLine` (which formats on the calling thread alone).  The memory the
// formatting needs is taken before the first block is sent, on fewer
// threads where that of as many does not fit: when even one thread's does
// not, std::bad_alloc is thrown before anything is sent.
void sendReportLines(const std::vector<CountedWord>& entries, bool alphabetical, unsigned workers,
                     bool mayHoldSurrogates, bool lineByLine,
                     const std::function<void(std::string_view)>& send);

// The words of the tally in the order of the alphabetical report
// (`alphabetical`) or of the frequency report, sorted on `workers` threads.
std::vector<CountedWord> wordsInReportOrder(const CountMap& countMap, bool alphabetical,
                                            unsigned workers);

// Prints the report of `entries`, in their order (see wordsInReportOrder),
// formatting on `workers` threads, as sendReportLines does: out of memory,
// it prints nothing.  On a terminal each line is flushed as it is written;
// into a pipe or a file the report goes out in large blocks of whole lines.
// `mayHoldSurrogates` as for appendPrintedWord.
void printWordReport(const std::vector<CountedWord>& entries, bool alphabetical, unsigned workers,
                     bool mayHoldSurrogates = true);

// "N (D)": every word, then in parentheses the distinct ones.
void printCountSummary(const WordCounts& counts);
