// Counting decoded text, UTF-16: the path of text that is not UTF-8, read
// through Qt's text stream.
#pragma once

#include <QIODevice>
#include <QStringView>
#include <cstddef>

#include "count/options.h"
#include "tally/wordcounts.h"
#include "words/growingword.h"

// Counts the words of a text whose ends are piece boundaries (see words/wordscan.h).
void countWordsIn(QStringView text, WordCounts& counts);

// Counts the word of a piece taken in a stretch at a time, if it has one,
// once the piece has ended, and empties the piece for the next.
void finishPiece(OpenPiece& piece, WordCounts& counts);

// Reads an open device through a QTextStream with its default decoding, one
// block of `blockChars` characters at a time, and counts its words.  A word
// cut by a block boundary is carried into the next block whole.  It is the
// path of text that is not UTF-8: UTF-16 and UTF-32 with a byte-order mark,
// or anything under a locale whose encoding is not UTF-8.  Stops with
// overlongWord set at a run longer than `wordLimit` (see maxWordBytes).
WordCounts countTextStream(QIODevice& device, int blockChars = defaultBlockChars,
                           std::size_t wordLimit = maxWordBytes);
