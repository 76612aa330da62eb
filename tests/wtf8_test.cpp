// Words kept as bytes: UTF-8, and lone surrogates one-to-one.
#include "words/wtf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string encode(const QString& text) {
    std::string bytes;
    appendWtf8(text, bytes);
    return bytes;
}

TEST(Wtf8, ValidTextBecomesExactlyUtf8AndBack) {
    const QString texts[] = {
        QString(),
        QStringLiteral("plain"),
        QString::fromUtf8("\xC3\xA9t\xC3\xA9"),
        QString::fromUtf8("\xE6\x97\xA5\xE6\x9C\xAC"),
        QString::fromUtf8("\xF0\x9D\x84\x9E\xF0\x9F\x98\x80"),  // outside the BMP
        QString::fromUtf8("\xEF\xBF\xBD\xEE\x80\x80\xEF\xBF\xBF"),
        QString(QChar(0)),
    };
    for (const QString& text : texts) {
        const std::string bytes = encode(text);
        const QByteArray utf8 = text.toUtf8();
        // The explicit size keeps the NUL of the last text, where a plain C string would end at
        // once and compare as empty.
        EXPECT_EQ(bytes, std::string(utf8.constData(), utf8.size()));
        EXPECT_EQ(fromWtf8(bytes), text);
        // The surrogate pairs of characters outside the BMP must not count here, since each pair
        // is encoded as a single four-byte sequence.
        EXPECT_FALSE(holdsSurrogate(bytes));
    }
}

TEST(Wtf8, UnpairedSurrogatesStayDistinctAndRoundTrip) {
    const QString high = QString(QChar(0xD800)) + QLatin1Char('x');
    const QString otherHigh = QString(QChar(0xDBFF)) + QLatin1Char('x');
    const QString low = QLatin1Char('x') + QString(QChar(0xDC00));
    // Low before high, so the two units form no pair and each must survive on its own.
    const QString reversedPair = QString(QChar(0xDC00)) + QString(QChar(0xD800));
    const QString texts[] = {high, otherHigh, low, reversedPair};
    for (const QString& text : texts) {
        EXPECT_TRUE(holdsSurrogate(encode(text)));
        EXPECT_EQ(fromWtf8(encode(text)), text);
    }
    // Replacing lone surrogates with U+FFFD would give both texts the same bytes, and two
    // different words would be tallied as one.
    EXPECT_NE(encode(high), encode(otherHigh));
    EXPECT_NE(encode(high), encode(QString(QChar(QChar::ReplacementCharacter)) + QLatin1Char('x')));
}

}  // namespace
