// Our own deflate decoder against zlib: whole streams, every block boundary, the block finder.
#include <gtest/gtest.h>
#include <zlib.h>

#include <QByteArray>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "decompress/inflate.h"

namespace {

constexpr std::uint64_t noStop = std::numeric_limits<std::uint64_t>::max();
constexpr std::size_t plentyOfText = std::size_t(1) << 30;

// How zlib is asked to compress.
struct Compressor {
    const char* name;
    int level;
    int strategy;
    int memLevel;  // 1 makes blocks of a few hundred symbols
};

const std::vector<Compressor>& compressors() {
    static const std::vector<Compressor> all{
        {"level 6", 6, Z_DEFAULT_STRATEGY, 8},
        {"level 1", 1, Z_DEFAULT_STRATEGY, 8},
        {"level 9", 9, Z_DEFAULT_STRATEGY, 8},
        {"stored", 0, Z_DEFAULT_STRATEGY, 8},
        {"fixed codes", 6, Z_FIXED, 8},
        {"Huffman only", 6, Z_HUFFMAN_ONLY, 8},
        {"runs", 6, Z_RLE, 8},
        {"small blocks", 6, Z_DEFAULT_STRATEGY, 1},
        {"small fixed blocks", 6, Z_FIXED, 1},
    };
    return all;
}

QByteArray rawDeflate(const QByteArray& text, const Compressor& how) {
    z_stream stream{};
    if (deflateInit2(&stream, how.level, Z_DEFLATED, -15, how.memLevel, how.strategy) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    QByteArray out(static_cast<int>(deflateBound(&stream, uLong(text.size()))) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.constData()));
    stream.avail_in = uInt(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.truncate(static_cast<int>(stream.total_out));
    deflateEnd(&stream);
    if (result != Z_STREAM_END) {
        throw std::runtime_error("deflate");
    }
    return out;
}

// The texts: words, bytes no code shrinks (stored blocks), runs (the
// longest matches), a stretch repeated exactly 32 KiB on (the farthest
// distance), and the shortest.
std::vector<std::pair<std::string, QByteArray>> texts() {
    std::mt19937 random(41);
    std::vector<std::pair<std::string, QByteArray>> all;
    static const char* const words[] = {
        "in", "the", "beginning", "God", "created", "heaven", "and", "earth", "\xc3\xa9t\xc3\xa9"};
    QByteArray prose;
    while (prose.size() < 200000) {
        prose += words[random() % std::size(words)];
        prose += random() % 7 == 0 ? '\n' : ' ';
    }
    all.emplace_back("words", prose);
    QByteArray noise(100000, '\0');
    for (char& byte : noise) {
        byte = static_cast<char>(random());
    }
    all.emplace_back("noise", noise);
    all.emplace_back("runs", QByteArray(70000, 'a') + QByteArray(3, 'b') + QByteArray(600, '\0'));
    QByteArray far(32768, '\0');
    for (char& byte : far) {
        byte = static_cast<char>('a' + random() % 26);
    }
    all.emplace_back("32 KiB apart", far + far + far.left(1000) + prose.left(5000));
    all.emplace_back("empty", QByteArray());
    all.emplace_back("one byte", QByteArray("x"));
    return all;
}

DeflateBytes bytesOf(const QByteArray& deflate) {
    return DeflateBytes{reinterpret_cast<const unsigned char*>(deflate.constData()),
                        std::size_t(deflate.size())};
}

// Where zlib says each block starts, and how much text comes before it.
struct Boundary {
    std::uint64_t bit;
    std::size_t textBefore;
};

std::vector<Boundary> boundariesOf(const QByteArray& deflate, std::size_t textSize) {
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK) {
        throw std::runtime_error("inflateInit2");
    }
    std::vector<unsigned char> out(textSize + 1);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflate.constData()));
    stream.avail_in = uInt(deflate.size());
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    std::vector<Boundary> boundaries{{0, 0}};
    for (;;) {
        const int result = inflate(&stream, Z_BLOCK);
        if (result == Z_STREAM_END) {
            break;
        }
        if (result != Z_OK) {
            throw std::runtime_error("inflate");
        }
        // After an end-of-block code, unless the block was the last.
        if ((stream.data_type & 128) != 0 && (stream.data_type & 64) == 0) {
            const std::uint64_t bit =
                std::uint64_t(stream.total_in) * 8 - unsigned(stream.data_type & 7);
            if (bit != boundaries.back().bit) {
                boundaries.push_back({bit, std::size_t(stream.total_out)});
            }
        }
    }
    inflateEnd(&stream);
    return boundaries;
}

QByteArray textOf(const InflatedStretch& stretch) {
    return QByteArray(reinterpret_cast<const char*>(stretch.bytes.data() + stretch.bytesHead),
                      static_cast<int>(stretch.byteCount()));
}

TEST(Inflate, DecodesWholeStreamsAsZlibDoes) {
    for (const auto& [name, text] : texts()) {
        for (const Compressor& how : compressors()) {
            const QByteArray deflate = rawDeflate(text, how);
            const KnownWindow none;
            const InflatedStretch stretch =
                inflateStretch(bytesOf(deflate), 0, noStop, &none, plentyOfText);
            const std::string what = name + ", " + how.name;
            ASSERT_TRUE(stretch.decoded) << what;
            EXPECT_TRUE(stretch.streamEnded) << what;
            EXPECT_EQ(stretch.symbolCount(), 0u) << what;
            EXPECT_EQ(textOf(stretch), text) << what;
            EXPECT_LE(stretch.endBit, std::uint64_t(deflate.size()) * 8) << what;
            EXPECT_GT(stretch.endBit + 8, std::uint64_t(deflate.size()) * 8) << what;
        }
    }
}

// From any block boundary, with the window unknown, the text resolves to
// zlib's once the window is given; stopping just past a boundary ends at
// the next one.
TEST(Inflate, StartsAtEveryBlockBoundaryWithAnUnknownWindow) {
    for (const auto& [name, text] : texts()) {
        for (const Compressor& how : compressors()) {
            const QByteArray deflate = rawDeflate(text, how);
            const std::vector<Boundary> boundaries =
                boundariesOf(deflate, std::size_t(text.size()));
            for (std::size_t i = 0; i < boundaries.size(); i += 1 + boundaries.size() / 40) {
                const Boundary& at = boundaries[i];
                const std::string what = name + ", " + how.name + ", block " + std::to_string(i);
                const InflatedStretch stretch =
                    inflateStretch(bytesOf(deflate), at.bit, noStop, nullptr, plentyOfText);
                ASSERT_TRUE(stretch.decoded) << what;
                EXPECT_TRUE(stretch.streamEnded) << what;
                const int windowFrom =
                    std::max(0, static_cast<int>(at.textBefore) - int(deflateWindowBytes));
                const QByteArray window =
                    text.mid(windowFrom, static_cast<int>(at.textBefore) - windowFrom);
                std::vector<unsigned char> resolved;
                ASSERT_TRUE(resolveWindow(
                    stretch,
                    KnownWindow{reinterpret_cast<const unsigned char*>(window.constData()),
                                std::size_t(window.size())},
                    resolved))
                    << what;
                const QByteArray decoded =
                    QByteArray(reinterpret_cast<const char*>(resolved.data()),
                               static_cast<int>(resolved.size())) +
                    textOf(stretch);
                EXPECT_EQ(decoded, text.mid(static_cast<int>(at.textBefore))) << what;

                const InflatedStretch oneBlock =
                    inflateStretch(bytesOf(deflate), at.bit, at.bit + 1, nullptr, plentyOfText);
                ASSERT_TRUE(oneBlock.decoded) << what;
                EXPECT_EQ(oneBlock.streamEnded, i + 1 == boundaries.size()) << what;
                if (i + 1 < boundaries.size()) {
                    EXPECT_EQ(oneBlock.endBit, boundaries[i + 1].bit) << what;
                    EXPECT_EQ(oneBlock.symbolCount() + oneBlock.byteCount(),
                              boundaries[i + 1].textBefore - at.textBefore)
                        << what;
                }
            }
        }
    }
}

// The decoders that go on with the window known: the program's (igzip
// where it is built) and zlib's.
struct KnownDecoder {
    const char* name;
    KnownStretch (*decode)(DeflateBytes, std::uint64_t, std::uint64_t, std::vector<unsigned char>&,
                           std::size_t);
};
const KnownDecoder knownDecoders[] = {
    {"the program's", inflateKnown},
    {"zlib's", inflateKnownWithZlib},
};

// From a block boundary with the 32 KiB before it given, they give zlib's
// text up to the first block boundary that reaches the stop: the stream's
// end, the boundary asked for, the block after the start.
TEST(Inflate, GoesOnWithTheWindowKnownToWhereABlockEnds) {
    for (const auto& [name, text] : texts()) {
        for (const Compressor& how : compressors()) {
            const QByteArray deflate = rawDeflate(text, how);
            const std::vector<Boundary> boundaries =
                boundariesOf(deflate, std::size_t(text.size()));
            std::vector<std::uint64_t> ends;
            for (const Boundary& boundary : boundaries) {
                ends.push_back(boundary.bit);
            }
            const auto textAt = [&](std::uint64_t bit) -> std::size_t {
                for (const Boundary& boundary : boundaries) {
                    if (boundary.bit == bit) {
                        return boundary.textBefore;
                    }
                }
                return std::size_t(text.size());  // the stream's end
            };
            for (std::size_t i = 0; i < boundaries.size(); i += 1 + boundaries.size() / 20) {
                const Boundary& at = boundaries[i];
                const int windowFrom =
                    std::max(0, static_cast<int>(at.textBefore) - int(deflateWindowBytes));
                const QByteArray window =
                    text.mid(windowFrom, static_cast<int>(at.textBefore) - windowFrom);
                const std::size_t j = std::min(i + 3, boundaries.size() - 1);
                for (const KnownDecoder& decoder : knownDecoders) {
                    for (const std::uint64_t stop : {noStop, at.bit + 1, boundaries[j].bit}) {
                        const std::string what = name + ", " + how.name + ", block " +
                                                 std::to_string(i) + ", " + decoder.name +
                                                 ", stop " + std::to_string(stop);
                        std::vector<unsigned char> out(window.begin(), window.end());
                        const KnownStretch stretch =
                            decoder.decode(bytesOf(deflate), at.bit, stop, out, plentyOfText);
                        ASSERT_TRUE(stretch.decoded) << what;
                        const bool atTheEnd = stretch.streamEnded;
                        ASSERT_TRUE(atTheEnd || std::find(ends.begin(), ends.end(),
                                                          stretch.endBit) != ends.end())
                            << what << " ends at " << stretch.endBit;
                        if (stop == noStop) {
                            EXPECT_TRUE(atTheEnd) << what;
                        }
                        // Both stop at the first block that reaches the
                        // stop, which is where the next chunk starts.
                        const auto first =
                            std::lower_bound(ends.begin(), ends.end(), std::max(stop, at.bit + 1));
                        if (first == ends.end()) {
                            EXPECT_TRUE(atTheEnd) << what;
                        } else {
                            EXPECT_FALSE(atTheEnd) << what;
                            EXPECT_EQ(stretch.endBit, *first) << what;
                        }
                        if (!atTheEnd) {
                            EXPECT_GT(stretch.endBit, at.bit) << what;
                        }
                        const std::size_t textEnd =
                            atTheEnd ? std::size_t(text.size()) : textAt(stretch.endBit);
                        const QByteArray decoded(
                            reinterpret_cast<const char*>(out.data()) + window.size(),
                            static_cast<int>(out.size()) - window.size());
                        EXPECT_EQ(decoded, text.mid(static_cast<int>(at.textBefore),
                                                    static_cast<int>(textEnd - at.textBefore)))
                            << what;
                    }
                }
            }
        }
    }
}

// Bytes that end before the blocks do, a text past its limit, a window
// too short for the distances, damage: failures, not text.
TEST(Inflate, GoesOnWithTheWindowKnownOrFails) {
    const auto all = texts();
    const QByteArray& text = all[0].second;
    const QByteArray deflate = rawDeflate(text, compressors()[7]);  // small blocks
    const std::vector<Boundary> boundaries = boundariesOf(deflate, std::size_t(text.size()));
    ASSERT_GT(boundaries.size(), 4u);
    const Boundary& at = boundaries[2];
    const QByteArray window = text.left(static_cast<int>(at.textBefore)).right(32768);
    QByteArray damaged = deflate;
    for (int i = static_cast<int>(at.bit / 8) + 40; i < damaged.size(); i += 97) {
        damaged[i] = static_cast<char>(damaged[i] ^ 0x5a);
    }
    struct Case {
        const char* name;
        QByteArray deflate;
        QByteArray window;
        std::size_t most;
        bool tooLong;
    };
    const Case cases[] = {
        {"cut short", deflate.left(deflate.size() - 3), window, plentyOfText, false},
        {"too much text", deflate, window, 1000, true},
        {"no window", deflate, QByteArray(), plentyOfText, false},
        {"damaged", damaged, window, plentyOfText, false},
    };
    for (const Case& c : cases) {
        for (const KnownDecoder& decoder : knownDecoders) {
            std::vector<unsigned char> out(c.window.begin(), c.window.end());
            const KnownStretch stretch =
                decoder.decode(bytesOf(c.deflate), at.bit, noStop, out, c.most);
            EXPECT_FALSE(stretch.decoded) << c.name << ", " << decoder.name;
            EXPECT_EQ(stretch.tooLong, c.tooLong) << c.name << ", " << decoder.name;
        }
    }
}

// Streaming from a block boundary with the window known, the bytes and the
// room for text given a few at a time, they give zlib's text to the end and
// say where the data ends, the bytes after it (a trailer) left alone.
TEST(Inflate, StreamsToTheEndWithTheWindowKnown) {
    using Make =
        std::unique_ptr<StreamingInflater> (*)(unsigned, const std::vector<unsigned char>&);
    const std::pair<const char*, Make> inflaters[] = {
        {"the program's", makeStreamingInflater},
        {"zlib's", makeZlibStreamingInflater},
    };
    const QByteArray trailer("\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9);
    for (const auto& [name, text] : texts()) {
        for (const Compressor& how : compressors()) {
            const QByteArray deflate = rawDeflate(text, how);
            const std::vector<Boundary> boundaries =
                boundariesOf(deflate, std::size_t(text.size()));
            const QByteArray archive = deflate + trailer;
            for (std::size_t i = 0; i < boundaries.size(); i += 1 + boundaries.size() / 5) {
                const Boundary& at = boundaries[i];
                const int windowFrom =
                    std::max(0, static_cast<int>(at.textBefore) - int(deflateWindowBytes));
                const std::vector<unsigned char> window(text.begin() + windowFrom,
                                                        text.begin() + int(at.textBefore));
                for (const auto& [inflaterName, make] : inflaters) {
                    const std::string what = name + ", " + how.name + ", block " +
                                             std::to_string(i) + ", " + inflaterName;
                    const std::unique_ptr<StreamingInflater> inflater =
                        make(static_cast<unsigned>(at.bit % 8), window);
                    const auto* const bytes =
                        reinterpret_cast<const unsigned char*>(archive.constData());
                    std::size_t next = static_cast<std::size_t>(at.bit / 8);
                    QByteArray decoded;
                    StreamingInflater::Step step;
                    for (int calls = 0; calls < 10000000; ++calls) {
                        unsigned char room[5];
                        const std::size_t size =
                            std::min<std::size_t>(7, std::size_t(archive.size()) - next);
                        step = inflater->decode(bytes + next, size, room, sizeof room);
                        next += step.consumed;
                        decoded.append(reinterpret_cast<const char*>(room),
                                       static_cast<int>(step.produced));
                        if (step.state != StreamingInflater::State::going) {
                            break;
                        }
                    }
                    ASSERT_EQ(step.state, StreamingInflater::State::ended) << what;
                    EXPECT_EQ(next - step.pastTheEnd, std::size_t(deflate.size())) << what;
                    EXPECT_EQ(decoded, text.mid(static_cast<int>(at.textBefore))) << what;
                }
            }
        }
    }
}

// A marker that names a byte before the stream's start, a text past its
// limit and bytes that end early are failures, not text.
TEST(Inflate, FailsRatherThanGuess) {
    const auto all = texts();
    const auto& [name, text] = all[0];
    const QByteArray deflate = rawDeflate(text, compressors()[7]);  // small blocks
    const std::vector<Boundary> boundaries = boundariesOf(deflate, std::size_t(text.size()));
    ASSERT_GT(boundaries.size(), 2u) << name;
    const InflatedStretch stretch =
        inflateStretch(bytesOf(deflate), boundaries[1].bit, noStop, nullptr, plentyOfText);
    ASSERT_TRUE(stretch.decoded);
    std::vector<unsigned char> resolved;
    const QByteArray shortWindow = text.left(static_cast<int>(boundaries[1].textBefore)).right(10);
    EXPECT_FALSE(
        resolveWindow(stretch,
                      KnownWindow{reinterpret_cast<const unsigned char*>(shortWindow.constData()),
                                  std::size_t(shortWindow.size())},
                      resolved));

    const KnownWindow none;
    EXPECT_FALSE(inflateStretch(bytesOf(deflate), 0, noStop, &none, 1000).decoded);
    EXPECT_FALSE(
        inflateStretch(bytesOf(deflate.left(deflate.size() - 1)), 0, noStop, &none, plentyOfText)
            .decoded);
    // The stream's second block taken for its first: its distances reach
    // before the start.
    EXPECT_FALSE(
        inflateStretch(bytesOf(deflate), boundaries[1].bit, noStop, &none, plentyOfText).decoded);
}

// Every block that is not the last and not of fixed codes is found where
// it starts; a stretch with no such header finds nothing.
TEST(Inflate, FindsEveryDynamicAndStoredBlock) {
    for (const auto& [name, text] : texts()) {
        for (const Compressor& how : compressors()) {
            const QByteArray deflate = rawDeflate(text, how);
            const std::vector<Boundary> boundaries =
                boundariesOf(deflate, std::size_t(text.size()));
            for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
                const std::uint64_t bit = boundaries[i].bit;
                const auto* const bytes =
                    reinterpret_cast<const unsigned char*>(deflate.constData());
                const unsigned header =
                    ((bytes[bit / 8] | unsigned(bytes[bit / 8 + 1]) << 8) >> (bit % 8)) & 7;
                const BlockStart found = findBlockStart(bytesOf(deflate), bit, bit + 1);
                const std::string what = name + ", " + how.name + ", block " + std::to_string(i);
                EXPECT_EQ(found.found, header == 0 || header == 4) << what;
                if (found.found) {
                    EXPECT_EQ(found.first, bit) << what;
                    EXPECT_GE(found.last, bit) << what;
                    EXPECT_LT(found.last, bit + 8) << what;
                }
            }
        }
    }
    for (const char filler : {'\0', '\xff'}) {
        const QByteArray nothing(4096, filler);
        EXPECT_FALSE(findBlockStart(bytesOf(nothing), 0, 4096 * 8).found) << int(filler);
    }
}

}  // namespace
