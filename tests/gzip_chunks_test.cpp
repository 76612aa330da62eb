// One long gzip member decoded in chunks on several threads, against zlib's text and the
// one-threaded device.
#include <gtest/gtest.h>
#include <zlib.h>

#include <QBuffer>
#include <QByteArray>
#include <cstdint>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "archives.h"
#include "decompress/parallel.h"
#include "decompress/streamdecoder.h"

namespace {

struct Decoded {
    QByteArray text;
    bool failed = false;
    ChunkedGzipProgress progress;
};

Decoded readAll(DecompressingDevice& device, int readBytes) {
    Decoded decoded;
    QByteArray buffer(readBytes, '\0');
    for (;;) {
        const qint64 got = device.read(buffer.data(), readBytes);
        if (got <= 0) {
            break;
        }
        decoded.text.append(buffer.constData(), static_cast<int>(got));
    }
    decoded.failed = device.failed();
    decoded.progress = chunkedGzipProgress(device);
    return decoded;
}

Decoded decodeInOrder(const QByteArray& archive) {
    QBuffer source;
    source.setData(archive);
    source.open(QIODevice::ReadOnly);
    const std::unique_ptr<DecompressingDevice> device =
        openSequentialDecompressed(source, Compression::gzip);
    return readAll(*device, 4096);
}

// Nothing when the device would not decode the archive apart.
std::optional<Decoded> decodeInChunks(const QByteArray& archive, unsigned threads,
                                      const GzipChunkLimits& chunks, int readBytes) {
    QBuffer source;
    source.setData(archive);
    source.open(QIODevice::ReadOnly);
    ParallelLimits limits;
    limits.gzipChunks = chunks;
    const std::unique_ptr<DecompressingDevice> device =
        openParallelDecompressed(source, Compression::gzip, threads, limits);
    if (device == nullptr) {
        return std::nullopt;
    }
    return readAll(*device, readBytes);
}

GzipChunkLimits chunkLimits(std::size_t chunkBytes, std::size_t overrunBytes,
                            std::size_t chunkTextBytes) {
    GzipChunkLimits limits;
    limits.chunkBytes = chunkBytes;
    limits.overrunBytes = overrunBytes;
    limits.chunkTextBytes = chunkTextBytes;
    limits.spareChunks = 1;
    limits.fewestThreads = 1;
    return limits;
}

void appendLittleEndian(QByteArray& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xff);
    }
}

// A gzip member made by zlib with the strategy and memory level given
// (memory level 1 makes blocks of a few hundred symbols).
QByteArray gzipMember(const QByteArray& text, int level, int strategy, int memLevel) {
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, -15, memLevel, strategy) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    QByteArray deflate(static_cast<int>(deflateBound(&stream, uLong(text.size()))) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.constData()));
    stream.avail_in = uInt(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(deflate.data());
    stream.avail_out = uInt(deflate.size());
    const int result = ::deflate(&stream, Z_FINISH);
    deflate.truncate(static_cast<int>(stream.total_out));
    deflateEnd(&stream);
    if (result != Z_STREAM_END) {
        throw std::runtime_error("deflate");
    }
    QByteArray member("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    member += deflate;
    const auto* const bytes = reinterpret_cast<const Bytef*>(text.constData());
    appendLittleEndian(member, std::uint32_t(crc32(0, bytes, uInt(text.size()))));
    appendLittleEndian(member, std::uint32_t(text.size()));
    return member;
}

QByteArray wordsText(std::mt19937& random, int bytes) {
    static const char* const words[] = {
        "in",  "the",   "beginning",         "God",       "created", "heaven",
        "and", "earth", "\xc3\xa9t\xc3\xa9", "firmament", "waters"};
    QByteArray text;
    while (text.size() < bytes) {
        text += words[random() % std::size(words)];
        text += random() % 7 == 0 ? '\n' : ' ';
    }
    return text;
}

// Texts that make every kind of block: words, bytes no code shrinks
// (stored blocks), long runs, a stretch repeated 32 KiB on, and all of them
// one after the other.
std::vector<std::pair<std::string, QByteArray>> texts() {
    std::mt19937 random(11);
    std::vector<std::pair<std::string, QByteArray>> all;
    all.emplace_back("words", wordsText(random, 60000));
    QByteArray noise(30000, '\0');
    for (char& byte : noise) {
        byte = static_cast<char>(random());
    }
    all.emplace_back("noise", noise);
    all.emplace_back("runs",
                     QByteArray(50000, 'z') + wordsText(random, 3000) + QByteArray(9000, ' '));
    QByteArray letters(32768, '\0');
    for (char& byte : letters) {
        byte = static_cast<char>('a' + random() % 26);
    }
    all.emplace_back("32 KiB apart", letters + letters + wordsText(random, 4000) + letters);
    all.emplace_back("all of them", all[0].second.left(20000) + noise.left(9000) +
                                        all[2].second.left(12000) + letters + letters);
    return all;
}

struct Compressor {
    const char* name;
    int level;
    int strategy;
    int memLevel;
};

const Compressor compressors[] = {
    {"level 6", 6, Z_DEFAULT_STRATEGY, 8},
    {"level 1", 1, Z_DEFAULT_STRATEGY, 8},
    {"level 9, small blocks", 9, Z_DEFAULT_STRATEGY, 1},
    {"stored", 0, Z_DEFAULT_STRATEGY, 8},
    {"fixed codes", 6, Z_FIXED, 1},
    {"Huffman only", 6, Z_HUFFMAN_ONLY, 1},
    {"runs", 6, Z_RLE, 2},
};

TEST(GzipChunks, GivesTheTextOfEveryKindOfMember) {
    const std::vector<GzipChunkLimits> limits{
        chunkLimits(40, 16, std::size_t(1) << 30),     // chunks shorter than blocks
        chunkLimits(300, 4096, std::size_t(1) << 30),  //
        chunkLimits(2000, 70000, std::size_t(1) << 30),
        chunkLimits(1000, 4096, 3000),  // too much text for a chunk: decoded in order
    };
    for (const auto& [name, text] : texts()) {
        for (const Compressor& how : compressors) {
            const QByteArray archive = gzipMember(text, how.level, how.strategy, how.memLevel);
            for (std::size_t l = 0; l < limits.size(); ++l) {
                if (std::size_t(archive.size()) < 2 * limits[l].chunkBytes + 18) {
                    continue;  // too short to be cut
                }
                for (const unsigned threads : {1u, 3u}) {
                    const std::string what = name + ", " + how.name + ", limits " +
                                             std::to_string(l) + ", threads " +
                                             std::to_string(threads);
                    const std::optional<Decoded> decoded =
                        decodeInChunks(archive, threads, limits[l], threads == 1 ? 7 : 65536);
                    ASSERT_TRUE(decoded.has_value()) << what;
                    EXPECT_FALSE(decoded->failed) << what;
                    EXPECT_TRUE(decoded->text == text) << what;
                }
            }
        }
    }
}

// Where the blocks are dynamic and shorter than the chunks, nearly every
// chunk's text is taken, or the chunk taken back before a thread began it
// (then decoded in order with the window known): only the first, and any
// whose first block found was not the one the chunk before ended at, are
// decoded in order otherwise.
TEST(GzipChunks, TakesTheChunksThatMeet) {
    std::mt19937 random(13);
    const QByteArray text = wordsText(random, 300000);
    const QByteArray archive = gzipMember(text, 6, Z_DEFAULT_STRATEGY, 2);
    constexpr std::size_t chunkBytes = 2000;
    const std::size_t chunkCount = std::size_t(archive.size()) / chunkBytes;
    for (const unsigned threads : {1u, 4u}) {
        const std::optional<Decoded> decoded =
            decodeInChunks(archive, threads, chunkLimits(chunkBytes, 4096, 1 << 20), 65536);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_FALSE(decoded->failed);
        EXPECT_TRUE(decoded->text == text);
        const ChunkedGzipProgress& progress = decoded->progress;
        EXPECT_GE(progress.chunksTaken + progress.chunksInOrder, chunkCount * 3 / 4) << threads;
        EXPECT_FALSE(decoded->progress.libraryDecodes) << threads;
    }
}

// Text that compresses a hundred times over makes chunks shorter, until
// their text fits what a chunk may hold, and they are taken again.
TEST(GzipChunks, CutsShorterChunksWhereTextCompressesWell) {
    QByteArray text;
    while (text.size() < 3000000) {
        text += "in the beginning\n";
    }
    // Blocks of 128 symbols, whose text fits a chunk.
    const QByteArray archive = gzipMember(text, 6, Z_DEFAULT_STRATEGY, 1);
    const std::optional<Decoded> decoded =
        decodeInChunks(archive, 3, chunkLimits(1024, 4096, 100000), 65536);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_FALSE(decoded->failed);
    EXPECT_TRUE(decoded->text == text);
    // Chunks of the first size would each hold three times too much.
    EXPECT_GE(decoded->progress.chunksTaken + decoded->progress.chunksInOrder, 10u);
    EXPECT_FALSE(decoded->progress.libraryDecodes);
}

// Megabytes of every kind of text one after the other, in chunks of the
// size the program takes, as zlib made them.
TEST(GzipChunks, GivesTheTextOfLargeVariedMembers) {
    std::mt19937 random(29);
    const auto pieces = texts();
    QByteArray text;
    while (text.size() < 6000000) {
        const QByteArray& piece = pieces[random() % pieces.size()].second;
        const int from = static_cast<int>(random() % static_cast<unsigned>(piece.size()));
        text += piece.mid(from, 1 + static_cast<int>(random() % 40000));
    }
    for (const int level : {1, 6, 9}) {
        const QByteArray archive = gzipMember(text, level, Z_DEFAULT_STRATEGY, 8);
        GzipChunkLimits limits = chunkLimits(1 << 16, 1 << 16, 1 << 20);
        limits.spareChunks = 2;
        const std::optional<Decoded> decoded = decodeInChunks(archive, 4, limits, 1 << 18);
        ASSERT_TRUE(decoded.has_value()) << level;
        EXPECT_FALSE(decoded->failed) << level;
        EXPECT_TRUE(decoded->text == text) << level;
        EXPECT_GT(decoded->progress.chunksTaken + decoded->progress.chunksInOrder,
                  std::size_t(archive.size()) / (1 << 16) / 2)
            << level;
    }
}

// Text that compresses so well that a chunk would be a few blocks of
// megabytes each, held as symbols on every thread, is decoded in order
// from where that is seen; text before it that compresses as text does
// is still decoded in chunks.
TEST(GzipChunks, DecodesInOrderTextThatCompressesTooWellForChunks) {
    std::mt19937 random(17);
    QByteArray repeated;
    while (repeated.size() < 6000000) {
        repeated += "in the beginning God created the heaven and the earth\n";
    }
    const QByteArray words = wordsText(random, 400000);
    struct Case {
        const char* name;
        QByteArray text;
        std::size_t fewestChunksTaken;
    };
    const Case cases[] = {
        {"all of it", repeated, 0},
        {"after words", words + repeated, 10},
    };
    // In order past 4 * 65536 / 4096 = 64 bytes of text a compressed byte;
    // blocks of 128 symbols, whose text fits what a chunk may hold.
    ASSERT_GT(std::size_t(repeated.size()),
              200 * std::size_t(gzipMember(repeated, 6, Z_DEFAULT_STRATEGY, 1).size()));
    for (const Case& c : cases) {
        const QByteArray archive = gzipMember(c.text, 6, Z_DEFAULT_STRATEGY, 1);
        const std::optional<Decoded> decoded =
            decodeInChunks(archive, 3, chunkLimits(4096, 4096, 65536), 65536);
        ASSERT_TRUE(decoded.has_value()) << c.name;
        EXPECT_FALSE(decoded->failed) << c.name;
        EXPECT_TRUE(decoded->text == c.text) << c.name;
        EXPECT_TRUE(decoded->progress.inOrder) << c.name;
        EXPECT_TRUE(decoded->progress.libraryDecodes) << c.name;
        EXPECT_GE(decoded->progress.chunksTaken + decoded->progress.chunksInOrder,
                  c.fewestChunksTaken)
            << c.name;
    }
}

// A gzip member of stored blocks made by hand, each block's `payload`
// bytes a chain of `chain` tiny stored blocks (one byte each) that ends in
// a block of the reserved type: every start in a chain decodes the rest of
// it before it fails, wherever a chunk begins in it.
QByteArray plantedStarts(int blocks, int chain, int payloadBytes, QByteArray& text) {
    QByteArray payload;
    for (int i = 0; i < chain; ++i) {
        payload += QByteArray("\x00\x01\x00\xfe\xffx", 6);
    }
    payload += '\x06';  // not final, type 3
    payload += QByteArray(payloadBytes - payload.size(), 'x');
    const auto length = static_cast<unsigned>(payloadBytes);
    QByteArray member("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    text.clear();
    for (int block = 0; block < blocks; ++block) {
        member += block + 1 == blocks ? '\x01' : '\x00';
        for (const unsigned field : {length, ~length}) {
            member += static_cast<char>(field & 0xff);
            member += static_cast<char>((field >> 8) & 0xff);
        }
        member += payload;
        text += payload;
    }
    const auto* const bytes = reinterpret_cast<const Bytef*>(text.constData());
    appendLittleEndian(member, std::uint32_t(crc32(0, bytes, uInt(text.size()))));
    appendLittleEndian(member, std::uint32_t(text.size()));
    return member;
}

// What a chunk spends on starts that fail is bounded by its bytes: past
// it, the reading thread decodes the chunk's stretch in order.
TEST(GzipChunks, BoundsTheWorkSpentOnPlantedBlockStarts) {
    QByteArray text;
    // Chains of 12 KB, shorter than a chunk: a chunk that begins in one
    // tries each start left in it.
    const QByteArray archive = plantedStarts(40, 2000, 13000, text);
    GzipChunkLimits limits = chunkLimits(16384, 4096, std::size_t(1) << 20);
    constexpr std::size_t budget = 65536;
    limits.searchBytes = budget;
    limits.takeBack = false;  // every chunk tried by a thread
    const std::optional<Decoded> decoded = decodeInChunks(archive, 3, limits, 65536);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_FALSE(decoded->failed);
    EXPECT_TRUE(decoded->text == text);
    // Each chunk: its budget, and the one start that went past it (which
    // reads no further than the chunk's bytes and the overrun).
    const std::size_t chunks = std::size_t(archive.size()) / limits.chunkBytes + 1;
    const std::uint64_t most = chunks * (budget + limits.chunkBytes + limits.overrunBytes + 4096);
    EXPECT_GT(decoded->progress.bytesInVain, 0u);
    EXPECT_LE(decoded->progress.bytesInVain, most);
}

// The members after a long one, and long ones after it, are decoded as well.
TEST(GzipChunks, GoesOnWithTheMembersAfterTheLongOne) {
    std::mt19937 random(7);
    const QByteArray first = wordsText(random, 40000);
    const QByteArray second = wordsText(random, 300);
    const QByteArray third = wordsText(random, 20000);
    const QByteArray archive = gzipMember(first, 6, Z_DEFAULT_STRATEGY, 8) +
                               gzipMember(second, 6, Z_DEFAULT_STRATEGY, 8) +
                               gzipMember(QByteArray(), 6, Z_DEFAULT_STRATEGY, 8) +
                               gzipMember(third, 1, Z_DEFAULT_STRATEGY, 8);
    const std::optional<Decoded> decoded =
        decodeInChunks(archive, 2, chunkLimits(500, 4096, std::size_t(1) << 30), 1000);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_FALSE(decoded->failed);
    EXPECT_TRUE(decoded->text == first + second + third);
}

// A text that holds deflate data of its own, stored as it is: its block
// headers are found in the chunks and decode well, and must not be taken.
TEST(GzipChunks, BlockHeadersFoundByChanceAreNotTaken) {
    std::mt19937 random(3);
    QByteArray text;
    for (int i = 0; i < 12; ++i) {
        const QByteArray words = wordsText(random, 3000 + static_cast<int>(random() % 3000));
        const QByteArray member = gzipMember(words, 6, Z_DEFAULT_STRATEGY, 1);
        text += words.left(static_cast<int>(random() % 500));
        text += member.mid(10, member.size() - 18);  // its deflate data alone
    }
    for (const int level : {0, 1}) {
        const QByteArray archive = gzipMember(text, level, Z_DEFAULT_STRATEGY, 8);
        for (const std::size_t chunkBytes : {100u, 700u, 5000u}) {
            const std::optional<Decoded> decoded = decodeInChunks(
                archive, 3, chunkLimits(chunkBytes, 70000, std::size_t(1) << 30), 4096);
            ASSERT_TRUE(decoded.has_value()) << level << " " << chunkBytes;
            EXPECT_FALSE(decoded->failed) << level << " " << chunkBytes;
            EXPECT_TRUE(decoded->text == text) << level << " " << chunkBytes;
        }
    }
}

// A damaged member decodes to the text the one-threaded device gives
// before it fails, and fails as it does.
void expectLikeInOrder(const QByteArray& archive, const GzipChunkLimits& limits,
                       const std::string& what) {
    const Decoded inOrder = decodeInOrder(archive);
    const std::optional<Decoded> chunked = decodeInChunks(archive, 2, limits, 64);
    if (!chunked.has_value()) {
        return;  // decoded in order by the one-threaded device itself
    }
    ASSERT_EQ(chunked->failed, inOrder.failed) << what;
    if (!inOrder.failed) {
        ASSERT_TRUE(chunked->text == inOrder.text) << what;
        return;
    }
    const int common = std::min(chunked->text.size(), inOrder.text.size());
    ASSERT_TRUE(chunked->text.left(common) == inOrder.text.left(common)) << what;
}

TEST(GzipChunks, FailsWhereTheOneThreadedDeviceFails) {
    std::mt19937 random(23);
    const QByteArray words = wordsText(random, 2500);
    QByteArray noise(300, '\0');
    for (char& byte : noise) {
        byte = static_cast<char>(random());
    }
    const std::vector<std::pair<std::string, QByteArray>> members{
        {"level 6", gzipMember(words, 6, Z_DEFAULT_STRATEGY, 1)},
        {"stored and coded",
         gzipMember(words.left(900) + noise + words.left(400), 1, Z_DEFAULT_STRATEGY, 1)},
        {"fixed codes", gzipMember(words, 6, Z_FIXED, 1)},
    };
    const GzipChunkLimits limits = chunkLimits(48, 200, std::size_t(1) << 30);
    for (const auto& [name, archive] : members) {
        ASSERT_TRUE(decodeInChunks(archive, 2, limits, 64).has_value()) << name;
        for (int at = 0; at < archive.size(); ++at) {
            const std::string where = name + " at " + std::to_string(at);
            expectLikeInOrder(archive.left(at), limits, where + ", cut short");
            QByteArray damaged = archive;
            damaged[at] = static_cast<char>(damaged[at] ^ 0x55);
            expectLikeInOrder(damaged, limits, where + ", a byte changed");
            damaged[at] = static_cast<char>(archive[at] ^ (1 << (at % 8)));
            expectLikeInOrder(damaged, limits, where + ", a bit changed");
        }
        expectLikeInOrder(archive + "trailing garbage", limits, name + ", garbage after it");
        expectLikeInOrder(archive + archive.left(archive.size() / 2), limits,
                          name + ", half of it again");
        QByteArray wrongLength = archive;
        wrongLength[wrongLength.size() - 4] =
            static_cast<char>(wrongLength[wrongLength.size() - 4] + 1);
        expectLikeInOrder(wrongLength, limits, name + ", a wrong length");
    }
}

// Members too short to be worth two chunks, and headers not yet whole, are
// left to the one-threaded device.
TEST(GzipChunks, ShortMembersAreLeftToTheOneThreadedDevice) {
    std::mt19937 random(5);
    const QByteArray member = gzipMember(wordsText(random, 3000), 6, Z_DEFAULT_STRATEGY, 8);
    EXPECT_FALSE(decodeInChunks(member, 4, GzipChunkLimits{}, 4096).has_value());
    EXPECT_TRUE(decodeInChunks(member, 4, chunkLimits(100, 100, 1000000), 4096).has_value());
    EXPECT_FALSE(decodeInChunks(member, 0, chunkLimits(100, 100, 1000000), 4096).has_value());
    GzipChunkLimits fewThreads = chunkLimits(100, 100, 1000000);
    fewThreads.fewestThreads = 3;
    EXPECT_FALSE(decodeInChunks(member, 2, fewThreads, 4096).has_value());
    EXPECT_TRUE(decodeInChunks(member, 3, fewThreads, 4096).has_value());
}

}  // namespace
