// The streaming counter against the literal reference, on many generated
// texts built from the pieces where the word rules have corners.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QTextCodec>
#include <QTextStream>
#include <optional>
#include <random>
#include <vector>

#include "counting.h"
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

// Counts `bytes` through the stream, through the byte path and through
// countDevice, which picks; each must agree with the reference.  The byte
// path must take every text the stream reads as plain UTF-8, or the speed it
// is there for would silently be lost, and refuse every other.
void expectSameCounts(const QByteArray& bytes, int blockChars) {
    const bool plainUtf8 = streamReadsAsPlainUtf8(bytes);
    const ReferenceCounts expected = referenceCount(loadText(bytes));
    QByteArray copy = bytes;
    const auto openBuffer = [&](QBuffer& buffer) {
        buffer.setBuffer(&copy);
        buffer.open(QIODevice::ReadOnly | QIODevice::Text);
    };
    {
        QBuffer buffer;
        openBuffer(buffer);
        const WordCounts actual = countTextStream(buffer, blockChars);
        ASSERT_EQ(actual.words, expected.words) << "stream";
        ASSERT_EQ(asOrderedMap(actual.countMap), expected.countMap) << "stream";
    }
    {
        QBuffer buffer;
        openBuffer(buffer);
        const std::optional<WordCounts> actual = countUtf8Bytes(buffer, blockChars);
        ASSERT_TRUE(buffer.isTextModeEnabled()) << "the byte path gives text mode back";
        ASSERT_EQ(actual.has_value(), plainUtf8)
            << (plainUtf8 ? "the byte path refused plain UTF-8"
                          : "the byte path took what it cannot read");
        if (actual) {
            ASSERT_EQ(actual->words, expected.words) << "bytes";
            ASSERT_EQ(asOrderedMap(actual->countMap), expected.countMap) << "bytes";
        }
    }
    QBuffer buffer;
    openBuffer(buffer);
    const WordCounts actual = countDevice(buffer, blockChars);
    ASSERT_EQ(actual.words, expected.words) << "device";
    ASSERT_EQ(asOrderedMap(actual.countMap), expected.countMap) << "device";
}

TEST(Differential, StreamingCounterMatchesTheLiteralRules) {
    std::mt19937 random(20261221);
    const int blockSizes[] = {1, 2, 3, 5, 16, 63, 64, 65, 4093, defaultBlockChars};
    for (int round = 0; round < 3000; ++round) {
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
        const int blockChars = blockSizes[random() % std::size(blockSizes)];
        SCOPED_TRACE(testing::Message()
                     << "round " << round << ", encoding " << encoding << ", block " << blockChars
                     << ", bytes " << bytes.toHex().left(400).constData());
        expectSameCounts(bytes, blockChars);
    }
}

// Invalid UTF-8 decodes to replacement characters, and where they fall
// depends on the decoder's fixed chunks; the streaming counter must see the
// very same text as a whole-file read.
TEST(Differential, InvalidUtf8ComesOutTheSameWay) {
    std::mt19937 random(7);
    const char* const bad[] = {"\xFF",         "\xC3",     "\xE6\x97", "\xF0\x9D\x84",
                               "\xED\xA0\x80", "\xC0\xAF", "\x80",     "\xF4\x90\x80\x80"};
    for (int round = 0; round < 300; ++round) {
        QByteArray bytes = generateText(random, false).toUtf8();
        const int insertions = 1 + static_cast<int>(random() % 6);
        for (int i = 0; i < insertions; ++i) {
            bytes.insert(static_cast<int>(random() % (bytes.size() + 1)),
                         bad[random() % std::size(bad)]);
        }
        // Long runs so that the decoder's chunk edges fall inside characters.
        if (round % 10 == 0) {
            bytes = bytes.repeated(20000 / (bytes.size() + 1) + 1);
        }
        SCOPED_TRACE(testing::Message() << "round " << round);
        expectSameCounts(bytes, 1 + static_cast<int>(random() % 40));
    }
}

// The byte path has counted a long stretch of good text when it meets a
// byte Qt's decoder would replace: countDevice must start over through the
// stream and give the stream's counts, not a mixture.
TEST(Differential, LateInvalidByteSwitchesToTheStreamFromTheStart) {
    std::mt19937 random(99);
    const char* const bad[] = {"\xFF",     "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                               "\xE6\x97", "\x80"};
    for (int round = 0; round < 60; ++round) {
        QByteArray bytes;
        while (bytes.size() < 150000) {
            bytes += generateText(random, false).toUtf8();
        }
        const int at = bytes.size() - 1 - static_cast<int>(random() % 2000);
        bytes.insert(at, bad[random() % std::size(bad)]);
        SCOPED_TRACE(testing::Message() << "round " << round << ", invalid at " << at);
        ASSERT_FALSE(streamReadsAsPlainUtf8(bytes));
        expectSameCounts(bytes, round % 2 == 0 ? defaultBlockChars : 1 + int(random() % 5000));
    }
}

// A device not in text mode keeps its carriage returns; both paths must
// then treat them as the white space they are.
TEST(Differential, BothPathsAgreeOnADeviceInBinaryMode) {
    std::mt19937 random(5);
    for (int round = 0; round < 300; ++round) {
        QByteArray bytes = generateText(random, false).toUtf8();
        if (bytes.startsWith("\xEF\xBB\xBF")) {
            continue;
        }
        const int blockChars = 1 + static_cast<int>(random() % 100);
        SCOPED_TRACE(testing::Message() << "round " << round << ", block " << blockChars);
        QBuffer streamBuffer(&bytes);
        streamBuffer.open(QIODevice::ReadOnly);
        const WordCounts stream = countTextStream(streamBuffer, blockChars);
        QBuffer byteBuffer(&bytes);
        byteBuffer.open(QIODevice::ReadOnly);
        const std::optional<WordCounts> fromBytes = countUtf8Bytes(byteBuffer, blockChars);
        ASSERT_TRUE(fromBytes.has_value());
        ASSERT_FALSE(byteBuffer.isTextModeEnabled());
        ASSERT_EQ(fromBytes->words, stream.words);
        ASSERT_EQ(asOrderedMap(fromBytes->countMap), asOrderedMap(stream.countMap));
    }
}

}  // namespace
