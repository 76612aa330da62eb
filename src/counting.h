#pragma once

#include <absl/container/flat_hash_map.h>
#include <QIODevice>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>
#include <string>

// The tally of one text: how often each distinct word occurs.  Keys are the
// words' UTF-8 bytes (see wtf8.h); the table owns one copy of each distinct
// word, so memory grows with the vocabulary, not with the text.
using CountMap = absl::flat_hash_map<std::string, std::int64_t>;

struct WordCounts {
    std::int64_t words = 0;  // every occurrence, duplicates included
    CountMap countMap;
};

// How many characters the stream hands over at a time.  Large enough that
// the per-block work vanishes, small enough that memory stays flat.
inline constexpr int defaultBlockChars = 1 << 20;

// Counts the words of a text whose ends are piece boundaries (see wordscan.h).
void countWordsIn(QStringView text, WordCounts& counts);

// Reads an open device through a QTextStream with its default decoding, one
// block of `blockChars` characters at a time, and counts its words.  A word
// cut by a block boundary is carried into the next block whole.
WordCounts countDevice(QIODevice& device, int blockChars = defaultBlockChars);

// Opens `path` read-only in text mode and counts its words; nothing when the
// file cannot be opened or a read fails part-way, so that a damaged count is
// never reported as a true one.
std::optional<WordCounts> countFile(const QString& path);
