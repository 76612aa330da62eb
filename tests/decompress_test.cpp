// The format told from the first bytes, and the decompressing device read in pieces of every size.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <algorithm>
#include <cstdint>
#include <memory>

#include "archives.h"
#include "decompress/decoders.h"
#include "decompress/decompress.h"
#include "decompress/streamdecoder.h"

namespace {

Compression formatOf(const QByteArray& bytes) {
    const auto* const begin = reinterpret_cast<const unsigned char*>(bytes.constData());
    return compressionOf(begin, begin + bytes.size());
}

TEST(CompressionOf, TellsEachFormatOnlyByItsWholeMagic) {
    const struct {
        QByteArray start;
        Compression format;
    } cases[] = {
        {"", Compression::none},
        {"\x1f", Compression::none},
        {"\x1f\x8b", Compression::gzip},
        {QByteArray("\x28\xb5\x2f", 3), Compression::none},
        {QByteArray("\x28\xb5\x2f\xfd", 4), Compression::zstd},
        {QByteArray("\xfd"
                    "7zXZ",
                    5),
         Compression::none},
        {QByteArray("\xfd"
                    "7zXZ\0",
                    6),
         Compression::xz},
        {"BZh9", Compression::none},
        {"BZh91AY&S", Compression::none},
        {"BZh91AY&SY", Compression::bzip2},
        {"BZh11AY&SY", Compression::bzip2},
        {"BZh01AY&SY", Compression::none},
        {"BZh:1AY&SY", Compression::none},
        {"BZh9\x17\x72\x45\x38\x50\x90", Compression::bzip2},
        {"BZh9\x17\x72\x45\x38\x50\x91", Compression::none},
        {"bzh91AY&SY", Compression::none},
        // A skippable frame counts only with a frame right after it.
        {QByteArray("\x50\x2a\x4d\x18\x04\x00\x00\x00....\x28\xb5\x2f\xfd", 16), Compression::zstd},
        {QByteArray("\x5f\x2a\x4d\x18\x00\x00\x00\x00\x28\xb5\x2f\xfd", 12), Compression::zstd},
        {QByteArray("\x50\x2a\x4d\x18\x04\x00\x00\x00....\x28\xb5\x2f", 15), Compression::none},
        {QByteArray("\x50\x2a\x4d\x18\x05\x00\x00\x00....\x28\xb5\x2f\xfd", 16), Compression::none},
        {QByteArray("\x60\x2a\x4d\x18\x00\x00\x00\x00\x28\xb5\x2f\xfd", 12), Compression::none},
        {QByteArray("\x50\x2a\x4d\x18\xff\xff\xff\xff", 8), Compression::none},
        {"\xEF\xBB\xBF\x1f\x8b", Compression::none},
        {"plain text", Compression::none},
        // A skippable frame of any length, and several, before a frame.
        {QByteArray("\x50\x2a\x4d\x18\x08\x00\x00\x00........\x28\xb5\x2f\xfd", 20),
         Compression::zstd},
        {QByteArray("\x5a\x2a\x4d\x18\x00\x00\x00\x00\x53\x2a\x4d\x18\x01\x00\x00\x00."
                    "\x28\xb5\x2f\xfd",
                    21),
         Compression::zstd},
        // .Z: the magic, then codes of 9 to 16 bits and no reserved flag.
        {"\x1f\x9d", Compression::none},
        {"\x1f\x9d\x90", Compression::compress},
        {"\x1f\x9d\x09", Compression::compress},
        {"\x1f\x9d\x88", Compression::none},
        {"\x1f\x9d\x91", Compression::none},
        {"\x1f\x9d\xb0", Compression::none},
        // lzip: a version, a dictionary of 4 KiB to 512 MiB, the zero byte.
        {QByteArray("LZIP\x01\x0c\x00", 7), Compression::lzip},
        {QByteArray("LZIP\x00\x1d\x00", 7), Compression::lzip},
        {QByteArray("LZIP\x01\xfd\x00", 7), Compression::lzip},
        {QByteArray("LZIP\x02\x0c\x00", 7), Compression::none},
        {QByteArray("LZIP\x01\x0b\x00", 7), Compression::none},
        {QByteArray("LZIP\x01\x1e\x00", 7), Compression::none},
        {QByteArray("LZIP\x01\x0c\x01", 7), Compression::none},
        {QByteArray("LZIP\x01\x0c", 6), Compression::none},
        // .lzma: properties, a dictionary of 2^n or 2^n + 2^(n-1), a size.
        {QByteArray("\x5d\x00\x00\x80\x00\xff\xff\xff\xff\xff\xff\xff\xff\x00", 14),
         Compression::lzma},
        {QByteArray("\x5d\x00\x00\xc0\x00\x10\x00\x00\x00\x00\x00\x00\x00\x00", 14),
         Compression::lzma},
        {QByteArray("\x00\x00\x00\x00\x60\x00\x00\x00\x00\x00\x00\x00\x00\x00", 14),
         Compression::lzma},
        {QByteArray("\x00\x00\x00\x00\x80\x00\x00\x00\x00\x00\x00\x00\x00\x00", 14),
         Compression::none},
        {QByteArray("\x00\xff\xff\xff\xff\x00\x00\x00\x00\x00\x00\x00\x00\x00", 14),
         Compression::none},
        {QByteArray("\x5d\x00\x00\x80\x00\xff\xff\xff\xff\xff\xff\xff\xff", 13), Compression::none},
        {QByteArray("\x5d\x00\x00\x80\x00\xff\xff\xff\xff\xff\xff\xff\xff\x01", 14),
         Compression::none},
        {QByteArray("\x5d\x00\x00\xa0\x00\xff\xff\xff\xff\xff\xff\xff\xff\x00", 14),
         Compression::none},
        {QByteArray("\x5d\x00\x08\x00\x00\xff\xff\xff\xff\xff\xff\xff\xff\x00", 14),
         Compression::none},
        {QByteArray("\x5d\x00\x00\x80\x00\x00\x00\x00\x00\x40\x00\x00\x00\x00", 14),
         Compression::none},
        {QByteArray("\xe1\x00\x00\x80\x00\xff\xff\xff\xff\xff\xff\xff\xff\x00", 14),
         Compression::none},
        {QByteArray("\x0d\x00\x00\x80\x00\xff\xff\xff\xff\xff\xff\xff\xff\x00", 14),
         Compression::none},
        {QByteArray(20, '\0'), Compression::none},
        // lz4: the magic and a header whose checksum holds.
        {"\x04\"M\x18", Compression::none},
        {"\x04\"M\x18"
         "d@X text",
         Compression::none},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(formatOf(testCase.start), testCase.format) << testCase.start.toHex().constData();
    }
    // The archives the libraries make are told by their first bytes.
    for (const Compression format : archiveFormats) {
        for (const QByteArray& text : {QByteArray(), QByteArray("some text\n")}) {
            const QByteArray archive = archiveOf(format, text);
            const QByteArray start = archive.left(static_cast<int>(compressionPeekBytes));
            EXPECT_EQ(formatOf(start), format) << extensionOf(format) << " " << text.size();
        }
    }
}

// Skippable frames lead the look further into the input, a frame at a
// time, up to the limit; other inputs are told from their first bytes.
TEST(CompressionOf, WantsTheBytesUpToTheFrameAfterSkippableFrames) {
    const auto skippable = [](std::uint32_t size) {
        QByteArray frame("\x50\x2a\x4d\x18", 4);
        for (int i = 0; i < 4; ++i) {
            frame += static_cast<char>((size >> (8 * i)) & 0xff);
        }
        return frame;
    };
    const auto wanted = [](const QByteArray& bytes) {
        const auto* const begin = reinterpret_cast<const unsigned char*>(bytes.constData());
        return compressionBytesWanted(begin, begin + bytes.size());
    };
    const QByteArray frame = archiveOf(Compression::zstd, "text");
    EXPECT_EQ(wanted("plain text"), compressionPeekBytes);
    EXPECT_EQ(wanted(frame), compressionPeekBytes);
    EXPECT_EQ(wanted(skippable(4)), compressionPeekBytes) << "the header is enough to start";
    EXPECT_EQ(wanted(skippable(100)), std::size_t(108 + 19)) << "its end, and a header after it";
    const QByteArray first = skippable(100) + QByteArray(100, '.');
    EXPECT_EQ(wanted(first + skippable(1000)), std::size_t(108 + 1008 + 19)) << "the next one";
    const auto limit = static_cast<std::uint32_t>(compressionPeekLimit);
    EXPECT_EQ(wanted(skippable(limit)), compressionPeekBytes)
        << "past the limit nothing more is read";
    const QByteArray far = skippable(100000) + QByteArray(100000, '.') + frame;
    EXPECT_EQ(formatOf(far), Compression::zstd);
    EXPECT_EQ(formatOf(far.left(100008 + 3)), Compression::none);
    const QByteArray tooFar = skippable(limit) + QByteArray(static_cast<int>(limit), '.') + frame;
    EXPECT_EQ(formatOf(tooFar), Compression::none);
    const QByteArray lz4 = archiveOf(Compression::lz4, "text");
    EXPECT_EQ(formatOf(skippable(3) + "abc" + lz4), Compression::lz4);
}

// Reads the whole device `step` bytes at a time; the bytes, and what the
// last read gave (0 at the end, -1 on a failure).
std::pair<QByteArray, qint64> readAll(QIODevice& device, qint64 step) {
    QByteArray text;
    QByteArray piece(static_cast<int>(step), '\0');
    for (;;) {
        const qint64 got = device.read(piece.data(), step);
        if (got <= 0) {
            return {text, got};
        }
        text.append(piece.constData(), static_cast<int>(got));
    }
}

TEST(DecompressingDevice, GivesTheTextInReadsOfAnySizeOnAnyNumberOfThreads) {
    QByteArray text;
    for (int i = 0; i < 40000; ++i) {
        text += QByteArray::number(i * 7919 % 10007) + (i % 9 == 0 ? "\r\n" : " ");
    }
    for (const Compression format : archiveFormats) {
        for (const unsigned workers : {1U, 4U}) {
            for (const qint64 step : {1, 7, 4096, 1 << 20}) {
                SCOPED_TRACE(testing::Message() << extensionOf(format) << ", " << workers
                                                << " workers, reads of " << step);
                QByteArray archive = archiveOf(format, text, {5, 5, 100000});
                QBuffer source(&archive);
                source.open(QIODevice::ReadOnly | QIODevice::Text);
                {
                    const std::unique_ptr<DecompressingDevice> device =
                        openDecompressed(source, format, workers);
                    EXPECT_TRUE(device->isTextModeEnabled())
                        << "the text is read as the source was";
                    EXPECT_FALSE(source.isTextModeEnabled()) << "the archive is read raw";
                    device->setTextModeEnabled(false);
                    const auto [decoded, last] = readAll(*device, step);
                    EXPECT_TRUE(decoded == text);
                    EXPECT_EQ(last, 0);
                    EXPECT_TRUE(device->atEnd());
                    EXPECT_FALSE(device->failed());
                }
                EXPECT_TRUE(source.isTextModeEnabled()) << "the source's mode comes back";
            }
        }
    }
}

TEST(DecompressingDevice, FailureIsFinal) {
    const QByteArray text = QByteArray("word ").repeated(100000);
    for (const Compression format : archiveFormats) {
        if (!marksItsEnd(format)) {
            continue;  // cut anywhere, it is the archive of a shorter text
        }
        for (const unsigned workers : {1U, 4U}) {
            SCOPED_TRACE(testing::Message()
                         << extensionOf(format) << ", " << workers << " workers");
            const QByteArray whole = archiveOf(format, text);
            QByteArray archive = whole.left(whole.size() * 2 / 3);
            QBuffer source(&archive);
            source.open(QIODevice::ReadOnly);
            const std::unique_ptr<DecompressingDevice> device =
                openDecompressed(source, format, workers);
            const auto [decoded, last] = readAll(*device, 65536);
            EXPECT_EQ(last, -1);
            EXPECT_TRUE(text.startsWith(decoded)) << "what came before the cut is the text's start";
            EXPECT_TRUE(device->failed());
            char byte = 0;
            EXPECT_EQ(device->read(&byte, 1), -1) << "a read after the failure fails too";
        }
    }
}

// How a gzip decoder ended an input fed to it `step` bytes at a time.
enum class Ending { complete, damaged, cutShort };

struct Decoded {
    QByteArray text;
    Ending ending = Ending::complete;
};

Decoded decodeGzip(StreamDecoder& decoder, const QByteArray& archive, int step) {
    Decoded result;
    const auto* const bytes = reinterpret_cast<const unsigned char*>(archive.constData());
    const std::size_t size = static_cast<std::size_t>(archive.size());
    unsigned char out[1000];
    std::size_t at = 0;
    int idle = 0;
    for (;;) {
        const std::size_t given = std::min<std::size_t>(static_cast<std::size_t>(step), size - at);
        const DecodeStep decoded =
            decoder.decode(bytes + at, given, out, sizeof out, at + given == size);
        at += decoded.consumed;
        result.text.append(reinterpret_cast<const char*>(out), static_cast<int>(decoded.produced));
        if (decoded.state == DecodeStep::State::damaged) {
            result.ending = Ending::damaged;
            return result;
        }
        if (decoded.state == DecodeStep::State::memberEnded) {
            if (at == size) {
                return result;
            }
            decoder.startMember();
            continue;
        }
        idle = decoded.consumed == 0 && decoded.produced == 0 ? idle + 1 : 0;
        if (at == size && idle > 1) {
            result.ending = Ending::cutShort;
            return result;
        }
        if (idle > 3) {
            ADD_FAILURE() << "the decoder makes no progress at byte " << at;
            result.ending = Ending::damaged;
            return result;
        }
    }
}

// The zlib decoder, which builds without ISA-L use, gives what igzip (or
// whichever decoder the build uses) gives: the text of every member, and
// the same verdict on damage, whatever the pieces the input comes in.
TEST(GzipDecoders, ZlibAgreesWithTheBuildsDecoderOnMembersAndDamage) {
    QByteArray text;
    for (int i = 0; i < 30000; ++i) {
        text += QByteArray::number(i * 7919 % 10007) + (i % 11 == 0 ? "\n" : " ");
    }
    const QByteArray whole = archiveOf(Compression::gzip, text);
    const struct {
        const char* name;
        QByteArray archive;
        QByteArray expectedText;
        Ending ending;
    } cases[] = {
        {"one member", whole, text, Ending::complete},
        {"members, empty ones among them", archiveOf(Compression::gzip, text, {0, 0, 7, 70000}),
         text, Ending::complete},
        {"every optional header field", gzipWithHeaderFields(text), text, Ending::complete},
        {"bad checksum", withBadChecksum(Compression::gzip, whole), {}, Ending::damaged},
        {"cut short", whole.left(whole.size() - 3), {}, Ending::cutShort},
        {"garbage after a member", whole + "garbage, long enough for a header", text,
         Ending::damaged},
        // Zero bytes to the end, as a tape or dd pads a file, are passed
        // over as gzip -d passes them; anything after them is garbage.
        {"zero padding after the last member", whole + QByteArray(512, '\0'), text,
         Ending::complete},
        {"one zero byte after the last member", whole + QByteArray(1, '\0'), text,
         Ending::complete},
        {"zero padding between members", whole + QByteArray(512, '\0') + whole, text,
         Ending::damaged},
        {"zero padding, then garbage", whole + QByteArray(100, '\0') + "x", text, Ending::damaged},
    };
    for (const auto& testCase : cases) {
        for (const int step : {1, 13, 1 << 20}) {
            SCOPED_TRACE(testing::Message() << testCase.name << ", pieces of " << step);
            const std::unique_ptr<StreamDecoder> zlib = makeZlibGzipDecoder();
            const std::unique_ptr<StreamDecoder> built = makeGzipDecoder();
            const Decoded byZlib = decodeGzip(*zlib, testCase.archive, step);
            const Decoded byBuilt = decodeGzip(*built, testCase.archive, step);
            EXPECT_EQ(byZlib.ending, testCase.ending);
            EXPECT_EQ(byBuilt.ending, testCase.ending);
            if (testCase.ending != Ending::cutShort && testCase.ending != Ending::damaged) {
                EXPECT_TRUE(byZlib.text == testCase.expectedText);
                EXPECT_TRUE(byBuilt.text == testCase.expectedText);
            } else {
                EXPECT_TRUE(text.startsWith(byZlib.text));
                EXPECT_TRUE(text.startsWith(byBuilt.text));
            }
        }
    }
}

}  // namespace
