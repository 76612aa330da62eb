// The parallel decompressing device against the one-threaded one, on archives made through the
// libraries.
#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>

#include <QBuffer>
#include <QDir>
#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "archives.h"
#include "decompress/parallel.h"
#include "decompress/pieces.h"
#include "decompress/streamdecoder.h"

namespace {

struct Decoded {
    QByteArray text;
    bool failed = false;
};

Decoded readAll(DecompressingDevice& device, int readBytes,
                const std::function<void()>& afterEachRead = {}) {
    Decoded decoded;
    QByteArray buffer(readBytes, '\0');
    for (;;) {
        const qint64 got = device.read(buffer.data(), readBytes);
        if (afterEachRead) {
            afterEachRead();
        }
        if (got <= 0) {
            break;
        }
        decoded.text.append(buffer.constData(), static_cast<int>(got));
    }
    decoded.failed = device.failed();
    return decoded;
}

Decoded decodeInOrder(const QByteArray& archive, Compression format) {
    QBuffer source;
    source.setData(archive);
    source.open(QIODevice::ReadOnly);
    const std::unique_ptr<DecompressingDevice> device = openSequentialDecompressed(source, format);
    return readAll(*device, 4096);
}

// Nothing when the device found no pieces to decode apart.
std::optional<Decoded> decodeInParallel(const QByteArray& archive, Compression format,
                                        unsigned threads, const ParallelLimits& limits,
                                        int readBytes,
                                        const std::function<void()>& afterEachRead = {}) {
    QBuffer source;
    source.setData(archive);
    source.open(QIODevice::ReadOnly);
    const std::unique_ptr<DecompressingDevice> device =
        openParallelDecompressed(source, format, threads, limits);
    if (device == nullptr) {
        return std::nullopt;
    }
    return readAll(*device, readBytes, afterEachRead);
}

// Limits that cut a few KiB of archive into many pieces, with little of
// them and of their text let in at a time.
ParallelLimits tinyLimits() {
    ParallelLimits limits;
    limits.pieceBytes = 2048;
    limits.groupBytes = 64;
    limits.compressedInFlightBytes = 1024;
    limits.spareInFlight = 1;
    limits.chunkBytes = 37;
    limits.textInFlightBytes = 150;
    limits.chunksAhead = 2;
    return limits;
}

QByteArray wordsText(std::mt19937& random, int bytes) {
    static const char* const words[] = {
        "in", "the", "beginning", "God", "created", "heaven", "and", "earth", "\xc3\xa9t\xc3\xa9"};
    QByteArray text;
    while (text.size() < bytes) {
        text += words[random() % std::size(words)];
        text += random() % 7 == 0 ? '\n' : ' ';
    }
    return text;
}

// Cuts in order, the first one early so that the first member is short
// enough to be a piece, repeats among them making empty members.
std::vector<int> randomCuts(std::mt19937& random, int size) {
    std::vector<int> cuts{static_cast<int>(random() % 100)};
    const int count = 2 + static_cast<int>(random() % 12);
    for (int i = 0; i < count; ++i) {
        cuts.push_back(static_cast<int>(random() % static_cast<unsigned>(size + 1)));
    }
    std::sort(cuts.begin(), cuts.end());
    if (random() % 2 == 0) {
        cuts.push_back(cuts.back());
    }
    return cuts;
}

// xz blocks that say their sizes, as xz writes them on several threads.
QByteArray xzInBlocks(const QByteArray& text, std::size_t blockBytes) {
    lzma_mt options{};
    options.threads = 1;
    options.block_size = blockBytes;
    options.preset = 1;
    options.check = LZMA_CHECK_CRC64;
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_stream_encoder_mt(&stream, &options) != LZMA_OK) {
        throw std::runtime_error("lzma_stream_encoder_mt");
    }
    QByteArray out(static_cast<int>(lzma_stream_buffer_bound(std::size_t(text.size()))) + 4096,
                   '\0');
    stream.next_in = reinterpret_cast<const std::uint8_t*>(text.constData());
    stream.avail_in = std::size_t(text.size());
    stream.next_out = reinterpret_cast<std::uint8_t*>(out.data());
    stream.avail_out = std::size_t(out.size());
    const lzma_ret result = lzma_code(&stream, LZMA_FINISH);
    out.truncate(static_cast<int>(stream.total_out));
    lzma_end(&stream);
    if (result != LZMA_STREAM_END) {
        throw std::runtime_error("lzma_code");
    }
    return out;
}

void appendLittleEndian(QByteArray& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xff);
    }
}

QByteArray rawDeflate(const QByteArray& text, int level) { return deflated(text, level, -15); }

// A gzip member; with `bgzf`, with the BC extra field that gives its length.
QByteArray gzipMember(const QByteArray& text, int level, bool bgzf) {
    const QByteArray deflated = rawDeflate(text, level);
    QByteArray member("\x1f\x8b\x08", 3);
    member += static_cast<char>(bgzf ? 4 : 0);
    appendLittleEndian(member, 0, 4);  // no time
    member += '\0';
    member += '\xff';  // an unknown system
    if (bgzf) {
        appendLittleEndian(member, 6, 2);
        member += "BC";
        appendLittleEndian(member, 2, 2);
        appendLittleEndian(member, std::uint32_t(member.size() + 2 + deflated.size() + 8 - 1), 2);
    }
    member += deflated;
    const auto* const bytes = reinterpret_cast<const Bytef*>(text.constData());
    appendLittleEndian(member, std::uint32_t(crc32(0, bytes, uInt(text.size()))), 4);
    appendLittleEndian(member, std::uint32_t(text.size()), 4);
    return member;
}

QByteArray bgzfOf(const QByteArray& text, int blockBytes) {
    QByteArray archive;
    for (int from = 0; from < text.size(); from += blockBytes) {
        archive += gzipMember(text.mid(from, blockBytes), 6, true);
    }
    return archive + gzipMember(QByteArray(), 6, true);  // the end-of-file block
}

// The kinds of archive the parallel device cuts, made from a text.
struct ArchiveKind {
    const char* name;
    Compression format;
    std::function<QByteArray(const QByteArray&, std::mt19937&)> make;
};

const std::vector<ArchiveKind>& archiveKinds() {
    static const std::vector<ArchiveKind> kinds{
        {"gzip members", Compression::gzip,
         [](const QByteArray& text, std::mt19937& random) {
             return archiveOf(Compression::gzip, text, randomCuts(random, text.size()));
         }},
        {"gzip members, then zero padding", Compression::gzip,
         [](const QByteArray& text, std::mt19937& random) {
             return archiveOf(Compression::gzip, text, randomCuts(random, text.size())) +
                    QByteArray(1 + static_cast<int>(random() % 3000), '\0');
         }},
        {"BGZF blocks", Compression::gzip,
         [](const QByteArray& text, std::mt19937& random) {
             return bgzfOf(text, 50 + static_cast<int>(random() % 400));
         }},
        {"zstd frames", Compression::zstd,
         [](const QByteArray& text, std::mt19937& random) {
             return archiveOf(Compression::zstd, text, randomCuts(random, text.size()));
         }},
        {"zstd frames behind skippable frames", Compression::zstd,
         [](const QByteArray& text, std::mt19937& random) {
             QByteArray archive;
             for (const QByteArray& frame :
                  {archiveOf(Compression::zstd, text.left(80)),
                   archiveOf(Compression::zstd, text.mid(80), randomCuts(random, text.size()))}) {
                 archive += QByteArray("\x50\x2a\x4d\x18\x04\x00\x00\x00", 8);
                 appendLittleEndian(archive, std::uint32_t(frame.size()), 4);
                 archive += frame;
             }
             return archive;
         }},
        {"bzip2 streams", Compression::bzip2,
         [](const QByteArray& text, std::mt19937& random) {
             return archiveOf(Compression::bzip2, text, randomCuts(random, text.size()));
         }},
        {"lzip members", Compression::lzip,
         [](const QByteArray& text, std::mt19937& random) {
             return archiveOf(Compression::lzip, text, randomCuts(random, text.size()));
         }},
        {"xz blocks", Compression::xz,
         [](const QByteArray& text, std::mt19937& random) {
             return xzInBlocks(text, 100 + random() % 1000);
         }},
    };
    return kinds;
}

TEST(ParallelDecompression, GivesTheTextOfEveryKindCutAnywhere) {
    std::mt19937 random(17);
    for (const ArchiveKind& kind : archiveKinds()) {
        for (int round = 0; round < 6; ++round) {
            const QByteArray text = wordsText(random, 1000 + static_cast<int>(random() % 5000));
            const QByteArray archive = kind.make(text, random);
            for (const unsigned threads : {1u, 2u, 3u}) {
                for (const bool tiny : {true, false}) {
                    const int readBytes = tiny ? 5 : 65536;
                    const std::optional<Decoded> decoded =
                        decodeInParallel(archive, kind.format, threads,
                                         tiny ? tinyLimits() : ParallelLimits{}, readBytes);
                    ASSERT_TRUE(decoded.has_value()) << kind.name << " round " << round;
                    EXPECT_FALSE(decoded->failed) << kind.name << " round " << round;
                    EXPECT_EQ(decoded->text, text)
                        << kind.name << " round " << round << " threads " << threads;
                }
            }
        }
    }
}

// A damaged archive decodes in parallel to the text the one-threaded device
// gives before it fails, and fails as it does: both decode the same bytes,
// so one text is the start of the other.
void expectLikeInOrder(const QByteArray& archive, Compression format, const std::string& what) {
    const Decoded inOrder = decodeInOrder(archive, format);
    const std::optional<Decoded> parallel = decodeInParallel(archive, format, 2, tinyLimits(), 64);
    if (!parallel.has_value()) {
        return;  // decoded in order by the one-threaded device itself
    }
    ASSERT_EQ(parallel->failed, inOrder.failed) << what;
    if (!inOrder.failed) {
        ASSERT_EQ(parallel->text, inOrder.text) << what;
        return;
    }
    const int common = std::min(parallel->text.size(), inOrder.text.size());
    ASSERT_EQ(parallel->text.left(common), inOrder.text.left(common)) << what;
}

TEST(ParallelDecompression, FailsWhereTheOneThreadedDeviceFails) {
    std::mt19937 random(23);
    for (const ArchiveKind& kind : archiveKinds()) {
        const QByteArray text = wordsText(random, 900);
        const QByteArray archive = kind.make(text, random);
        for (int at = 0; at < archive.size(); ++at) {
            const std::string where = std::string(kind.name) + " at " + std::to_string(at);
            expectLikeInOrder(archive.left(at), kind.format, where + ", cut short");
            QByteArray damaged = archive;
            damaged[at] = static_cast<char>(damaged[at] ^ 0x55);
            expectLikeInOrder(damaged, kind.format, where + ", a byte changed");
        }
        expectLikeInOrder(archive + "trailing garbage", kind.format,
                          std::string(kind.name) + ", garbage after it");
        expectLikeInOrder(archive + archive.left(archive.size() / 2), kind.format,
                          std::string(kind.name) + ", half of it again");
    }
}

// Stored members hold their text as it is: a text that holds gzip headers
// makes false boundaries, which must not cut the text.
TEST(ParallelDecompression, HeadersInsideAMemberAreNoBoundary) {
    const QByteArray header("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    std::mt19937 random(5);
    for (int round = 0; round < 20; ++round) {
        QByteArray archive;
        QByteArray text;
        const int members = 1 + static_cast<int>(random() % 6);
        for (int member = 0; member < members; ++member) {
            QByteArray memberText = wordsText(random, static_cast<int>(random() % 300));
            for (int i = static_cast<int>(random() % 4); i > 0; --i) {
                memberText.insert(static_cast<int>(random() % (memberText.size() + 1)), header);
            }
            // The first member short, so that the archive is cut at all.
            if (member == 0) {
                memberText = memberText.left(40);
            }
            archive += gzipMember(memberText, 0, false);
            text += memberText;
        }
        for (const unsigned threads : {1u, 3u}) {
            // One member is cut only where a header inside it is taken for
            // the next member's.
            const std::optional<Decoded> decoded =
                decodeInParallel(archive, Compression::gzip, threads, tinyLimits(), 13);
            ASSERT_TRUE(decoded.has_value() || members == 1) << round;
            if (decoded.has_value()) {
                EXPECT_FALSE(decoded->failed) << round;
                EXPECT_EQ(decoded->text, text) << round;
            }
        }
    }
}

// Zero bytes after the last gzip member are passed over, as gzip -d passes
// them, only where they run to the end: before a member or garbage they
// fail on every thread count as they fail in order, wherever the pieces
// are cut.
TEST(ParallelDecompression, ZeroPaddingOnlyAtTheEnd) {
    std::mt19937 random(31);
    // Short enough that the tiny limits see the whole archive at once, so
    // that a piece ends where the zeros do.
    const QByteArray text = wordsText(random, 1500);
    const QByteArray members = archiveOf(Compression::gzip, text, randomCuts(random, text.size()));
    const QByteArray zeros(200, '\0');
    const struct {
        const char* what;
        QByteArray archive;
        bool fails;
    } cases[] = {
        {"zeros to the end", members + zeros, false},
        {"one zero byte to the end", members + QByteArray(1, '\0'), false},
        {"zeros, then a member", members + zeros + archiveOf(Compression::gzip, "more"), true},
        {"zeros between the members and zeros", members + zeros + members + zeros, true},
        {"zeros, then garbage", members + zeros + "x", true},
    };
    for (const auto& testCase : cases) {
        const Decoded inOrder = decodeInOrder(testCase.archive, Compression::gzip);
        EXPECT_EQ(inOrder.failed, testCase.fails) << testCase.what;
        for (const unsigned threads : {1u, 2u, 3u}) {
            for (const bool tiny : {true, false}) {
                const std::optional<Decoded> decoded =
                    decodeInParallel(testCase.archive, Compression::gzip, threads,
                                     tiny ? tinyLimits() : ParallelLimits{}, 64);
                ASSERT_TRUE(decoded.has_value()) << testCase.what;
                EXPECT_EQ(decoded->failed, testCase.fails) << testCase.what << ", " << threads;
                if (!testCase.fails) {
                    EXPECT_EQ(decoded->text, text) << testCase.what << ", " << threads;
                }
            }
        }
    }
}

int threadsOfThisProcess() {
    return static_cast<int>(QDir(QStringLiteral("/proc/self/task"))
                                .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                                .size());
}

TEST(ParallelDecompression, RunsNoMoreThreadsThanItsShare) {
    if (threadsOfThisProcess() == 0) {
        GTEST_SKIP() << "/proc/self/task is not available here";
    }
    for (unsigned workers = 1; workers <= 16; ++workers) {
        for (const Compression format : archiveFormats) {
            const unsigned share = decompressingShare(format, workers);
            if (workers == 1) {
                EXPECT_EQ(share, 0u);
            } else {
                EXPECT_GE(share, 1u);
                EXPECT_LE(share, workers - 1) << "the counting keeps a worker";
            }
        }
    }
    // A thread started and ended first, so that a helper thread the
    // sanitizers start with the first thread is there before counting.
    std::thread([] {}).join();
    std::mt19937 random(3);
    const QByteArray text = wordsText(random, 200000);
    for (const ArchiveKind& kind : archiveKinds()) {
        const QByteArray archive = kind.make(text, random);
        for (const unsigned threads : {1u, 2u}) {
            const int before = threadsOfThisProcess();
            int most = before;
            const std::optional<Decoded> decoded =
                decodeInParallel(archive, kind.format, threads, ParallelLimits{}, 4096,
                                 [&] { most = std::max(most, threadsOfThisProcess()); });
            ASSERT_TRUE(decoded.has_value()) << kind.name;
            EXPECT_EQ(decoded->text, text) << kind.name;
            EXPECT_LE(most - before, static_cast<int>(threads)) << kind.name;
        }
    }
}

TEST(ParallelDecompression, OneMemberIsLeftToTheOneThreadedDevice) {
    std::mt19937 random(9);
    const QByteArray text = wordsText(random, 5000);
    for (const Compression format :
         {Compression::gzip, Compression::zstd, Compression::bzip2, Compression::lzip}) {
        EXPECT_FALSE(decodeInParallel(archiveOf(format, text), format, 4, ParallelLimits{}, 4096))
            << extensionOf(format);
    }
}

TEST(ParallelDecompression, PiecesAreToldByTheirHeaders) {
    const QByteArray member = gzipMember("some text", 6, false);
    const QByteArray block = gzipMember("a block", 6, true);
    const QByteArray bzip2 = archiveOf(Compression::bzip2, "bzip2 text");
    const QByteArray frame = archiveOf(Compression::zstd, "a frame");
    const QByteArray skippable("\x50\x2a\x4d\x18\x02\x00\x00\x00xy", 10);
    const QByteArray lzip = archiveOf(Compression::lzip, "lzip text");
    QByteArray lzipVersion0 = lzip;
    lzipVersion0[4] = '\0';
    // A member whose bytes hold a header, after which its trailer gives
    // its length as ending past that header.
    QByteArray lzipHoldingAHeader = lzip.left(lzip.size() - 8) + lzip.left(7);
    appendLittleEndian(lzipHoldingAHeader, std::uint32_t(lzipHoldingAHeader.size() + 8), 4);
    appendLittleEndian(lzipHoldingAHeader, 0, 4);
    struct Row {
        const char* what;
        Compression format;
        QByteArray bytes;
        bool inputEnded;
        int length;
    };
    const std::vector<Row> rows{
        {"a member, then another", Compression::gzip, member + member, false, member.size()},
        {"the last member", Compression::gzip, member, true, member.size()},
        {"a member whose end is not in sight", Compression::gzip, member, false, 0},
        {"a BGZF block gives its length", Compression::gzip, block + "more", false, block.size()},
        {"a BGZF block cut short", Compression::gzip, block.left(block.size() - 1), true, 0},
        {"no gzip header", Compression::gzip, "\x1f\x8b\x07" + member.mid(3), true, 0},
        {"a bzip2 stream, then another", Compression::bzip2, bzip2 + bzip2, false, bzip2.size()},
        {"BZh and a level with no block magic", Compression::bzip2, "BZh9 is text here", true, 0},
        {"a zstd frame", Compression::zstd, frame + frame, false, frame.size()},
        {"a skippable frame goes with the frame after it", Compression::zstd,
         skippable + frame + frame, false, skippable.size() + frame.size()},
        {"a zstd frame cut short", Compression::zstd, frame.left(frame.size() - 1), true, 0},
        {"an lzip member, then another", Compression::lzip, lzip + lzip, false, lzip.size()},
        {"the last lzip member", Compression::lzip, lzip, true, lzip.size()},
        {"an lzip member whose end is not in sight", Compression::lzip, lzip, false, 0},
        // A header whose place is not the length the trailer before it
        // gives is inside the member.
        {"an lzip header where the member's length does not end", Compression::lzip,
         lzipHoldingAHeader + lzip, false, lzipHoldingAHeader.size()},
        {"an lzip member of version 0 runs to the next header", Compression::lzip,
         lzipVersion0 + "LZIP\x01\x0c" + lzip, false, lzipVersion0.size() + 6},
        {"no lzip header", Compression::lzip, "LZIP is text" + lzip, true, 0},
    };
    for (const Row& row : rows) {
        const auto* const begin = reinterpret_cast<const unsigned char*>(row.bytes.constData());
        EXPECT_EQ(pieceLength(row.format, begin, begin + row.bytes.size(), row.inputEnded),
                  std::size_t(row.length))
            << row.what;
    }
}

}  // namespace
