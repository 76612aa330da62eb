// The streaming counter against the literal reference, on many generated
// texts built from the pieces where the word rules have corners.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QTextStream>
#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "archives.h"
#include "count/counting.h"
#include "count/textstream.h"
#include "devices.h"
#include "reference.h"
#include "test_support.h"

namespace {

const std::vector<QString>& pieces() {
    static const std::vector<QString> all = [] {
        std::vector<QString> list;
        for (const char* text : {"a",
                                 "b",
                                 "word",
                                 "Word",
                                 "x",
                                 "the",
                                 "caf\u00E9",
                                 "\u00C9t\u00E9",
                                 "\u65E5\u672C\u8A9E",
                                 "\u0416",
                                 "\U0001D11E",
                                 "\U0001F600",
                                 "\uE000",
                                 "\uFFFD",
                                 ".",
                                 ";",
                                 "'",
                                 ",",
                                 ",",
                                 " ",
                                 " ",
                                 " ",
                                 "  ",
                                 "\n",
                                 "\n",
                                 "\r\n",
                                 "\r",
                                 "\t",
                                 "\v",
                                 "\f",
                                 "\u00A0",
                                 "\u3000",
                                 "\u2028",
                                 "\u2029",
                                 "\u0085",
                                 "\u1680",
                                 "\u200B",
                                 "\uFEFF",
                                 "\x1C",
                                 "\x1F"}) {
            list.push_back(QString::fromUtf8(text));
        }
        return list;
    }();
    return all;
}

QString generateText(std::mt19937& random, bool withUnpairedSurrogates) {
    std::uniform_int_distribution<int> length(0, random() % 8 == 0 ? 6000 : 60);
    std::uniform_int_distribution<std::size_t> pick(0, pieces().size() - 1);
    QString text;
    const int count = length(random);
    for (int i = 0; i < count; ++i) {
        if (withUnpairedSurrogates && random() % 16 == 0) {
            text.append(QChar(static_cast<char16_t>(0xD800 + random() % 0x800)));
        } else {
            text.append(pieces()[pick(random)]);
        }
    }
    return text;
}

QByteArray encode(const QString& text, const char* codecName, bool byteOrderMark) {
    QTextCodec* const codec = QTextCodec::codecForName(codecName);
    QTextCodec::ConverterState state(byteOrderMark ? QTextCodec::DefaultConversion
                                                   : QTextCodec::IgnoreHeader);
    return codec->fromUnicode(text.constData(), text.size(), &state);
}

template <typename T, std::size_t size>
T pickFrom(std::mt19937& random, const T (&choices)[size]) {
    return choices[random() % size];
}

// A way to count: how many workers, and ranges, long pieces and hand-overs
// small enough that their boundaries fall everywhere: inside CR LF pairs,
// characters, words, runs of commas and tabs.
CountingOptions someOptions(std::mt19937& random) {
    CountingOptions options;
    options.workers = 1 + random() % 8;
    const std::size_t rangeBytes[] = {1, 2, 3, 5, 16, 63, 64, 65, 1000, 4096, 1 << 16, 1 << 18};
    options.rangeBytes = pickFrom(random, rangeBytes);
    const std::size_t longPieceBytes[] = {1, 2, 7, 64, 4096, 1 << 18};
    options.longPieceBytes = pickFrom(random, longPieceBytes);
    const std::size_t spillDistinct[] = {1, 3, 50, 1 << 17};
    options.spillDistinct = pickFrom(random, spillDistinct);
    options.bytesPerWorker = 1;
    const int blockChars[] = {1, 2, 3, 5, 16, 63, 64, 65, 4093, defaultBlockChars};
    options.blockChars = pickFrom(random, blockChars);
    // A gzip member longer than two chunks is decoded in chunks.  Chosen
    // from the choices above rather than drawn, so that the draws of the
    // rounds stay those they were.
    const std::size_t mix = options.workers + options.rangeBytes + std::size_t(options.blockChars);
    const std::size_t gzipChunkBytes[] = {8, 16, 64, 1000, 1 << 20};
    options.gzipChunks.chunkBytes = gzipChunkBytes[mix % std::size(gzipChunkBytes)];
    const std::size_t gzipOverrunBytes[] = {4, 64, 1 << 18};
    options.gzipChunks.overrunBytes = gzipOverrunBytes[options.longPieceBytes % 3];
    options.gzipChunks.chunkTextBytes = options.spillDistinct == 3 ? 100 : std::size_t(1) << 20;
    options.gzipChunks.fewestThreads = 1;
    return options;
}

std::string describe(const CountingOptions& options) {
    return "workers " + std::to_string(options.workers) + ", ranges " +
           std::to_string(options.rangeBytes) + ", long pieces " +
           std::to_string(options.longPieceBytes) + ", hand-over " +
           std::to_string(options.spillDistinct) + ", stream block " +
           std::to_string(options.blockChars) + ", gzip chunks " +
           std::to_string(options.gzipChunks.chunkBytes);
}

bool isWide(const QByteArray& bytes) {
    const QTextCodec* const codec = QTextCodec::codecForUtfText(bytes, nullptr);
    return codec != nullptr && codec->mibEnum() != 106;
}

void expectCounts(const WordCounts& actual, const ReferenceCounts& expected, const char* path) {
    ASSERT_FALSE(actual.overlongWord) << path;
    ASSERT_FALSE(actual.readFailed()) << path;
    ASSERT_EQ(actual.words, expected.words) << path;
    ASSERT_EQ(asOrderedMap(actual.countMap), expected.countMap) << path;
}

// Counts `bytes` from a device that can seek and from one that can only be
// read in order, both in text mode, and the same again from an archive of
// them; each must agree with the reference.
// Plain UTF-8 must go straight from its bytes, or the speed it is there
// for would silently be lost; and text with a UTF-16 or UTF-32 byte-order
// mark goes through the stream.
void expectSameCounts(const QByteArray& bytes, const CountingOptions& options, unsigned seed,
                      bool textMode = true) {
    SCOPED_TRACE(describe(options));
    const ReferenceCounts expected = referenceCount(loadText(bytes, textMode));
    const QIODevice::OpenMode mode =
        textMode ? QIODevice::ReadOnly | QIODevice::Text : QIODevice::ReadOnly;
    QByteArray copy = bytes;
    if (isWide(bytes)) {
        QBuffer buffer(&copy);
        buffer.open(mode);
        expectCounts(countTextStream(buffer, options.blockChars), expected, "stream");
    }
    {
        QBuffer buffer(&copy);
        buffer.open(mode);
        const WordCounts actual = countDevice(buffer, options);
        expectCounts(actual, expected, "seekable");
        ASSERT_EQ(buffer.isTextModeEnabled(), textMode) << "the device's mode comes back";
        if (isPlainUtf8(bytes)) {
            ASSERT_EQ(actual.decodedStretches, 0U) << "plain UTF-8 went through the decoder";
        }
    }
    TrickleDevice trickle(bytes, seed);
    trickle.open(mode);
    expectCounts(countDevice(trickle, options), expected, "in order");
    // The same text in an archive of any format, cut into members anywhere,
    // read from a device that can seek and from one read in order.
    std::mt19937 random(seed);
    const Compression format = archiveFormats[random() % std::size(archiveFormats)];
    std::vector<int> cuts(random() % 4);
    for (int& cut : cuts) {
        cut = static_cast<int>(random() % (bytes.size() + 1));
    }
    std::sort(cuts.begin(), cuts.end());
    // bzip2 as a stream for each piece, or as one stream of many blocks.
    QByteArray archive = format == Compression::bzip2 && random() % 2 == 0
                             ? bzip2InBlocks(bytes, cuts)
                             : archiveOf(format, bytes, cuts);
    SCOPED_TRACE(testing::Message()
                 << "archive in " << extensionOf(format) << ", " << cuts.size() << " cuts");
    {
        QBuffer buffer(&archive);
        buffer.open(mode);
        expectCounts(countDevice(buffer, options), expected, "archive");
        ASSERT_EQ(buffer.isTextModeEnabled(), textMode) << "the archive's mode comes back";
    }
    TrickleDevice trickledArchive(archive, seed);
    trickledArchive.open(mode);
    expectCounts(countDevice(trickledArchive, options), expected, "archive in order");
}

// The rounds a differential test runs: all of them, or the share of them
// that LEXITALLY_TEST_DIFFERENTIAL_PERCENT gives (at least one).  The
// ThreadSanitizer stage, which runs every round some ten times slower,
// takes a quarter: its job is the races of the many-worker paths, which a
// quarter of the texts still drives through every boundary; the other
// stages run every round.
int differentialRounds(int rounds) {
    bool valid = false;
    const int percent = qEnvironmentVariableIntValue("LEXITALLY_TEST_DIFFERENTIAL_PERCENT", &valid);
    if (!valid || percent <= 0 || percent >= 100) {
        return rounds;
    }
    return std::max(1, rounds * percent / 100);
}

TEST(Differential, CountersMatchTheLiteralRules) {
    std::mt19937 random(20261221);
    for (int round = 0; round < differentialRounds(3000); ++round) {
        const int encoding = static_cast<int>(random() % 6);
        const bool utf16 = encoding >= 4;
        const QString text = generateText(random, utf16);
        QByteArray bytes;
        switch (encoding) {
            case 0:
            case 1:
            case 2:
                bytes = text.toUtf8();
                break;
            case 3:
                bytes = QByteArrayLiteral("\xEF\xBB\xBF") + text.toUtf8();
                break;
            case 4:
                bytes = encode(text, "UTF-16LE", false).prepend("\xFF\xFE");
                break;
            default:
                bytes = encode(text, "UTF-16BE", false).prepend("\xFE\xFF");
                break;
        }
        const CountingOptions options = someOptions(random);
        SCOPED_TRACE(testing::Message() << "round " << round << ", encoding " << encoding
                                        << ", bytes " << bytes.toHex().left(400).constData());
        expectSameCounts(bytes, options, random());
    }
}

// Texts of a few hundred kB in bzip2 streams of libbz2's own 100 kB blocks,
// counted by several workers while others decode the blocks.
TEST(Differential, Bzip2StreamsOfManyBlocks) {
    std::mt19937 random(900);
    for (int round = 0; round < differentialRounds(8); ++round) {
        QByteArray bytes;
        const int size = 100000 + static_cast<int>(random() % 300000);
        while (bytes.size() < size) {
            bytes += generateText(random, false).toUtf8();
        }
        const ReferenceCounts expected = referenceCount(loadText(bytes, true));
        std::vector<int> cuts(random() % 3);
        for (int& cut : cuts) {
            cut = static_cast<int>(random() % (bytes.size() + 1));
        }
        std::sort(cuts.begin(), cuts.end());
        QByteArray archive = archiveOf(Compression::bzip2, bytes, cuts);
        CountingOptions options = someOptions(random);
        options.workers = 2 + static_cast<unsigned>(random() % 6);
        SCOPED_TRACE(testing::Message() << "round " << round << ", " << bytes.size() << " bytes, "
                                        << cuts.size() << " cuts, " << describe(options));
        QBuffer buffer(&archive);
        buffer.open(QIODevice::ReadOnly | QIODevice::Text);
        expectCounts(countDevice(buffer, options), expected, "archive");
        TrickleDevice trickle(archive, random());
        trickle.open(QIODevice::ReadOnly | QIODevice::Text);
        expectCounts(countDevice(trickle, options), expected, "archive in order");
    }
}

// Invalid UTF-8 decodes to replacement characters; the stretch that holds
// it is decoded where it stands and must give the very text a whole-file
// read gives, wherever the ranges cut it.
TEST(Differential, InvalidUtf8ComesOutTheSameWay) {
    std::mt19937 random(7);
    const char* const bad[] = {"\xFF",         "\xC3",     "\xE6\x97", "\xF0\x9D\x84",
                               "\xED\xA0\x80", "\xC0\xAF", "\x80",     "\xF4\x90\x80\x80"};
    for (int round = 0; round < differentialRounds(600); ++round) {
        QByteArray bytes = generateText(random, false).toUtf8();
        const int insertions = 1 + static_cast<int>(random() % 6);
        for (int i = 0; i < insertions; ++i) {
            bytes.insert(static_cast<int>(random() % (bytes.size() + 1)),
                         bad[random() % std::size(bad)]);
        }
        // Long runs, so that stretches of 64 KiB and Qt's own chunks of
        // 16 KiB end inside characters.
        if (round % 10 == 0) {
            bytes = bytes.repeated(20000 / (bytes.size() + 1) + 1);
        }
        SCOPED_TRACE(testing::Message()
                     << "round " << round << ", bytes " << bytes.toHex().left(400).constData());
        expectSameCounts(bytes, someOptions(random), random());
    }
}

// A U+FEFF anywhere but at the very start is a character: Qt's own stream
// takes one that opens any of its 16 KiB reads after pure ASCII for a
// byte-order mark.  Marks land on and across those edges here.
TEST(Differential, OnlyTheFirstBytesCanBeAByteOrderMark) {
    std::mt19937 random(16384);
    for (int round = 0; round < differentialRounds(200); ++round) {
        QByteArray bytes(
            static_cast<int>(16 * 1024 * (1 + random() % 3)) - static_cast<int>(random() % 5), 'a');
        for (int at = 1; at < bytes.size(); at += 1 + static_cast<int>(random() % 700)) {
            bytes[at] = ' ';
        }
        bytes.append("\xEF\xBB\xBFw w\n");
        if (random() % 2 == 0) {
            bytes.prepend("\xEF\xBB\xBF");
        }
        SCOPED_TRACE(testing::Message() << "round " << round);
        expectSameCounts(bytes, someOptions(random), random());
    }
}

// A device not in text mode keeps its carriage returns; they are then the
// white space they are.
TEST(Differential, DeviceInBinaryModeKeepsCarriageReturns) {
    std::mt19937 random(5);
    for (int round = 0; round < differentialRounds(300); ++round) {
        const QByteArray bytes = generateText(random, false).toUtf8();
        SCOPED_TRACE(testing::Message()
                     << "round " << round << ", bytes " << bytes.toHex().left(400).constData());
        expectSameCounts(bytes, someOptions(random), random(), false);
    }
}

// Files on disk go through their descriptor, read at any place by every
// worker at once.
TEST(Differential, FilesReadInRangesByManyWorkers) {
    std::mt19937 random(12);
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QString path = directory.filePath(QStringLiteral("text"));
    for (int round = 0; round < differentialRounds(100); ++round) {
        QByteArray bytes;
        while (bytes.size() < 20000) {
            bytes += generateText(random, false).toUtf8();
        }
        if (round % 3 == 0) {
            bytes.insert(static_cast<int>(random() % bytes.size()), "\xFF");
        }
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(file.write(bytes), bytes.size());
        }
        CountingOptions options = someOptions(random);
        SCOPED_TRACE(testing::Message() << "round " << round << ", " << describe(options));
        const ReferenceCounts expected = referenceCount(loadText(bytes));
        const WordCounts actual = countFile(path, options);
        ASSERT_EQ(actual.readFailure, "");
        expectCounts(actual, expected, "file");
    }
}

// One text of a container's: any encoding the main test makes, now and then
// compressed on its own.
QByteArray memberText(std::mt19937& random) {
    const QString text = generateText(random, false);
    QByteArray bytes;
    switch (random() % 4) {
        case 0:
            bytes = QByteArrayLiteral("\xEF\xBB\xBF") + text.toUtf8();
            break;
        case 1:
            bytes = encode(text, "UTF-16LE", false).prepend("\xFF\xFE");
            break;
        default:
            bytes = text.toUtf8();
            break;
    }
    return bytes;
}

// Texts packed as the files of a random container, with directories and
// links among them, in a random compression or none: counted from a device
// that can seek, one read in order and a file on disk (whose stored members
// are read as windows of it), each must count as the merge of the texts.
TEST(Differential, ContainersCountAsTheMergeOfTheirTexts) {
    std::mt19937 random(22);
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QString path = directory.filePath(QStringLiteral("container"));
    for (int round = 0; round < differentialRounds(400); ++round) {
        const Packing packing = packings[random() % std::size(packings)];
        const bool textMode = random() % 4 != 0;
        ReferenceCounts expected;
        std::vector<Member> members;
        const int files = static_cast<int>(random() % 6);
        for (int index = 0; index < files; ++index) {
            const QByteArray name = "f" + QByteArray::number(index);
            if (random() % 4 == 0) {
                members.push_back({name + "d", "", Member::Kind::directory});
                // Only a zip's central directory, at its end, tells a link
                // from a file: read in order, it is a file.
                if (packing != Packing::zipDeflated && packing != Packing::zipStored) {
                    members.push_back({name + "l", "", Member::Kind::symbolicLink, name});
                }
            }
            QByteArray text = memberText(random);
            if (random() % 8 == 0) {
                text = text.repeated(3000 / (text.size() + 1) + 1);
            }
            const ReferenceCounts counts = referenceCount(loadText(text, textMode));
            expected.words += counts.words;
            for (auto word = counts.countMap.begin(); word != counts.countMap.end(); ++word) {
                expected.countMap[word.key()] += word.value();
            }
            if (random() % 6 == 0) {
                const Compression format = archiveFormats[random() % std::size(archiveFormats)];
                text = archiveOf(format, text, {int(text.size() / 2)});
            }
            members.push_back({name, text});
        }
        QByteArray container = containerOf(packing, members);
        const bool compressed = random() % 3 == 0;
        if (compressed) {
            const Compression format = archiveFormats[random() % std::size(archiveFormats)];
            container = archiveOf(format, container, {int(random() % (container.size() + 1))});
        }
        CountingOptions options = someOptions(random);
        // Small files are counted several at once, large ones on all the
        // workers: both ways, and a mix.
        const std::int64_t bytesPerWorker[] = {1, 200, std::int64_t(1) << 24};
        options.bytesPerWorker = pickFrom(random, bytesPerWorker);
        SCOPED_TRACE(testing::Message()
                     << "round " << round << ", " << nameOf(packing) << ", " << files << " files, "
                     << describe(options) << (compressed ? ", compressed" : ""));
        const QIODevice::OpenMode mode =
            textMode ? QIODevice::ReadOnly | QIODevice::Text : QIODevice::ReadOnly;
        // 7z keeps its index at its end: read in order (from a pipe, or
        // as the text of a compressed file), it may be refused, never
        // miscounted.
        const auto expectCountsOr7zRefused = [&](const WordCounts& actual, bool inOrder,
                                                 const char* what) {
            if (packing != Packing::sevenZip || !(inOrder || compressed) || !actual.readFailed()) {
                expectCounts(actual, expected, what);
            }
        };
        {
            QBuffer buffer(&container);
            buffer.open(mode);
            expectCountsOr7zRefused(countDevice(buffer, options), false, "seekable");
            ASSERT_EQ(buffer.isTextModeEnabled(), textMode) << "the device's mode comes back";
        }
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(file.write(container), container.size());
        }
        {
            QFile file(path);
            ASSERT_TRUE(file.open(mode));
            expectCountsOr7zRefused(countDevice(file, options), false, "file");
        }
        TrickleDevice trickle(container, random());
        trickle.open(mode);
        expectCountsOr7zRefused(countDevice(trickle, options), true, "in order");
    }
}

}  // namespace
