// Counting decoded text: Qt's text stream, block by block, and the words of
// a stretch of UTF-16 units.
#include "count/textstream.h"

#include <QString>
#include <QTextStream>
#include <algorithm>
#include <string>

#include "words/wordscan.h"
#include "words/wtf8.h"

namespace {

const char16_t* unitsOf(const QString& text) {
    return reinterpret_cast<const char16_t*>(text.utf16());
}

void tally(const char16_t* begin, const char16_t* end, WordCounts& counts, std::string& scratch) {
    forEachWord(begin, end, [&](QStringView word) {
        scratch.clear();
        appendWtf8(word, scratch);
        counts.countMap.add(scratch);
        ++counts.words;
    });
}

}  // namespace

void finishPiece(OpenPiece& piece, WordCounts& counts) {
    const std::string_view word = endPiece(piece);
    if (!word.empty()) {
        counts.countMap.add(word);
        ++counts.words;
    }
    piece = OpenPiece();
}

void countWordsIn(QStringView text, WordCounts& counts) {
    std::string scratch;
    tally(text.utf16(), text.utf16() + text.size(), counts, scratch);
}

WordCounts countTextStream(QIODevice& device, int blockChars, std::size_t wordLimit) {
    QTextStream stream(&device);
    WordCounts counts;
    counts.mayHoldSurrogates = true;
    std::string scratch;
    // The unfinished piece at the end of the previous block.
    OpenPiece piece;
    for (;;) {
        const QString block = stream.read(blockChars);
        if (block.isEmpty()) {
            break;
        }
        const char16_t* const begin = unitsOf(block);
        const char16_t* const end = begin + block.size();
        const char16_t* const firstSeparator = std::find_if(begin, end, isSeparator);
        extendPiece(piece, begin, firstSeparator, wordLimit);
        if (piece.refused(wordLimit)) {
            counts.overlongWord = true;
            return counts;
        }
        if (firstSeparator == end) {
            continue;
        }
        finishPiece(piece, counts);
        const char16_t* lastSeparator = end - 1;
        while (!isSeparator(*lastSeparator)) {
            --lastSeparator;
        }
        tally(firstSeparator, lastSeparator, counts, scratch);
        extendPiece(piece, lastSeparator + 1, end, wordLimit);
    }
    finishPiece(piece, counts);
    return counts;
}
