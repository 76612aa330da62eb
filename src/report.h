#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "counting.h"

// One line of a word report.  The word views a key of the tally it came
// from, so the tally must outlive it.
struct CountedWord {
    std::int64_t count;
    std::string_view word;  // UTF-8 bytes, as the tally keeps them
    // The word's first sixteen bytes, big-endian and zero-padded, kept
    // beside it so that most comparisons of the alphabetical sort never
    // reach the words, which lie scattered through the tally.  (Eight bytes
    // were not enough: in a vocabulary of millions, half the words share
    // their first eight bytes with another.)
    std::uint64_t head = 0;  // bytes 1 to 8
    std::uint64_t next = 0;  // bytes 9 to 16
};

// The first eight bytes of a word as CountedWord::head holds them.
std::uint64_t leadingBytes(std::string_view word);

// The frequency report's ordering: the higher count first.  It never looks
// at the words, so the sort alone decides where equal counts end up.
inline bool compareByCount(const CountedWord& a, const CountedWord& b) { return a.count > b.count; }

// True when the word held in bytes `a` comes before `b` in ordinal order of
// their UTF-16 code units (QString's operator<), for UTF-8 keys and for the
// encoded lone surrogates of wtf8.h alike.
bool precedesInUtf16(std::string_view a, std::string_view b);

// Below this many distinct words the report is sorted and formatted on the
// calling thread whatever the number of workers: starting threads and
// handing work over would cost more than it saves.
inline constexpr std::size_t parallelReportFrom = 50000;

// Every distinct word of the tally, in ordinal UTF-16 order, sorted on
// `workers` threads (the caller's among them).  One worker, or a small
// tally, starts no thread.
std::vector<CountedWord> alphabeticalWords(const CountMap& countMap, unsigned workers);

// Every distinct word, most frequent first; equal counts stay in the order
// the introspective sort leaves them when it starts from alphabetical order,
// whatever the number of workers.
std::vector<CountedWord> frequencyWords(const CountMap& countMap, unsigned workers);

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

// Formats the report lines of `entries`, in their order, on `workers`
// threads, and hands them to `send` on the calling thread, in order, in
// blocks of whole lines: of about 64 KiB, or of one line each when
// `lineByLine` (which formats on the calling thread alone).
void sendReportLines(const std::vector<CountedWord>& entries, bool alphabetical, unsigned workers,
                     bool mayHoldSurrogates, bool lineByLine,
                     const std::function<void(std::string_view)>& send);

// Prints the alphabetical report (`alphabetical`) or the frequency report,
// sorting and formatting on `workers` threads.  On a terminal each line is
// flushed as it is written; into a pipe or a file the report goes out in
// large blocks of whole lines.  `mayHoldSurrogates` as for appendPrintedWord.
void printWordReport(const CountMap& countMap, bool alphabetical, unsigned workers,
                     bool mayHoldSurrogates = true);

// "N (D)": every word, then in parentheses the distinct ones.
void printCountSummary(const WordCounts& counts);
