// The word order and the report lines, against Qt's own string comparison and
// text stream, without starting a process.

#include "report/report.h"
#include "report/ordering.h"
#include "report/utf16order.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QTextStream>
#include <random>
#include <string>
#include <vector>

#include "reference.h"
#include "test_support.h"
#include "words/wtf8.h"

namespace {

std::string bytesOf(const QString& word) {
    std::string bytes;
    appendWtf8(word, bytes);
    return bytes;
}

QString units(std::initializer_list<char16_t> list) {
    QString text;
    for (const char16_t unit : list) {
        text.append(QChar(unit));
    }
    return text;
}

// Code units where UTF-8 byte order and UTF-16 order part ways, and their
// neighbours: below U+D800, lone surrogates (some of them the leading half
// of the supplementary characters used), U+E000..U+FFFF, and pairs; and
// U+0000, which is one zero byte.
const char16_t alphabet[] = {0x0000, u'A',   u'Z',   u'a',   u'z',   0x00E9, 0x07FF,
                             0x0800, 0xD7FF, 0xD800, 0xD83D, 0xDBFF, 0xDC00, 0xDE00,
                             0xDFFF, 0xE000, 0xFEFF, 0xFFFD, 0xFFFF};

QString randomWord(std::mt19937& random) {
    QString word;
    const int length = static_cast<int>(random() % 5);
    for (int i = 0; i < length; ++i) {
        word.append(QChar(alphabet[random() % std::size(alphabet)]));
    }
    return word;
}

TEST(Utf16Order, AgreesWithQStringOnRandomWords) {
    std::mt19937 random(11);
    for (int round = 0; round < 300000; ++round) {
        const QString a = randomWord(random);
        const QString b = round % 4 == 0 ? a + randomWord(random) : randomWord(random);
        ASSERT_EQ(precedesInUtf16(bytesOf(a), bytesOf(b)), a < b)
            << QStringView(a).toUtf8().toHex().constData() << " vs "
            << QStringView(b).toUtf8().toHex().constData() << ", units " << round;
        ASSERT_EQ(precedesInUtf16(bytesOf(b), bytesOf(a)), b < a);
    }
}

struct OrderCase {
    const char* name;
    QString first;
    QString second;
};

TEST(Utf16Order, PlacesTheCornersAsUtf16Does) {
    const QString grin = QString::fromUtf8("\U0001F600");   // D83D DE00
    const QString first = QString::fromUtf8("\U00010000");  // D800 DC00
    const OrderCase cases[] = {
        {"upper-case before lower-case", QStringLiteral("Z"), QStringLiteral("a")},
        {"accented after ASCII", QStringLiteral("z"), QString::fromUtf8("\u00E9")},
        {"prefix first", QStringLiteral("ab"), QStringLiteral("abc")},
        {"empty first", QString(), QStringLiteral("a")},
        {"supplementary before U+E000", grin, QString::fromUtf8("\uE000")},
        {"supplementary before U+FFFF", first, QString::fromUtf8("\uFFFF")},
        {"U+D7FF before supplementary", QString::fromUtf8("\uD7FF"), first},
        {"supplementary in order", first, grin},
        {"lone high surrogate before its pair", units({0xD800}), first},
        {"lone high surrogate with ASCII after", units({0xD800, u'x'}), first},
        {"pair before lone high surrogate with U+E000", first, units({0xD800, 0xE000})},
        {"supplementary before a greater lone high surrogate", first, units({0xD801})},
        {"lone low surrogate after supplementary", grin, units({0xDC00})},
        {"lone low surrogate before U+E000", units({0xDFFF}), QString::fromUtf8("\uE000")},
    };
    for (const OrderCase& testCase : cases) {
        ASSERT_LT(testCase.first, testCase.second) << testCase.name;  // the case itself is right
        EXPECT_TRUE(precedesInUtf16(bytesOf(testCase.first), bytesOf(testCase.second)))
            << testCase.name;
        EXPECT_FALSE(precedesInUtf16(bytesOf(testCase.second), bytesOf(testCase.first)))
            << testCase.name;
    }
}

CountMap tallyOf(const QMap<QString, qint64>& counts) {
    CountMap countMap;
    for (auto entry = counts.begin(); entry != counts.end(); ++entry) {
        const std::string word = bytesOf(entry.key());
        for (qint64 i = 0; i < entry.value(); ++i) {
            countMap.add(word);
        }
    }
    return countMap;
}

TEST(WordReport, LinesInBothFormats) {
    const CountMap countMap = tallyOf({{QStringLiteral("b"), 2},
                                       {QStringLiteral("a"), 1},
                                       {QStringLiteral("c"), 3},
                                       {QStringLiteral("bb"), 2}});
    EXPECT_EQ(reportOf(countMap, false), "(3) c\n(2) b\n(2) bb\n(1) a\n");
    EXPECT_EQ(reportOf(countMap, true), "a (1)\nb (2)\nbb (2)\nc (3)\n");
    EXPECT_EQ(reportOf(CountMap(), false), "");
    EXPECT_EQ(reportOf(CountMap(), true), "");
}

TEST(WordReport, CountsBeyondThirtyTwoBits) {
    std::string lines;
    appendReportLine(lines, {9000000000LL, "big"}, false);
    appendReportLine(lines, {INT64_MAX, "most"}, true);
    EXPECT_EQ(lines, "(9000000000) big\nmost (9223372036854775807)\n");
}

struct PrintedCase {
    const char* name;
    QString word;
    std::string printed;
};

// Words leave as their bytes, but for a lone surrogate, which leaves as '?'
// the way QString::toUtf8() makes it.  A byte-order mark is a character like
// any other: a word that starts with one is a word of its own in the tally
// and must not print as the same word without it.
TEST(WordReport, WordsLeaveAsTheirBytesButLoneSurrogates) {
    const PrintedCase cases[] = {
        {"ASCII", QStringLiteral("word"), "word"},
        {"accents and scripts", QString::fromUtf8("\u00C9t\u00E9\u65E5\u0416"),
         "\xC3\x89t\xC3\xA9\xE6\x97\xA5\xD0\x96"},
        {"supplementary", QString::fromUtf8("\U0001F600"), "\xF0\x9F\x98\x80"},
        {"lone high surrogate", units({u'a', 0xD800, u'b'}), "a?b"},
        {"lone low surrogates", units({0xDFFF, 0xDC00}), "??"},
        {"lone surrogate before a pair", units({0xDBFF, 0xD83D, 0xDE00}), "?\xF0\x9F\x98\x80"},
        {"U+D7FF stays", QString::fromUtf8("\uD7FF"), "\xED\x9F\xBF"},
        {"leading byte-order mark stays", units({0xFEFF, u'a'}),
         "\xEF\xBB\xBF"
         "a"},
        {"two marks stay", units({0xFEFF, 0xFEFF}), "\xEF\xBB\xBF\xEF\xBB\xBF"},
        {"inner byte-order mark stays", units({u'a', 0xFEFF}), "a\xEF\xBB\xBF"},
        {"after a lone surrogate it stays", units({0xD800, 0xFEFF}), "?\xEF\xBB\xBF"},
    };
    for (const PrintedCase& testCase : cases) {
        std::string printed;
        appendPrintedWord(printed, bytesOf(testCase.word));
        EXPECT_EQ(printed, testCase.printed) << testCase.name;
        // Every word that is valid UTF-16 prints the same when the caller
        // vouches that no lone surrogate can be in it.
        if (QStringView(testCase.word).isValidUtf16()) {
            std::string unsearched;
            appendPrintedWord(unsearched, bytesOf(testCase.word), false);
            EXPECT_EQ(unsearched, testCase.printed) << testCase.name << ", not searched";
        }
    }
}

TEST(WordReport, MatchesTheLiteralReportOnRandomTallies) {
    std::mt19937 random(12);
    for (int round = 0; round < 400; ++round) {
        QMap<QString, qint64> counts;
        const int words = static_cast<int>(random() % 120);
        for (int i = 0; i < words; ++i) {
            // A shared stem of more than eight bytes now and then, so that
            // words also differ beyond the bytes the sort looks at first.
            const QString stem =
                random() % 3 == 0 ? QStringLiteral("stem\u00E9\u00E9s") : QString();
            counts[stem + randomWord(random) + QChar(static_cast<char16_t>(u'a' + random() % 3))] +=
                1 + random() % 4;
        }
        const CountMap countMap = tallyOf(counts);
        for (const bool alphabetical : {false, true}) {
            ASSERT_EQ(reportOf(countMap, alphabetical),
                      referenceReport(counts, alphabetical).toStdString())
                << "round " << round << (alphabetical ? ", alphabetical" : ", by frequency");
        }
    }
}

// The alphabetical sort compares a word's first 16 bytes as two numbers and
// only then the words: words that share stems of lengths around those 8-
// and 16-byte boundaries and then differ in the characters where UTF-8 and
// UTF-16 order part ways.
TEST(WordReport, OrdersWordsThatDifferOnlyAfterTheirHeads) {
    std::mt19937 random(13);
    const QString stems[] = {QString(),
                             QStringLiteral("abcdefg"),
                             QStringLiteral("abcdefgh"),
                             QStringLiteral("abcdefghi"),
                             QStringLiteral("abcdefghijklmno"),
                             QStringLiteral("abcdefghijklmnop"),
                             QStringLiteral("abcdefghijklmnopq"),
                             QString::fromUtf8("abcdefgéijklmn")};
    for (int round = 0; round < 200; ++round) {
        QMap<QString, qint64> counts;
        const int words = 1 + static_cast<int>(random() % 60);
        for (int i = 0; i < words; ++i) {
            counts[stems[random() % std::size(stems)] + randomWord(random)] += 1 + random() % 3;
        }
        const CountMap countMap = tallyOf(counts);
        ASSERT_EQ(reportOf(countMap, true), referenceReport(counts, true).toStdString())
            << "round " << round;
    }
}

// A tally large enough for the report to be sorted and formatted in
// parallel, of words that fall into buckets everywhere the UTF-16 order
// quirk matters: after ASCII and at their start, lead bytes ED (U+D000 on,
// lone surrogates too), EE, EF and F0, and long shared stems.  Counts of 1
// to 4, so that the frequency order is mostly ties.
CountMap largeTally(std::size_t distinct, std::mt19937& random) {
    const QString stems[] = {QString(),
                             QStringLiteral("a"),
                             QStringLiteral("Z"),
                             QStringLiteral("th"),
                             QStringLiteral("abcdefghijklmnopq"),
                             QString::fromUtf8("\u00E9"),
                             QString::fromUtf8("\u65E5")};
    CountMap countMap;
    while (countMap.size() < distinct) {
        QString word = stems[random() % std::size(stems)] + randomWord(random);
        for (int i = static_cast<int>(random() % 3); i >= 0; --i) {
            word.append(QChar(static_cast<char16_t>(u'a' + random() % 26)));
        }
        const std::string bytes = bytesOf(word);
        for (int i = static_cast<int>(random() % 4); i >= 0; --i) {
            countMap.add(bytes);
        }
    }
    return countMap;
}

std::vector<std::pair<std::string_view, std::int64_t>> linesOf(
    const std::vector<CountedWord>& entries) {
    std::vector<std::pair<std::string_view, std::int64_t>> lines;
    for (const CountedWord& entry : entries) {
        lines.emplace_back(entry.word, entry.count);
    }
    return lines;
}

// The worker counts to compare with one: LEXITALLY_TEST_REPORT_WORKERS (a
// comma-separated list) where it is set, which the ThreadSanitizer build
// cuts to one count, since each is a minute there; else 2, 3, 4 and 8.
std::vector<unsigned> reportWorkerCounts() {
    const QByteArray setting = qgetenv("LEXITALLY_TEST_REPORT_WORKERS");
    if (setting.isEmpty()) {
        return {2, 3, 4, 8};
    }
    std::vector<unsigned> counts;
    for (const QByteArray& count : setting.split(',')) {
        counts.push_back(count.toUInt());
    }
    return counts;
}

// Each report on several threads is the report on one, word for word, at
// the size where it starts to run in parallel and beyond.
TEST(ParallelReport, SameOrderOnAnyNumberOfWorkers) {
    const std::vector<unsigned> workerCounts = reportWorkerCounts();
    for (const unsigned workers : workerCounts) {
        ASSERT_GE(workers, 2U) << "LEXITALLY_TEST_REPORT_WORKERS lists counts of 2 or more";
    }
    std::mt19937 random(14);
    for (const std::size_t distinct :
         {parallelReportFrom - 1, parallelReportFrom, 2 * parallelReportFrom}) {
        const CountMap countMap = largeTally(distinct, random);
        const auto alphabetical = linesOf(alphabeticalWords(countMap, 1));
        const auto byCount = linesOf(frequencyWords(countMap, 1));
        for (const unsigned workers : workerCounts) {
            SCOPED_TRACE(testing::Message() << distinct << " words, " << workers << " workers");
            ASSERT_EQ(linesOf(alphabeticalWords(countMap, workers)), alphabetical);
            ASSERT_EQ(linesOf(frequencyWords(countMap, workers)), byCount);
            for (const bool inWordOrder : {false, true}) {
                ASSERT_EQ(reportOf(countMap, inWordOrder, workers),
                          reportOf(countMap, inWordOrder, 1));
            }
        }
    }
}

TEST(ParallelReport, MatchesTheLiteralReport) {
    std::mt19937 random(15);
    const CountMap countMap = largeTally(parallelReportFrom + 1000, random);
    const QMap<QString, qint64> counts = asOrderedMap(countMap);
    for (const bool alphabetical : {false, true}) {
        ASSERT_EQ(reportOf(countMap, alphabetical, 4),
                  referenceReport(counts, alphabetical).toStdString())
            << (alphabetical ? "alphabetical" : "by frequency");
    }
}

// Blocks of whole lines, in order; one line each for a terminal.
TEST(ParallelReport, SendsWholeLinesInBlocks) {
    std::mt19937 random(16);
    const CountMap countMap = largeTally(parallelReportFrom + 1, random);
    const std::vector<CountedWord> entries = frequencyWords(countMap, 4);
    const std::string whole = reportOf(countMap, false, 1);
    for (const bool lineByLine : {false, true}) {
        for (const unsigned workers : {1U, 4U}) {
            std::string joined;
            std::size_t blocks = 0;
            bool wholeLines = true;
            sendReportLines(entries, false, workers, true, lineByLine, [&](std::string_view block) {
                ++blocks;
                wholeLines = wholeLines && !block.empty() && block.back() == '\n';
                if (lineByLine) {
                    wholeLines = wholeLines && block.find('\n') == block.size() - 1;
                }
                joined += block;
            });
            EXPECT_TRUE(wholeLines) << workers << " workers, line by line " << lineByLine;
            EXPECT_EQ(joined, whole) << workers << " workers, line by line " << lineByLine;
            if (lineByLine) {
                EXPECT_EQ(blocks, entries.size());
            } else {
                EXPECT_GT(blocks, whole.size() / (1 << 17));
                EXPECT_LT(blocks, entries.size() / 100);
            }
        }
    }
}

// A report whose words are known to hold no lone surrogate leaves the same
// without the search for them.
TEST(ParallelReport, UnsearchedWordsOfValidUtf8PrintTheSame) {
    std::mt19937 random(17);
    CountMap countMap;
    while (countMap.size() < parallelReportFrom + 10) {
        QString word = randomWord(random) + QChar(static_cast<char16_t>(u'a' + random() % 26));
        if (QStringView(word).isValidUtf16()) {
            countMap.add(bytesOf(word));
        }
    }
    const std::vector<CountedWord> entries = alphabeticalWords(countMap, 3);
    for (const unsigned workers : {1U, 3U}) {
        std::string searched;
        std::string unsearched;
        sendReportLines(entries, true, workers, true, false,
                        [&](std::string_view block) { searched += block; });
        sendReportLines(entries, true, workers, false, false,
                        [&](std::string_view block) { unsearched += block; });
        EXPECT_EQ(unsearched, searched) << workers << " workers";
    }
}

// When the output side fails (here by throwing), the formatting threads
// stop and the exception reaches the caller.
TEST(ParallelReport, ExceptionWhileSendingReachesTheCaller) {
    std::mt19937 random(18);
    const CountMap countMap = largeTally(parallelReportFrom * 2, random);
    const std::vector<CountedWord> entries = alphabeticalWords(countMap, 4);
    for (const unsigned workers : {2U, 4U, 8U}) {
        for (const int failAt : {1, 3, 20}) {
            int sent = 0;
            EXPECT_THROW(sendReportLines(entries, true, workers, true, false,
                                         [&](std::string_view) {
                                             if (++sent == failAt) {
                                                 throw std::bad_alloc();
                                             }
                                         }),
                         std::bad_alloc)
                << workers << " workers, failing at block " << failAt;
            EXPECT_EQ(sent, failAt);
        }
    }
}

// The sanitizers end the program at an allocation they cannot make rather
// than throw std::bad_alloc.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// The report's memory is taken before its first block is sent, so that
// running out never leaves part of a report behind.  A line that no memory
// holds, that of a word that claims a petabyte (and is never read), comes
// last, after blocks of ordinary lines: the report throws before it sends
// any of them, on one formatting thread or many, and line by line.
TEST(ParallelReport, MemoryThatDoesNotFitThrowsBeforeAnythingIsSent) {
    if (sanitized) {
        GTEST_SKIP() << "a sanitizer ends the program at an allocation it cannot make";
    }
    std::mt19937 random(19);
    const CountMap countMap = largeTally(parallelReportFrom + 1000, random);
    std::vector<CountedWord> entries = frequencyWords(countMap, 4);
    static const char unread = 'x';
    entries.push_back({1, std::string_view(&unread, std::size_t(1) << 50)});
    for (const bool lineByLine : {false, true}) {
        for (const unsigned workers : {1U, 4U, 64U}) {
            std::size_t sent = 0;
            EXPECT_THROW(sendReportLines(entries, false, workers, false, lineByLine,
                                         [&sent](std::string_view) { ++sent; }),
                         std::bad_alloc)
                << workers << " workers, line by line " << lineByLine;
            EXPECT_EQ(sent, 0U) << workers << " workers, line by line " << lineByLine;
        }
    }
}

}  // namespace
