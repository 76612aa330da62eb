// Counting a stretch of UTF-8 held in memory, straight or through the decoder.
#include "count/inmemory.h"

#include <QString>
#include <QTextDecoder>
#include <algorithm>
#include <memory>

#include "count/textstream.h"
#include "words/utf8words.h"

namespace {

constexpr std::size_t subStretchBytes = std::size_t(1) << 16;

void countBatch(StretchCounter& counter) {
    counter.counts.countMap.addAll(counter.batch.words.data(), counter.batch.size);
    counter.counts.words += static_cast<std::int64_t>(counter.batch.size);
    counter.batch.size = 0;
}

// Well-formed UTF-8 whose last byte is a separator, straight from the bytes.
void countPlainUtf8(StretchCounter& counter, const unsigned char* begin, const unsigned char* end,
                    bool removeCarriageReturns) {
    forEachUtf8Word(begin, end, removeCarriageReturns, counter.scratch,
                    [&](std::string_view word, bool lasting) {
                        if (!lasting) {
                            // The scratch space changes with the next piece:
                            // count it now, after the words before it.
                            countBatch(counter);
                            counter.counts.countMap.add(word);
                            ++counter.counts.words;
                            return;
                        }
                        counter.batch.words[counter.batch.size++] = word;
                        if (counter.batch.size == counter.batch.words.size()) {
                            countBatch(counter);
                        }
                    });
    // The buffer changes before the next stretch.
    countBatch(counter);
}

// Anything else, through the decoder, as the text stream would read it: each
// byte it cannot take becomes U+FFFD, and the bytes of a character cut off
// by the end of the input are dropped.  Carriage returns go after decoding,
// as text mode removes them from the decoded text.
void countDecoded(StretchCounter& counter, const unsigned char* begin, const unsigned char* end,
                  bool removeCarriageReturns) {
    ++counter.counts.decodedStretches;
    const std::unique_ptr<QTextDecoder> decoder(
        counter.utf8->makeDecoder(QTextCodec::IgnoreHeader));
    QString text =
        decoder->toUnicode(reinterpret_cast<const char*>(begin), static_cast<int>(end - begin));
    if (removeCarriageReturns) {
        text.remove(QLatin1Char('\r'));
    }
    countWordsIn(text, counter.counts);
}

// One sub-stretch of whole pieces.
void countPart(StretchCounter& counter, unsigned char* begin, unsigned char* end, bool atInputEnd,
               bool removeCarriageReturns) {
    if (begin == end) {
        return;
    }
    if (!isWellFormedUtf8(begin, end)) {
        countDecoded(counter, begin, end, removeCarriageReturns);
        return;
    }
    if (atInputEnd && !isSeparatorByte(end[-1])) {
        // A line feed of our own ends the last piece as the end of the text
        // does; the padding has room for it.
        *end++ = '\n';
    }
    countPlainUtf8(counter, begin, end, removeCarriageReturns);
}

}  // namespace

QTextCodec* utf8Codec() {
    static QTextCodec* const codec = QTextCodec::codecForMib(106);
    return codec;
}

bool startsWithByteOrderMark(const unsigned char* begin, const unsigned char* end) {
    return end - begin >= 3 && begin[0] == 0xEF && begin[1] == 0xBB && begin[2] == 0xBF;
}

void countStretch(StretchCounter& counter, unsigned char* begin, unsigned char* const end,
                  const StretchPlace& place) {
    if (place.atInputStart && startsWithByteOrderMark(begin, end)) {
        begin += 3;
    }
    while (begin != end) {
        unsigned char* partEnd = end;
        if (static_cast<std::size_t>(end - begin) > subStretchBytes) {
            // Cut after the last separator of the next 64 KiB, or after the
            // first one beyond them when a piece is that long.
            partEnd = begin + subStretchBytes;
            unsigned char* cut = partEnd;
            while (cut != begin && !isSeparatorByte(cut[-1])) {
                --cut;
            }
            if (cut == begin) {
                cut = std::find_if(partEnd, end, isSeparatorByte);
                cut = cut == end ? end : cut + 1;
            }
            partEnd = cut;
        }
        countPart(counter, begin, partEnd, place.atInputEnd && partEnd == end,
                  place.removeCarriageReturns);
        begin = partEnd;
    }
}
