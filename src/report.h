#pragma once

#include <cstdint>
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

// Every distinct word of the tally, in ordinal UTF-16 order.
std::vector<CountedWord> alphabeticalWords(const CountMap& countMap);

// Every distinct word, most frequent first; equal counts stay in the order
// the introspective sort leaves them when it starts from alphabetical order.
std::vector<CountedWord> frequencyWords(const CountMap& countMap);

// Appends one report line as "word (count)\n" when `alphabetical`, else as
// "(count) word\n", with the word's bytes as a UTF-8 text stream would send
// them (see appendPrintedWord).
void appendReportLine(std::string& out, const CountedWord& entry, bool alphabetical);

// Appends the bytes a word leaves in when it goes out as QString::toUtf8()
// inserted into a UTF-8 QTextStream: each lone surrogate becomes '?', and a
// byte-order mark at the very start is dropped (QString::fromUtf8 takes it
// for a signature).  Any other word leaves as it is.
void appendPrintedWord(std::string& out, std::string_view word);

// Prints the alphabetical report (`alphabetical`) or the frequency report.
// On a terminal each line is flushed as it is written; into a pipe or a file
// the report goes out in large blocks of whole lines.
void printWordReport(const CountMap& countMap, bool alphabetical);

// "N (D)": every word, then in parentheses the distinct ones.
void printCountSummary(const WordCounts& counts);
