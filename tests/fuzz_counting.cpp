// Differential fuzzer: arbitrary bytes go through the program's own counting
// paths and through the literal reference; any difference in the figures or
// in the tally aborts, and libFuzzer keeps the input.  countDevice is
// checked on a device that can seek (read in ranges, as a file is) and on
// one that can only be read in order (read in blocks, as a pipe is), and
// the stream path on the UTF-16 and UTF-32 texts it is for.
//
// The two word reports made from the tally, line by line as the program
// prints them, must be the literal reports of the reference's tally.
//
// The first two bytes choose how the text is cut: how many workers count
// it, how long the ranges and blocks are, when a piece counts as long and
// when a worker hands its tally over, so that boundaries fall everywhere:
// inside words, inside characters and surrogate pairs, between a carriage
// return and its line feed.  The rest is the file.
//
// The text is also put in an archive, of a format and cut into members at
// places that its own bytes choose, and read in order: its count must be the
// text's.  A text that itself starts like an archive is taken for one by
// the plain paths, so they are only run on it, not compared.
//
// And the text is cut into files at places its bytes choose, packed into a
// container of a packing they choose, compressed now and then: counted
// from a device that can seek and from one read in order, it must count as
// the merge of the files' texts.  A file that starts like an archive or a
// container is counted as one, so such inputs skip this.

#include <QBuffer>
#include <QByteArray>
#include <QTextCodec>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "archive/containerformat.h"
#include "archives.h"
#include "count/counting.h"
#include "count/textstream.h"
#include "decompress/format.h"
#include "devices.h"
#include "reference.h"
#include "report/report.h"
#include "test_support.h"

namespace {

CountingOptions optionsFor(std::uint8_t first, std::uint8_t second) {
    CountingOptions options;
    options.workers = 1 + first % 8;
    // Mostly tiny ranges, where the carrying logic works hardest; now and
    // then large ones, up to the size the program itself uses.
    const unsigned range = first >> 3;
    options.rangeBytes = range < 24 ? 1 + range : std::size_t(1) << (6 + (range - 24) * 2);
    options.longPieceBytes = std::size_t(1) << (second % 8 * 2);
    options.spillDistinct = std::size_t(1) << ((second >> 3) % 4 * 4);
    options.bytesPerWorker = 1;
    options.blockChars = 1 + (second >> 5) * 9;
    // Chunks of a gzip member of 8 to 64 bytes, now and then reading far
    // past their end, now and then holding too much text.
    options.gzipChunks.chunkBytes = std::size_t(8) << (first % 4);
    options.gzipChunks.overrunBytes = second % 3 == 0 ? std::size_t(1) << 18 : 16;
    options.gzipChunks.chunkTextBytes = second % 5 == 0 ? 200 : std::size_t(1) << 20;
    options.gzipChunks.fewestThreads = 1;
    return options;
}

[[noreturn]] void fail(const char* path, const char* what, const QByteArray& bytes,
                       const CountingOptions& options) {
    std::fprintf(stderr,
                 "lexitally fuzzer: %s: %s (%u workers, ranges of %zu, long pieces %zu, hand-over "
                 "%zu, stream blocks %d; %d bytes: %s)\n",
                 path, what, options.workers, options.rangeBytes, options.longPieceBytes,
                 options.spillDistinct, options.blockChars, int(bytes.size()),
                 bytes.left(200).toHex().constData());
    std::abort();
}

void compare(const char* path, const WordCounts& actual, const ReferenceCounts& expected,
             const QByteArray& bytes, const CountingOptions& options) {
    if (actual.overlongWord) {
        fail(path, "refused a word far below the limit", bytes, options);
    }
    if (actual.words != expected.words) {
        fail(path, "word counts differ", bytes, options);
    }
    if (qint64(actual.countMap.size()) != qint64(expected.countMap.size())) {
        fail(path, "distinct word counts differ", bytes, options);
    }
    if (asOrderedMap(actual.countMap) != expected.countMap) {
        fail(path, "tallies differ", bytes, options);
    }
}

// An archive of `bytes`, its format and members chosen from its bytes, so
// that the same input always makes the same archive.
QByteArray archiveFor(const QByteArray& bytes, std::uint8_t first, std::uint8_t second) {
    const Compression format = archiveFormats[(first ^ second) % std::size(archiveFormats)];
    std::vector<int> cuts;
    for (int i = 0; i < bytes.size() && cuts.size() < 3; i += 1 + second) {
        if (static_cast<std::uint8_t>(bytes[i]) % 5 == 0) {
            cuts.push_back(i);
        }
    }
    // bzip2 as a stream for each piece, or as one stream of many blocks.
    if (format == Compression::bzip2 && (second & 1) != 0) {
        return bzip2InBlocks(bytes, cuts);
    }
    return archiveOf(format, bytes, cuts);
}

// Whether `bytes`, as the start of an input, would be taken for a container
// of files, or for an archive, rather than text: from as many first bytes as
// the program looks at.
bool startsLikeAContainer(const QByteArray& bytes) {
    const auto* const start = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto peek = [&](std::size_t most) {
        return start + std::min(bytes.size(), static_cast<int>(most));
    };
    const bool zeros = opensWithZeros(start, peek(containerPeekBytes));
    return containerOf(start, peek(zeros ? emptyTarPeekBytes : containerPeekBytes)) !=
           Container::none;
}

bool startsLikeAnArchive(const QByteArray& bytes) {
    const auto* const start = reinterpret_cast<const unsigned char*>(bytes.constData());
    // As far as the program looks, which may be past skippable frames.
    const auto* const end = start + std::min(bytes.size(), static_cast<int>(compressionPeekLimit));
    return compressionOf(start, end) != Compression::none || startsLikeAContainer(bytes);
}

// At most this many files of an input: each costs the fuzzer an archive
// header and a count of its own, and thousands of two-byte files (a text
// of one letter and spaces) made a single input run for seconds without
// reaching anything a few dozen do not.
constexpr std::size_t mostContainerFiles = 64;

// The bytes cut into files where they say, packed into a container they
// choose, and the texts' merged reference count.
void checkContainer(const QByteArray& bytes, std::uint8_t first, std::uint8_t second,
                    const CountingOptions& options) {
    std::vector<Member> members;
    ReferenceCounts expected;
    int from = 0;
    for (int i = 0; i <= bytes.size(); ++i) {
        const bool lastFile = members.size() + 1 == mostContainerFiles;
        if (i < bytes.size() &&
            (lastFile || (static_cast<std::uint8_t>(bytes[i]) ^ second) % 7 != 0)) {
            continue;
        }
        const QByteArray text = bytes.mid(from, i - from);
        from = i;
        if (startsLikeAnArchive(text)) {
            return;
        }
        const ReferenceCounts counts = referenceCount(loadText(text));
        expected.words += counts.words;
        for (auto word = counts.countMap.begin(); word != counts.countMap.end(); ++word) {
            expected.countMap[word.key()] += word.value();
        }
        members.push_back({"f" + QByteArray::number(int(members.size())), text});
    }
    const Packing packing = packings[(first + second) % std::size(packings)];
    QByteArray container = containerOf(packing, members);
    const bool compressed = second % 3 == 0;
    if (compressed) {
        container = archiveOf(archiveFormats[first % std::size(archiveFormats)], container);
    }
    QBuffer buffer(&container);
    buffer.open(QIODevice::ReadOnly | QIODevice::Text);
    const WordCounts counts = countDevice(buffer, options);
    // The text of a compressed file is read in order, where a 7z may be
    // refused.
    const bool sevenZipInOrder = packing == Packing::sevenZip && compressed;
    if (counts.readFailed() && !sevenZipInOrder) {
        fail("container", "a whole container failed to read", bytes, options);
    }
    if (!counts.readFailed()) {
        compare("container", counts, expected, bytes, options);
    }
    TrickleDevice trickle(container, static_cast<unsigned>(bytes.size()));
    trickle.open(QIODevice::ReadOnly | QIODevice::Text);
    const WordCounts inOrder = countDevice(trickle, options);
    // 7z keeps its index at its end: read in order it may be refused.
    if (packing == Packing::sevenZip && inOrder.readFailed()) {
        return;
    }
    if (inOrder.readFailed()) {
        fail("container in order", "a whole container failed to read", bytes, options);
    }
    compare("container in order", inOrder, expected, bytes, options);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const CountingOptions options = optionsFor(data[0], data[1]);
    QByteArray bytes(reinterpret_cast<const char*>(data + 2), int(size - 2));

    const ReferenceCounts expected = referenceCount(loadText(bytes));
    checkContainer(bytes, data[0], data[1], options);
    // The text of an archive is itself taken for a container when it is
    // one: then it is only run, not compared.
    if (startsLikeAContainer(bytes)) {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly | QIODevice::Text);
        countDevice(buffer, options);
        return 0;
    }
    {
        QByteArray archive = archiveFor(bytes, data[0], data[1]);
        TrickleDevice trickle(archive, static_cast<unsigned>(size));
        trickle.open(QIODevice::ReadOnly | QIODevice::Text);
        const WordCounts counts = countDevice(trickle, options);
        if (counts.readFailed()) {
            fail("archive", "a whole archive failed to read", bytes, options);
        }
        compare("archive", counts, expected, bytes, options);
    }
    if (startsLikeAnArchive(bytes)) {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly | QIODevice::Text);
        countDevice(buffer, options);
        return 0;
    }
    const QTextCodec* const wide = QTextCodec::codecForUtfText(bytes, nullptr);
    if (wide != nullptr && wide->mibEnum() != 106) {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly | QIODevice::Text);
        compare("stream", countTextStream(buffer, options.blockChars), expected, bytes, options);
    }
    {
        TrickleDevice trickle(bytes, static_cast<unsigned>(size));
        trickle.open(QIODevice::ReadOnly | QIODevice::Text);
        compare("in order", countDevice(trickle, options), expected, bytes, options);
    }
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly | QIODevice::Text);
    const WordCounts counts = countDevice(buffer, options);
    compare("seekable", counts, expected, bytes, options);
    if (!buffer.isTextModeEnabled()) {
        fail("seekable", "text mode not given back", bytes, options);
    }
    if (isPlainUtf8(bytes) && counts.decodedStretches != 0) {
        fail("seekable", "plain UTF-8 went through the decoder", bytes, options);
    }
    for (const bool alphabetical : {false, true}) {
        if (reportOf(counts.countMap, alphabetical) !=
            referenceReport(expected.countMap, alphabetical).toStdString()) {
            fail("seekable",
                 alphabetical ? "alphabetical reports differ" : "frequency reports differ", bytes,
                 options);
        }
    }
    return 0;
}
