// Differential fuzzer: arbitrary bytes go through the program's own loading
// and counting paths and through the literal reference; any difference in
// the figures or in the tally aborts, and libFuzzer keeps the input.  The
// stream path, the byte path (for what it accepts, which must be exactly the
// plain UTF-8 texts) and countDevice, which picks between them, are each
// checked.
//
// The two word reports made from the tally, line by line as the program
// prints them, must be the literal reports of the reference's tally.
//
// The first byte chooses how many characters (or bytes) are read at a time,
// so that block boundaries fall everywhere: inside words, inside characters
// and surrogate pairs, between a carriage return and its line feed.  The
// rest is the file.

#include <QBuffer>
#include <QByteArray>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "counting.h"
#include "reference.h"
#include "report.h"
#include "test_support.h"

namespace {

int blockSizeFor(std::uint8_t choice) {
    // Mostly tiny blocks, where the carrying logic works hardest; now and
    // then large ones, up to the size the program itself uses.
    if (choice < 0xF0) {
        return 1 + choice % 64;
    }
    return 1 << (5 + (choice - 0xF0) % 16);
}

[[noreturn]] void fail(const char* path, const char* what, const QByteArray& bytes, int blockSize) {
    std::fprintf(stderr, "lexitally fuzzer: %s: %s (blocks of %d, %d bytes: %s)\n", path, what,
                 blockSize, int(bytes.size()), bytes.left(200).toHex().constData());
    std::abort();
}

void compare(const char* path, const WordCounts& actual, const ReferenceCounts& expected,
             const QByteArray& bytes, int blockSize) {
    if (actual.overlongWord) {
        fail(path, "refused a word far below the limit", bytes, blockSize);
    }
    if (actual.words != expected.words) {
        fail(path, "word counts differ", bytes, blockSize);
    }
    if (qint64(actual.countMap.size()) != qint64(expected.countMap.size())) {
        fail(path, "distinct word counts differ", bytes, blockSize);
    }
    if (asOrderedMap(actual.countMap) != expected.countMap) {
        fail(path, "tallies differ", bytes, blockSize);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const int blockSize = blockSizeFor(data[0]);
    QByteArray bytes(reinterpret_cast<const char*>(data + 1), int(size - 1));

    const ReferenceCounts expected = referenceCount(loadText(bytes));
    const auto opened = [&bytes](QBuffer& buffer) {
        buffer.setBuffer(&bytes);
        buffer.open(QIODevice::ReadOnly | QIODevice::Text);
    };
    {
        QBuffer buffer;
        opened(buffer);
        compare("stream", countTextStream(buffer, blockSize), expected, bytes, blockSize);
    }
    {
        QBuffer buffer;
        opened(buffer);
        const std::optional<WordCounts> fromBytes = countUtf8Bytes(buffer, blockSize);
        if (!buffer.isTextModeEnabled()) {
            fail("bytes", "text mode not given back", bytes, blockSize);
        }
        if (fromBytes.has_value() != streamReadsAsPlainUtf8(bytes)) {
            fail("bytes", fromBytes ? "took what it cannot read" : "refused plain UTF-8", bytes,
                 blockSize);
        }
        if (fromBytes) {
            compare("bytes", *fromBytes, expected, bytes, blockSize);
        }
    }
    QBuffer buffer;
    opened(buffer);
    const WordCounts counts = countDevice(buffer, blockSize);
    compare("device", counts, expected, bytes, blockSize);
    for (const bool alphabetical : {false, true}) {
        if (reportOf(counts.countMap, alphabetical) !=
            referenceReport(expected.countMap, alphabetical).toStdString()) {
            fail("device",
                 alphabetical ? "alphabetical reports differ" : "frequency reports differ", bytes,
                 blockSize);
        }
    }
    return 0;
}
