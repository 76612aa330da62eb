// The parallel decompressing device against the one-threaded one, on archives made through the
// libraries.
#include <bzlib.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <QBuffer>
#include <QDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "archives.h"
#include "decompress/decodermemory.h"
#include "decompress/parallel.h"
#include "decompress/pieces.h"
#include "decompress/streamdecoder.h"
#include "threads/taskpool.h"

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
                                        const std::function<void()>& afterEachRead = {},
                                        TaskPool* pool = nullptr) {
    QBuffer source;
    source.setData(archive);
    source.open(QIODevice::ReadOnly);
    const std::unique_ptr<DecompressingDevice> device =
        openParallelDecompressed(source, format, threads, limits, pool);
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
    limits.longPieceBytes = 2048;
    limits.longCompressedInFlightBytes = 1024;
    limits.groupBytes = 64;
    limits.compressedInFlightBytes = 1024;
    limits.spareInFlight = 1;
    limits.chunkBytes = 37;
    limits.textInFlightBytes = 150;
    limits.chunksAhead = 2;
    return limits;
}

// The limits a text is decoded with, each with the reads it is read in:
// tiny ones, tiny ones with room for no decoder but the first piece's, and
// the program's.
std::vector<std::pair<ParallelLimits, int>> limitsToCutWith() {
    ParallelLimits oneDecoder = tinyLimits();
    oneDecoder.decoderMemoryBytes = 1;
    return {{tinyLimits(), 5}, {oneDecoder, 7}, {ParallelLimits{}, 65536}};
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
        {"bzip2 blocks of one stream", Compression::bzip2,
         [](const QByteArray& text, std::mt19937& random) {
             return bzip2InBlocks(text, randomCuts(random, text.size()));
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
                for (const auto& [limits, readBytes] : limitsToCutWith()) {
                    const std::optional<Decoded> decoded =
                        decodeInParallel(archive, kind.format, threads, limits, readBytes);
                    ASSERT_TRUE(decoded.has_value()) << kind.name << " round " << round;
                    EXPECT_FALSE(decoded->failed) << kind.name << " round " << round;
                    EXPECT_EQ(decoded->text, text)
                        << kind.name << " round " << round << " threads " << threads;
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

// Given the counting's pool, the pieces are its tasks: the text is the same
// on a pool of any size, on one with no thread at all (the reading thread
// does every task, as when the system refuses threads) and on one whose
// other tasks hold its threads a while, and no thread starts beyond the
// pool's.
TEST(ParallelDecompression, DecodesOnThePoolItIsGiven) {
    std::mt19937 random(29);
    std::thread([] {}).join();
    for (const ArchiveKind& kind : archiveKinds()) {
        if (kind.format == Compression::xz) {
            continue;  // liblzma's threads decode it, beside the pool
        }
        const QByteArray text = wordsText(random, 20000 + static_cast<int>(random() % 5000));
        const QByteArray archive = kind.make(text, random);
        for (const unsigned workers : {1u, 2u, 5u}) {
            for (const bool busy : {false, true}) {
                TaskPool pool(workers);
                const int before = threadsOfThisProcess();
                int most = before;
                std::atomic<int> othersRan{0};
                bool submitted = false;
                const auto others = [&] {
                    for (int task = 0; task < 8; ++task) {
                        pool.submit([&othersRan] {
                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                            ++othersRan;
                        });
                    }
                };
                const std::optional<Decoded> decoded = decodeInParallel(
                    archive, kind.format, workers, tinyLimits(), 97,
                    [&] {
                        most = std::max(most, threadsOfThisProcess());
                        if (busy && !submitted) {
                            others();
                            submitted = true;
                        }
                    },
                    &pool);
                pool.wait();
                const std::string what = std::string(kind.name) + " on a pool of " +
                                         std::to_string(workers) + (busy ? ", busy" : "");
                ASSERT_TRUE(decoded.has_value()) << what;
                EXPECT_FALSE(decoded->failed) << what;
                EXPECT_EQ(decoded->text, text) << what;
                EXPECT_LE(most - before, static_cast<int>(workers) - 1) << what;
                EXPECT_EQ(othersRan, busy ? 8 : 0) << what;
            }
        }
    }
}

// plzip's members are longer than the pieces of the other formats: they are
// still decoded apart, read as far ahead as their own limit lets.
TEST(ParallelDecompression, LzipMembersLongerThanOtherPiecesAreDecodedApart) {
    std::mt19937 random(31);
    const QByteArray text = wordsText(random, 60000);
    const QByteArray archive = archiveOf(Compression::lzip, text, {20000, 40000});
    ParallelLimits limits;
    limits.pieceBytes = 2048;
    for (const std::size_t lzipWindow : {std::size_t(2048), std::size_t(1) << 20}) {
        limits.longPieceBytes = lzipWindow;
        const std::optional<Decoded> decoded =
            decodeInParallel(archive, Compression::lzip, 3, limits, 4096);
        if (lzipWindow == 2048) {
            // Members over 2 KiB compressed are not found in a window of 2 KiB.
            EXPECT_FALSE(decoded.has_value());
            continue;
        }
        ASSERT_TRUE(decoded.has_value());
        EXPECT_FALSE(decoded->failed);
        EXPECT_EQ(decoded->text, text);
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

// Bytes after the last lzip member or bzip2 stream that `lzip -d` and
// `bzip2 -d` pass over end the text on every thread count, wherever the
// pieces are cut; bytes they fail on fail.
TEST(ParallelDecompression, TrailingDataEndsTheText) {
    std::mt19937 random(37);
    const QByteArray text = wordsText(random, 1500);
    const struct {
        Compression format;
        QByteArray archive;
    } archives[] = {
        {Compression::lzip, archiveOf(Compression::lzip, text, randomCuts(random, text.size()))},
        {Compression::bzip2, archiveOf(Compression::bzip2, text, randomCuts(random, text.size()))},
        {Compression::bzip2, bzip2InBlocks(text, randomCuts(random, text.size()))},
    };
    const struct {
        Compression format;
        QByteArray trailing;
        bool fails;
    } cases[] = {
        {Compression::lzip, "trailing text\n", false},
        {Compression::lzip, QByteArray(3000, '\0'), false},
        {Compression::lzip, "LZ", true},
        {Compression::lzip, "LZxxxxxxxx", true},
        {Compression::lzip, archiveOf(Compression::lzip, "more").left(5), true},
        {Compression::bzip2, "trailing text\n", false},
        {Compression::bzip2, "BZh0", false},
        {Compression::bzip2, "BZh", true},
        {Compression::bzip2, "BZh9xxxxxxxxxxxx", true},
    };
    for (const auto& archive : archives) {
        for (const auto& testCase : cases) {
            if (testCase.format != archive.format) {
                continue;
            }
            const std::string what = std::string(extensionOf(archive.format)) + " then " +
                                     testCase.trailing.left(12).toStdString();
            const QByteArray bytes = archive.archive + testCase.trailing;
            const Decoded inOrder = decodeInOrder(bytes, archive.format);
            EXPECT_EQ(inOrder.failed, testCase.fails) << what;
            if (!testCase.fails) {
                EXPECT_EQ(inOrder.text, text) << what;
            }
            for (const unsigned threads : {1u, 2u, 3u}) {
                for (const auto& [limits, readBytes] : limitsToCutWith()) {
                    const std::optional<Decoded> decoded =
                        decodeInParallel(bytes, archive.format, threads, limits, readBytes);
                    ASSERT_TRUE(decoded.has_value()) << what;
                    EXPECT_EQ(decoded->failed, testCase.fails) << what << ", " << threads;
                    if (!testCase.fails) {
                        EXPECT_EQ(decoded->text, text) << what << ", " << threads;
                    }
                }
            }
        }
    }
}

TEST(ParallelDecompression, RunsNoMoreThreadsThanItsShare) {
    if (threadsOfThisProcess() == 0) {
        GTEST_SKIP() << "/proc/self/task is not available here";
    }
    for (const Compression format : archiveFormats) {
        unsigned before = 0;
        for (unsigned workers = 1; workers <= 1024; ++workers) {
            const unsigned share = decompressingShare(format, workers);
            const std::string what =
                std::string(extensionOf(format)) + " on " + std::to_string(workers) + " workers";
            if (workers == 1) {
                EXPECT_EQ(share, 0u) << what;
                continue;
            }
            EXPECT_GE(share, 1u) << what;
            EXPECT_LE(share, workers) << what;
            EXPECT_GE(share, before) << what << ": more workers, no fewer decoders";
            before = share;
        }
    }
    // Where a thread decodes far slower than one counts, the decoders take
    // every worker and the one counting thread the time they leave; where
    // it decodes about as fast, the counting keeps workers of its own.
    struct Share {
        Compression format;
        unsigned workers;
        unsigned least;
        unsigned most;
    };
    for (const Share& row : std::vector<Share>{
             {Compression::bzip2, 2, 2, 2},
             {Compression::xz, 2, 2, 2},
             {Compression::gzip, 2, 1, 1},
             {Compression::zstd, 2, 1, 1},
             {Compression::bzip2, 15, 13, 15},
             {Compression::xz, 15, 11, 14},
             {Compression::gzip, 15, 5, 10},
             {Compression::zstd, 15, 5, 10},
             {Compression::zstd, 64, 16, 48},
         }) {
        const unsigned share = decompressingShare(row.format, row.workers);
        EXPECT_GE(share, row.least) << extensionOf(row.format) << " on " << row.workers;
        EXPECT_LE(share, row.most) << extensionOf(row.format) << " on " << row.workers;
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

constexpr std::uint64_t bzip2BlockMagic = 0x314159265359;
constexpr std::uint64_t bzip2EndMagic = 0x177245385090;

// The bit positions of `archive` where either bzip2 magic starts.
std::vector<std::size_t> bzip2MagicsIn(const QByteArray& archive) {
    std::vector<std::size_t> found;
    std::uint64_t window = 0;
    for (std::size_t bit = 0; bit < 8 * std::size_t(archive.size()); ++bit) {
        const auto byte = static_cast<unsigned char>(archive[int(bit / 8)]);
        window = (window << 1 | ((byte >> (7 - bit % 8)) & 1)) & ((std::uint64_t(1) << 48) - 1);
        if (bit >= 47 && (window == bzip2BlockMagic || window == bzip2EndMagic)) {
            found.push_back(bit - 47);
        }
    }
    return found;
}

// A text whose every block holds `magic` by chance.  After its magic, CRC,
// a bit and a 24-bit pointer, a bzip2 block lists the byte values it uses:
// a 16-bit mask of the runs of 16 values used, then a 16-bit mask for each
// run used.  The text uses '\t' and '\n' (run 0), the three runs of 32 to
// 79 with the magic's three 16-bit parts as masks, and lowercase letters,
// so the magic starts 137 bits into each block.  Each line holds all of
// them, and no byte four times in a row, which would add run lengths.
QByteArray textHoldingMagic(std::mt19937& random, std::uint64_t magic, int lines) {
    QByteArray planted;
    for (int run = 2; run <= 4; ++run) {
        const auto mask = static_cast<unsigned>(magic >> (16 * (4 - run))) & 0xffffu;
        for (int value = 0; value < 16; ++value) {
            if ((mask >> (15 - value) & 1) != 0) {
                planted += static_cast<char>(16 * run + value);
            }
        }
    }
    QByteArray text;
    for (int line = 0; line < lines; ++line) {
        QByteArray word = planted;
        std::shuffle(word.begin(), word.end(), random);
        text += word;
        for (int i = static_cast<int>(random() % 12); i > 0; --i) {
            text += random() % 3 == 0 ? '\t' : '\n';
            for (int letters = 1 + static_cast<int>(random() % 7); letters > 0; --letters) {
                const auto letter = static_cast<char>('a' + random() % 3);
                const int size = text.size();
                if (size >= 3 && text[size - 1] == letter && text[size - 2] == letter &&
                    text[size - 3] == letter) {
                    continue;
                }
                text += letter;
            }
        }
        text += '\n';
    }
    return text;
}

// Whether some magic of `archive` starts 137 bits after a block magic.
bool holdsPlantedMagic(const QByteArray& archive) {
    const std::vector<std::size_t> magics = bzip2MagicsIn(archive);
    return std::any_of(magics.begin(), magics.end(), [&](std::size_t at) {
        return std::binary_search(magics.begin(), magics.end(), at + 137);
    });
}

// Cuts at the ends of some lines, so that each piece holds whole lines.
std::vector<int> cutsAtLines(std::mt19937& random, const QByteArray& text) {
    std::vector<int> cuts;
    for (int at = text.indexOf('\n'); at >= 0; at = text.indexOf('\n', at + 1)) {
        if (random() % 4 == 0) {
            cuts.push_back(at + 1);
        }
    }
    return cuts;
}

TEST(ParallelDecompression, AMagicInsideABzip2BlockIsNoBoundary) {
    std::mt19937 random(31);
    for (const std::uint64_t magic : {bzip2BlockMagic, bzip2EndMagic}) {
        // Small blocks of a stream made here, and libbz2's own 100 kB ones.
        const QByteArray shortText = textHoldingMagic(random, magic, 60);
        const QByteArray longText = textHoldingMagic(random, magic, 5000);
        const std::vector<QByteArray> archives{
            bzip2InBlocks(shortText, cutsAtLines(random, shortText)),
            archiveOf(Compression::bzip2, longText)};
        for (const QByteArray& archive : archives) {
            const QByteArray& text = &archive == &archives[0] ? shortText : longText;
            ASSERT_TRUE(holdsPlantedMagic(archive)) << std::hex << magic;
            ASSERT_EQ(decodeInOrder(archive, Compression::bzip2).text, text);
            for (const unsigned threads : {1u, 3u}) {
                for (const bool tiny : {true, false}) {
                    const std::optional<Decoded> decoded =
                        decodeInParallel(archive, Compression::bzip2, threads,
                                         tiny ? tinyLimits() : ParallelLimits{}, tiny ? 7 : 65536);
                    ASSERT_TRUE(decoded.has_value());
                    EXPECT_FALSE(decoded->failed) << std::hex << magic;
                    EXPECT_EQ(decoded->text, text) << std::hex << magic << " threads " << threads;
                }
            }
        }
        // Damaged anywhere, such an archive fails as in order.
        const QByteArray small = bzip2InBlocks(shortText.left(600), {150, 300, 450});
        ASSERT_TRUE(holdsPlantedMagic(small));
        for (int at = 0; at < small.size(); ++at) {
            const std::string where = "planted at " + std::to_string(at);
            expectLikeInOrder(small.left(at), Compression::bzip2, where + ", cut short");
            QByteArray damaged = small;
            damaged[at] = static_cast<char>(damaged[at] ^ 0x24);
            expectLikeInOrder(damaged, Compression::bzip2, where + ", a byte changed");
        }
    }
}

TEST(ParallelDecompression, Bzip2BlocksAsLibbz2MakesThem) {
    std::mt19937 random(41);
    // Level 1 cuts the text every 100 kB: a stream of five blocks, two of
    // them streams one after the other, and one block with a stream after it.
    const QByteArray text = wordsText(random, 450000);
    const QByteArray one = archiveOf(Compression::bzip2, text);
    const QByteArray two = archiveOf(Compression::bzip2, text, {230000});
    const QByteArray tail = archiveOf(Compression::bzip2, text, {50000});
    for (const QByteArray* archive : {&one, &two, &tail}) {
        for (const unsigned threads : {1u, 2u, 5u}) {
            const std::optional<Decoded> decoded =
                decodeInParallel(*archive, Compression::bzip2, threads, ParallelLimits{}, 65536);
            ASSERT_TRUE(decoded.has_value());
            EXPECT_FALSE(decoded->failed);
            EXPECT_EQ(decoded->text, text) << "threads " << threads;
        }
    }
}

// The stream's CRC over its blocks is checked as well as each block's: a
// wrong one fails after the text of every block, as in order.
TEST(ParallelDecompression, AWrongCombinedCrcOfBzip2BlocksFails) {
    std::mt19937 random(43);
    const QByteArray text = wordsText(random, 3000);
    const QByteArray archive =
        withBadChecksum(Compression::bzip2, bzip2InBlocks(text, {100, 900, 1700, 2500}));
    const Decoded inOrder = decodeInOrder(archive, Compression::bzip2);
    ASSERT_TRUE(inOrder.failed);
    for (const unsigned threads : {1u, 2u, 4u}) {
        for (const bool tiny : {true, false}) {
            const std::optional<Decoded> decoded =
                decodeInParallel(archive, Compression::bzip2, threads,
                                 tiny ? tinyLimits() : ParallelLimits{}, tiny ? 11 : 65536);
            ASSERT_TRUE(decoded.has_value());
            EXPECT_TRUE(decoded->failed) << threads;
            EXPECT_EQ(decoded->text, text.left(decoded->text.size())) << threads;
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

// A bzip2 stream of `text` with blocks of 900 kB, the most.
QByteArray bzip2Level9(const QByteArray& text) {
    QByteArray out(text.size() + text.size() / 100 + 1024, '\0');
    auto size = static_cast<unsigned>(out.size());
    QByteArray in = text;
    if (BZ2_bzBuffToBuffCompress(out.data(), &size, in.data(), static_cast<unsigned>(in.size()), 9,
                                 0, 0) != BZ_OK) {
        throw std::runtime_error("BZ2_bzBuffToBuffCompress");
    }
    out.truncate(static_cast<int>(size));
    return out;
}

// A zstd frame of `text` whose window is 2^windowLog bytes, with or without
// the text's size in its header.
QByteArray zstdFrame(const QByteArray& text, int windowLog, bool contentSize) {
    ZSTD_CCtx* const context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 1);
    ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, windowLog);
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, contentSize ? 1 : 0);
    QByteArray frame(static_cast<int>(ZSTD_compressBound(std::size_t(text.size()))), '\0');
    const std::size_t size = ZSTD_compress2(context, frame.data(), std::size_t(frame.size()),
                                            text.constData(), std::size_t(text.size()));
    ZSTD_freeCCtx(context);
    if (ZSTD_isError(size) != 0u) {
        throw std::runtime_error("ZSTD_compress2");
    }
    frame.truncate(static_cast<int>(size));
    return frame;
}

// What libzstd's decoder holds once it has decoded `frames`, by its own
// account.
std::size_t zstdDecoderHolds(const QByteArray& frames) {
    ZSTD_DStream* const stream = ZSTD_createDStream();
    ZSTD_inBuffer in{frames.constData(), std::size_t(frames.size()), 0};
    std::vector<char> out(1 << 16);
    while (in.pos < in.size) {
        ZSTD_outBuffer buffer{out.data(), out.size(), 0};
        if (ZSTD_isError(ZSTD_decompressStream(stream, &buffer, &in)) != 0u) {
            break;
        }
    }
    const std::size_t bytes = ZSTD_sizeof_DStream(stream);
    ZSTD_freeDStream(stream);
    return bytes;
}

// The most libbz2's decoder has allocated at once while it decoded `stream`.
std::size_t bzip2DecoderHolds(const QByteArray& archive) {
    struct Tally {
        std::size_t now = 0;
        std::size_t most = 0;
        std::vector<std::pair<void*, std::size_t>> blocks;
    } tally;
    bz_stream stream{};
    stream.opaque = &tally;
    stream.bzalloc = [](void* opaque, int count, int size) -> void* {
        auto& t = *static_cast<Tally*>(opaque);
        const std::size_t bytes = std::size_t(count) * std::size_t(size);
        void* const block = std::malloc(bytes);
        t.blocks.emplace_back(block, bytes);
        t.now += bytes;
        t.most = std::max(t.most, t.now);
        return block;
    };
    stream.bzfree = [](void* opaque, void* block) {
        auto& t = *static_cast<Tally*>(opaque);
        const auto found = std::find_if(t.blocks.begin(), t.blocks.end(),
                                        [&](const auto& entry) { return entry.first == block; });
        if (found != t.blocks.end()) {
            t.now -= found->second;
            t.blocks.erase(found);
        }
        std::free(block);
    };
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) {
        throw std::runtime_error("BZ2_bzDecompressInit");
    }
    QByteArray in = archive;
    std::vector<char> out(1 << 16);
    stream.next_in = in.data();
    stream.avail_in = static_cast<unsigned>(in.size());
    int result = BZ_OK;
    while (result == BZ_OK) {
        stream.next_out = out.data();
        stream.avail_out = static_cast<unsigned>(out.size());
        result = BZ2_bzDecompress(&stream);
    }
    BZ2_bzDecompressEnd(&stream);
    return tally.most;
}

// What a piece's headers say its decoder will hold is no less than what
// the library's decoder then holds, and not much more.
TEST(ParallelDecompression, DecodersHoldWhatTheHeadersAskFor) {
    std::mt19937 random(29);
    const QByteArray text = wordsText(random, 3 << 20);
    const QByteArray small = wordsText(random, 4096);
    const QByteArray skippable("\x50\x2a\x4d\x18\x02\x00\x00\x00xy", 10);
    struct Row {
        const char* what;
        Compression format;
        QByteArray bytes;
    };
    const std::vector<Row> rows{
        {"a 1 MiB window over 3 MiB", Compression::zstd, zstdFrame(text, 20, true)},
        {"a 1 MiB window over 4 KiB, its size told", Compression::zstd, zstdFrame(small, 20, true)},
        {"a 1 MiB window, the size untold", Compression::zstd, zstdFrame(text, 20, false)},
        {"an 8 MiB window over 3 MiB, its size told", Compression::zstd, zstdFrame(text, 23, true)},
        {"an 8 MiB window over 3 MiB, the size untold", Compression::zstd,
         zstdFrame(text, 23, false)},
        {"two frames", Compression::zstd, zstdFrame(small, 20, true) + zstdFrame(text, 22, false)},
        {"a small frame behind a skippable one", Compression::zstd,
         skippable + zstdFrame(small, 20, true)},
        {"bzip2", Compression::bzip2, archiveOf(Compression::bzip2, small)},
        {"bzip2 -9", Compression::bzip2, bzip2Level9(small)},
    };
    for (const Row& row : rows) {
        const auto* const begin = reinterpret_cast<const unsigned char*>(row.bytes.constData());
        const std::size_t told = decoderMemoryBytes(row.format, begin, begin + row.bytes.size());
        const std::size_t held = row.format == Compression::zstd ? zstdDecoderHolds(row.bytes)
                                                                 : bzip2DecoderHolds(row.bytes);
        EXPECT_GE(told, held) << row.what;
        EXPECT_LE(told, held + (std::size_t(1) << 20)) << row.what;
    }
}

// Frames whose windows are too large to be decoded together wait for one
// another, and still give the text, on any number of threads.
TEST(ParallelDecompression, LargeWindowsAreDecodedFewAtATime) {
    std::mt19937 random(31);
    QByteArray text;
    QByteArray archive;
    for (int frame = 0; frame < 6; ++frame) {
        const QByteArray frameText = wordsText(random, 200000 + static_cast<int>(random() % 5000));
        archive += zstdFrame(frameText, 23, false);
        text += frameText;
    }
    for (const std::size_t windows : {std::size_t(1), std::size_t(20) << 20}) {
        ParallelLimits limits;
        limits.decoderMemoryBytes = windows;
        for (const unsigned threads : {2u, 5u}) {
            const std::optional<Decoded> decoded =
                decodeInParallel(archive, Compression::zstd, threads, limits, 4096);
            ASSERT_TRUE(decoded.has_value());
            EXPECT_FALSE(decoded->failed);
            EXPECT_EQ(decoded->text, text) << threads << " threads, " << windows << " bytes";
        }
    }
}

// The device takes as many threads as the first frame's decoders fit in
// the memory given, one at least and no more than it is allowed.
TEST(ParallelDecompression, TakesTheThreadsWhoseDecodersFit) {
    std::mt19937 random(37);
    const QByteArray frameText = wordsText(random, 600000);
    const QByteArray frame = zstdFrame(frameText, 22, false);
    const QByteArray archive = frame + frame + frame;
    const auto* const begin = reinterpret_cast<const unsigned char*>(frame.constData());
    const std::size_t told = decoderMemoryBytes(Compression::zstd, begin, begin + frame.size());
    for (const std::size_t budget : {std::size_t(1), 2 * told + told / 2, 100 * told}) {
        for (const unsigned asked : {1u, 3u, 8u}) {
            ParallelLimits limits;
            limits.decoderMemoryBytes = budget;
            QBuffer source;
            source.setData(archive);
            source.open(QIODevice::ReadOnly);
            const std::unique_ptr<DecompressingDevice> device =
                openParallelDecompressed(source, Compression::zstd, asked, limits);
            ASSERT_NE(device, nullptr);
            const unsigned threads = decompressingThreads(*device);
            const unsigned fit = static_cast<unsigned>(std::max<std::size_t>(budget / told, 1));
            EXPECT_EQ(threads, std::min(asked, fit)) << budget << " bytes, " << asked << " asked";
            EXPECT_EQ(readAll(*device, 4096).text, frameText + frameText + frameText);
        }
    }
}
