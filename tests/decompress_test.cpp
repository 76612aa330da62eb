// The format told from the first bytes, and the decompressing device read in pieces of every size.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <memory>

#include "archives.h"
#include "decompress/decompress.h"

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
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(formatOf(testCase.start), testCase.format) << testCase.start.toHex().constData();
    }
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

}  // namespace
