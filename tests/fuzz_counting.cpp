// Differential fuzzer: arbitrary bytes go through the program's own loading
// and counting path and through the literal reference; any difference in
// the figures or in the tally aborts, and libFuzzer keeps the input.
//
// The first byte chooses how many characters the stream hands over at a
// time, so that block boundaries fall everywhere: inside words, inside
// surrogate pairs, between a carriage return and its line feed.  The rest is
// the file.

#include <QBuffer>
#include <QByteArray>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "counting.h"
#include "reference.h"
#include "test_support.h"

namespace {

int blockCharsFor(std::uint8_t choice) {
    // Mostly tiny blocks, where the carrying logic works hardest; now and
    // then large ones, up to the size the program itself uses.
    if (choice < 0xF0) {
        return 1 + choice % 64;
    }
    return 1 << (5 + (choice - 0xF0) % 16);
}

[[noreturn]] void fail(const char* what, const QByteArray& bytes, int blockChars) {
    std::fprintf(stderr, "lexitally fuzzer: %s differ (block of %d characters, %d bytes: %s)\n",
                 what, blockChars, int(bytes.size()), bytes.left(200).toHex().constData());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const int blockChars = blockCharsFor(data[0]);
    QByteArray bytes(reinterpret_cast<const char*>(data + 1), int(size - 1));

    const ReferenceCounts expected = referenceCount(loadText(bytes));

    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly | QIODevice::Text);
    const WordCounts actual = countDevice(buffer, blockChars);

    if (actual.words != expected.words) {
        fail("word counts", bytes, blockChars);
    }
    if (qint64(actual.countMap.size()) != qint64(expected.countMap.size())) {
        fail("distinct word counts", bytes, blockChars);
    }
    if (asOrderedMap(actual.countMap) != expected.countMap) {
        fail("tallies", bytes, blockChars);
    }
    return 0;
}
