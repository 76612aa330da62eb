// The byte path's pieces on their own: the UTF-8 check against Qt's decoder,
// the word rules for every code point against the UTF-16 scanner, and the
// tally's table.

#include "words/utf8words.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QTextStream>
#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tally/countmap.h"
#include "words/wordscan.h"
#include "words/wtf8.h"

namespace {

const unsigned char* bytesOf(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// What Qt's stream makes of the bytes, as UTF-8 again.
std::string throughQt(const std::string& bytes) {
    QByteArray data(bytes.data(), static_cast<int>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    const QString text = QTextStream(&buffer).readAll();
    std::string out;
    appendWtf8(text, out);
    return out;
}

// The byte path may take exactly the bytes Qt's decoder passes unchanged.
TEST(Utf8Check, AgreesWithQtsDecoder) {
    const std::vector<std::string> cases = {"plain",
                                            std::string("nul\0inside", 10),
                                            "\xC2\x80",
                                            "\xDF\xBF",
                                            "\xE0\xA0\x80",
                                            "\xED\x9F\xBF",
                                            "\xEE\x80\x80",
                                            "\xEF\xBF\xBD",
                                            "\xEF\xBF\xBE",
                                            "\xEF\xBF\xBF",
                                            "\xEF\xB7\x90",
                                            "\xF0\x90\x80\x80",
                                            "\xF0\x9F\xBF\xBE",
                                            "\xF4\x8F\xBF\xBF",
                                            "a\xEF\xBB\xBF",
                                            "\xC0\x80",
                                            "\xC1\xBF",
                                            "\xE0\x80\x80",
                                            "\xE0\x9F\xBF",
                                            "\xED\xA0\x80",
                                            "\xED\xBF\xBF",
                                            "\xF0\x80\x80\x80",
                                            "\xF0\x8F\xBF\xBF",
                                            "\xF4\x90\x80\x80",
                                            "\xF5\x80\x80\x80",
                                            "\xF8\x88\x80\x80\x80",
                                            "\xFE",
                                            "\xFF",
                                            "\x80",
                                            "\xBF",
                                            "\xC3",
                                            "\xE6\x97",
                                            "\xF0\x9D\x84",
                                            "\xC3\x28",
                                            "\xE2\x28\xA1",
                                            "\xF0\x28\x8C\xBC",
                                            "12345678\xC3\xA9",
                                            "1234567\xC3",
                                            "\xC3\xA9\xC3\xA9\xC3\xA9\xC3"};
    for (const std::string& bytes : cases) {
        const std::string text = "x" + bytes + "y";
        SCOPED_TRACE(QByteArray::fromStdString(text).toHex().constData());
        const bool unchanged = throughQt(text) == text;
        EXPECT_EQ(isWellFormedUtf8(bytesOf(text), bytesOf(text) + text.size()), unchanged);
    }
}

// For every code point, standing alone, at the ends of a piece and inside
// it, the byte path keeps exactly the word the UTF-16 scanner keeps.  This
// also proves the shortcut that only pieces starting or ending in one of a
// few lead bytes can have a Unicode space to trim.
TEST(Utf8Words, EveryCodePointAsTheUtf16ScannerSeesIt) {
    std::string scratch;
    for (char32_t codePoint = 0; codePoint <= 0x10FFFF; ++codePoint) {
        if ((codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint == ' ' || codePoint == '\n') {
            continue;
        }
        if (codePoint > 0xFFFF && (codePoint & 0xFFF) != 0x123 && codePoint != 0x10FFFF) {
            continue;  // a sample of the other planes, which hold no space
        }
        const QString character = QString::fromUcs4(&codePoint, 1);
        const QString text = character + QStringLiteral(" a") + character + QStringLiteral(" ") +
                             character + QStringLiteral("b ") + character +
                             QStringLiteral("c\u00E9") + character + QStringLiteral("d\n");
        std::vector<std::string> expected;
        const auto* units = reinterpret_cast<const char16_t*>(text.utf16());
        forEachWord(units, units + text.size(), [&](QStringView word) {
            std::string bytes;
            appendWtf8(word, bytes);
            expected.push_back(bytes);
        });
        const std::string bytes = text.toStdString();
        std::vector<std::string> actual;
        forEachUtf8Word(bytesOf(bytes), bytesOf(bytes) + bytes.size(), false, scratch,
                        [&](std::string_view word, bool) { actual.emplace_back(word); });
        ASSERT_EQ(actual, expected) << "U+" << std::hex << std::uint32_t(codePoint);
        if (QChar::isSpace(codePoint) && codePoint >= 0x80) {
            ASSERT_TRUE(utf8words::mayBeUnicodeSpaceLead(bytesOf(bytes)[0]))
                << std::hex << codePoint;
        }
    }
}

TEST(Utf8Words, CarriageReturnsVanishOnlyInTextMode) {
    struct Case {
        std::string bytes;
        std::vector<std::string> textMode;
        std::vector<std::string> binaryMode;
    };
    const Case cases[] = {
        {"a\rb\n", {"ab"}, {}},
        {"a\r\tb x\n", {"x"}, {"x"}},
        {"\r\xC2\xA0word\r\n", {"word"}, {"word"}},
        {"\r \r\r \n", {}, {}},
        {"lo\rng\rer\r\xE3\x80\x80 ok\n", {"longer", "ok"}, {"ok"}},
    };
    std::string scratch;
    for (const Case& testCase : cases) {
        for (const bool textMode : {true, false}) {
            std::vector<std::string> words;
            forEachUtf8Word(bytesOf(testCase.bytes),
                            bytesOf(testCase.bytes) + testCase.bytes.size(), textMode, scratch,
                            [&](std::string_view word, bool) { words.emplace_back(word); });
            EXPECT_EQ(words, textMode ? testCase.textMode : testCase.binaryMode)
                << QByteArray::fromStdString(testCase.bytes).toHex().constData() << " " << textMode;
        }
    }
}

// Many distinct words, so that the index grows several times, of lengths
// around the table's 4-, 8- and 16-byte load boundaries, some sharing long
// prefixes and some holding NUL bytes.
TEST(CountMapTable, CountsLikeAnOrderedMap) {
    CountMap countMap;
    std::map<std::string, std::int64_t> expected;
    std::vector<std::string> order;
    for (int i = 0; i < 60000; ++i) {
        std::string word = std::to_string(i * 7919 % 20011);
        word.insert(0, static_cast<std::size_t>(i % 23), i % 5 == 0 ? '\0' : 'p');
        if (expected.find(word) == expected.end()) {
            order.push_back(word);
        }
        ++expected[word];
        countMap.add(word);
    }
    EXPECT_EQ(countMap.size(), expected.size());
    std::vector<std::string> seen;
    for (const auto& [word, count] : countMap) {
        seen.emplace_back(word);
        EXPECT_EQ(count, expected[std::string(word)]);
    }
    EXPECT_EQ(seen, order) << "iteration follows first occurrence";
    for (const auto& [word, count] : expected) {
        EXPECT_EQ(countMap.countOf(word), count);
    }
    EXPECT_EQ(countMap.countOf("absent"), 0);
    EXPECT_EQ(countMap.countOf(std::string("1\0", 2)), 0);
}

std::vector<std::pair<std::string, std::int64_t>> entriesOf(const CountMap& countMap) {
    std::vector<std::pair<std::string, std::int64_t>> entries;
    for (const auto& [word, count] : countMap) {
        entries.emplace_back(word, count);
    }
    return entries;
}

// addAll reads up to 16 bytes from each word's start, past its end: here the
// next word's bytes, never zeros, so that a word read without its exact
// length would hash or compare as another.  The batches are of sizes around
// the table's own batch of 256, and the words of lengths up to 40.
TEST(CountMapTable, PaddedBatchesCountLikeSingleWords) {
    std::string text;
    std::vector<std::pair<std::size_t, std::size_t>> places;
    for (int i = 0; i < 30000; ++i) {
        const std::size_t length = 1 + static_cast<std::size_t>(i * 13 % 40);
        std::string word =
            std::to_string(i * 7919 % 3001) + "xyzzy-abcdefghijklmnopqrstuvwxyz-0123";
        word.resize(length, '\0');
        places.emplace_back(text.size(), length);
        text += word;
    }
    text.append(16, '\xFF');
    std::vector<std::string_view> words;
    for (const auto& [start, length] : places) {
        words.emplace_back(text.data() + start, length);
    }

    CountMap single;
    for (const std::string_view word : words) {
        single.add(word);
    }
    CountMap batched;
    const std::size_t batchSizes[] = {1, 7, 255, 256, 257, 1000, 3};
    for (std::size_t done = 0, next = 0; done < words.size(); ++next) {
        const std::size_t size = std::min(batchSizes[next % 7], words.size() - done);
        // Every other batch goes word by word, so that both ways meet in
        // one table.
        if (next % 2 == 0) {
            batched.addAll(words.data() + done, size);
        } else {
            for (std::size_t i = done; i < done + size; ++i) {
                batched.add(words[i]);
            }
        }
        done += size;
    }
    EXPECT_EQ(batched.size(), single.size());
    EXPECT_EQ(entriesOf(batched), entriesOf(single));
}

// The report stage frees the index; the table must stay whole all the same.
TEST(CountMapTable, ReleasedIndexComesBackWhenNeeded) {
    CountMap countMap;
    for (int i = 0; i < 5000; ++i) {
        countMap.add(std::to_string(i % 1234));
    }
    const auto before = entriesOf(countMap);
    countMap.releaseIndex();
    EXPECT_EQ(entriesOf(countMap), before);
    EXPECT_EQ(countMap.countOf("17"), 5);
    EXPECT_EQ(countMap.countOf("1234"), 0);
    countMap.add("17");
    countMap.add("new");
    EXPECT_EQ(countMap.size(), 1235u);
    EXPECT_EQ(countMap.countOf("17"), 6);
    EXPECT_EQ(countMap.countOf("new"), 1);
}

TEST(CountMapTable, EmptyTable) {
    const CountMap countMap;
    EXPECT_TRUE(countMap.empty());
    EXPECT_EQ(countMap.begin(), countMap.end());
    EXPECT_EQ(countMap.countOf("a"), 0);
}

TEST(CountMapTable, MovesKeepTheWords) {
    CountMap countMap;
    countMap.add("kept");
    countMap.add("kept");
    const CountMap moved = std::move(countMap);
    EXPECT_EQ(moved.countOf("kept"), 2);
    EXPECT_EQ(moved.size(), 1u);
}

}  // namespace
