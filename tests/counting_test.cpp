// Counting devices and texts: every path against the rules, cut every way.
#include "count/counting.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <vector>

#include "count/fileranges.h"
#include "count/pipeblocks.h"
#include "count/textstream.h"
#include "devices.h"
#include "test_support.h"

namespace {

using Tally = QMap<QString, qint64>;

QString u8(const char* text) { return QString::fromUtf8(text); }

struct WordRuleCase {
    const char* name;
    QString text;
    Tally expected;
};

// The word rules, case by case, on text as it arrives from the stream (no
// carriage returns: text mode has removed them).
const std::vector<WordRuleCase>& wordRuleCases() {
    static const std::vector<WordRuleCase> cases = {
        {"empty text", QString(), {}},
        {"only separators", u8("  \n \n  "), {}},
        {"repeated word", u8("a a b"), {{u8("a"), 2}, {u8("b"), 1}}},
        {"run of spaces", u8("one   two"), {{u8("one"), 1}, {u8("two"), 1}}},
        {"comma drops the whole token", u8("one, two"), {{u8("two"), 1}}},
        {"commas without spaces", u8("a,b,c"), {}},
        {"only the last of a comma list", u8("a, b, c"), {{u8("c"), 1}}},
        {"words around comma tokens", u8("a b, c, d"), {{u8("a"), 1}, {u8("d"), 1}}},
        {"lone comma", u8("x , y"), {{u8("x"), 1}, {u8("y"), 1}}},
        {"other punctuation stays",
         u8("end. semi;colon a.b"),
         {{u8("end."), 1}, {u8("semi;colon"), 1}, {u8("a.b"), 1}}},
        {"case makes words distinct",
         u8("Word word WORD"),
         {{u8("Word"), 1}, {u8("word"), 1}, {u8("WORD"), 1}}},
        {"inner tab drops", u8("a\tb c"), {{u8("c"), 1}}},
        {"inner vertical tab and form feed drop", u8("a\vb a\fb ok"), {{u8("ok"), 1}}},
        {"tabs at the ends are trimmed",
         u8("\ta b\t \v\fc\f"),
         {{u8("a"), 1}, {u8("b"), 1}, {u8("c"), 1}}},
        {"line feed separates",
         u8("one\ntwo\n\nthree"),
         {{u8("one"), 1}, {u8("two"), 1}, {u8("three"), 1}}},
        {"no-break space inside keeps the token whole", u8("a\u00A0b"), {{u8("a\u00A0b"), 1}}},
        {"no-break space at the ends is trimmed",
         u8("\u00A0a\u00A0 b"),
         {{u8("a"), 1}, {u8("b"), 1}}},
        {"other Unicode spaces trim but never split",
         u8("\u3000x\u2028y\u2003 \u0085z\u0085"),
         {{u8("x\u2028y"), 1}, {u8("z"), 1}}},
        {"information separators are not white space",
         u8("\x1C"
            "a a\x1F"
            "b"),
         {{u8("\x1C"
              "a"),
           1},
          {u8("a\x1F"
              "b"),
           1}}},
        {"accents, scripts and astral letters",
         u8("caf\u00E9 cafe \u65E5\u672C \U0001D11E \u00E9"),
         {{u8("caf\u00E9"), 1},
          {u8("cafe"), 1},
          {u8("\u65E5\u672C"), 1},
          {u8("\U0001D11E"), 1},
          {u8("\u00E9"), 1}}},
        {"NUL is an ordinary character",
         QStringLiteral("a") + QChar(0) + QStringLiteral("b a"),
         {{QStringLiteral("a") + QChar(0) + QStringLiteral("b"), 1}, {u8("a"), 1}}},
        {"unpaired surrogate is an ordinary character",
         QString(QChar(0xD800)) + QStringLiteral(" x") + QChar(0xDC00),
         {{QString(QChar(0xD800)), 1}, {QStringLiteral("x") + QChar(0xDC00), 1}}},
        {"unpaired surrogate with a comma still drops",
         QString(QChar(0xD800)) + QStringLiteral(",a b\t") + QChar(0xDFFF) + QStringLiteral("b"),
         {}},
    };
    return cases;
}

qint64 total(const Tally& tally) {
    qint64 sum = 0;
    for (const qint64 count : tally) {
        sum += count;
    }
    return sum;
}

TEST(WordRules, WholeText) {
    for (const WordRuleCase& testCase : wordRuleCases()) {
        SCOPED_TRACE(testCase.name);
        WordCounts counts;
        countWordsIn(testCase.text, counts);
        EXPECT_EQ(asOrderedMap(counts.countMap), testCase.expected);
        EXPECT_EQ(counts.words, total(testCase.expected));
    }
}

// The same cases fed through the stream one character, two, three... at a
// time, so every block boundary falls inside a word somewhere.
TEST(WordRules, ThroughTheStreamInTinyBlocks) {
    for (const WordRuleCase& testCase : wordRuleCases()) {
        SCOPED_TRACE(testCase.name);
        QByteArray bytes;
        {
            QTextStream out(&bytes);
            out.setCodec("UTF-16LE");
            out.setGenerateByteOrderMark(true);
            out << testCase.text;
        }
        for (const int blockChars : {1, 2, 3, 7}) {
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::ReadOnly | QIODevice::Text);
            CountingOptions options;
            options.blockChars = blockChars;
            const WordCounts counts = countDevice(buffer, options);
            EXPECT_EQ(asOrderedMap(counts.countMap), testCase.expected) << blockChars;
            EXPECT_EQ(counts.words, total(testCase.expected)) << blockChars;
        }
    }
}

TEST(Loading, CarriageReturnsVanishInTextMode) {
    struct Case {
        const char* name;
        QByteArray bytes;
        Tally expected;
    };
    const Case cases[] = {
        {"CRLF ends like LF ends",
         QByteArrayLiteral("one two\r\nthree\r\n"),
         {{u8("one"), 1}, {u8("two"), 1}, {u8("three"), 1}}},
        {"a lone CR joins the lines",
         QByteArrayLiteral("one\rtwo x\r"),
         {{u8("onetwo"), 1}, {u8("x"), 1}}},
        {"a CR between a word and a tab", QByteArrayLiteral("a\r\tb c"), {{u8("c"), 1}}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        QByteArray bytes = testCase.bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly | QIODevice::Text);
        EXPECT_EQ(asOrderedMap(countDevice(buffer).countMap), testCase.expected);
    }
}

// A device that holds less than its size says is read to its end in order
// (sysfs), on any number of workers; one whose size went down meanwhile has
// shrunk while it was read and gives no count.
TEST(Loading, SizeThatOverstatesTheBytesIsReadToTheEnd) {
    const QByteArray text = "b a b\nc, d\n";
    for (const unsigned workers : {1U, 4U}) {
        for (const qint64 stated : {qint64(text.size()) + 1, qint64(4096)}) {
            SCOPED_TRACE(testing::Message() << workers << " workers, size " << stated);
            CountingOptions options;
            options.workers = workers;
            options.rangeBytes = 3;
            options.bytesPerWorker = 1;
            OverstatedDevice overstated(text, stated, false);
            overstated.open(QIODevice::ReadOnly);
            const WordCounts counts = countDevice(overstated, options);
            EXPECT_FALSE(counts.readFailed());
            EXPECT_EQ(counts.words, 4);
            EXPECT_EQ(asOrderedMap(counts.countMap),
                      (Tally{{u8("a"), 1}, {u8("b"), 2}, {u8("d"), 1}}));

            OverstatedDevice shrinking(text, stated, true);
            shrinking.open(QIODevice::ReadOnly);
            EXPECT_TRUE(countDevice(shrinking, options).readFailed());
        }
    }
}

// With a limit of 10 bytes, in stream blocks of 4 characters and ranges of
// a byte or two, so that every run below crosses blocks and ranges.  The
// verdict is the same however the text is cut: a run is refused when what
// it holds toward its word passes the limit before anything drops it.
TEST(Loading, RunLongerThanTheWordLimitStopsTheCount) {
    struct Case {
        const char* name;
        QString text;
        bool overlong;
        qint64 words;
    };
    const Case cases[] = {
        {"at the limit", u8("abcdefghij xyz abcdefghij"), false, 3},
        {"one byte past it", u8("xyz abcdefghijk xyz"), true, 0},
        {"as the last word", u8("xyz abcdefghijk"), true, 0},
        {"the limit is in UTF-8 bytes", u8("\u00E9\u00E9\u00E9\u00E9\u00E9 x"), false, 2},
        {"two bytes a letter", u8("\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9 x"), true, 0},
        {"inner white space counts", u8("abcd\u00A0\u00A0\u00A0efg x"), true, 0},
        {"leading white space does not", u8("\u3000\u3000\u3000\u3000\u3000abcdefghij x"), false,
         2},
        {"a run that a comma has already dropped", u8("abc,defghijklmnopqrstuvwxyz x"), false, 1},
        {"the comma comes too late", u8("abcdefghijklmnopq,rstuvwxyz x"), true, 0},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        QByteArray bytes = testCase.text.toUtf8();
        const auto check = [&](const WordCounts& counts) {
            EXPECT_EQ(counts.overlongWord, testCase.overlong);
            if (!testCase.overlong) {
                EXPECT_EQ(counts.words, testCase.words);
            }
        };
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly | QIODevice::Text);
        check(countTextStream(buffer, 4, 10));
        for (const unsigned workers : {1U, 3U}) {
            SCOPED_TRACE(workers);
            CountingOptions options;
            options.workers = workers;
            options.bytesPerWorker = 1;
            options.blockChars = 4;
            options.wordLimit = 10;
            buffer.seek(0);
            check(countDevice(buffer, options));
            TrickleDevice trickle(bytes, workers);
            trickle.open(QIODevice::ReadOnly | QIODevice::Text);
            check(countDevice(trickle, options));
        }
    }
}

TEST(Loading, FileThatCannotBeOpenedGivesNoCount) {
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    // Each says why, in the system's words.
    EXPECT_EQ(countFile(directory.path()).readFailure, "Is a directory");
    EXPECT_EQ(countFile(directory.filePath(QStringLiteral("absent"))).readFailure,
              "No such file or directory");
}

TEST(Loading, UnreadableMidFileGivesNoCount) {
    // /proc/self/mem opens fine, but reading at offset 0 fails with EIO:
    // the same shape as a disk error after a successful open.
    QFile memory(QStringLiteral("/proc/self/mem"));
    if (!memory.exists()) {
        GTEST_SKIP() << "/proc/self/mem is not available here";
    }
    EXPECT_EQ(countFile(memory.fileName()).readFailure, "Input/output error");
}

}  // namespace

namespace {

// A file that fails to read part-way, or turns out shorter than it was when
// the count began (cut short while it is read), gives no count, whichever
// worker meets it.
TEST(Loading, ReadThatFailsOrEndsEarlyInAnyRangeFailsTheCount) {
    QByteArray text;
    for (int i = 0; i < 5000; ++i) {
        text += "word" + QByteArray::number(i % 97) + (i % 10 == 0 ? "\n" : " ");
    }
    const auto size = static_cast<std::int64_t>(text.size());
    for (const unsigned workers : {1U, 4U}) {
        for (const std::int64_t badAt : {std::int64_t(0), size / 2, size - 1}) {
            for (const bool shortRead : {false, true}) {
                SCOPED_TRACE(testing::Message() << workers << " workers, at " << badAt
                                                << (shortRead ? ", short" : ", error"));
                const ReadAt readAt = [&](std::int64_t offset, unsigned char* into,
                                          std::size_t wanted) -> std::int64_t {
                    const std::int64_t end = offset + static_cast<std::int64_t>(wanted);
                    if (offset <= badAt && badAt < end) {
                        if (!shortRead) {
                            return -1;
                        }
                        wanted = static_cast<std::size_t>(badAt - offset);
                    }
                    std::copy(text.constData() + offset, text.constData() + offset + wanted, into);
                    return static_cast<std::int64_t>(wanted);
                };
                CountingOptions options;
                options.workers = workers;
                options.rangeBytes = 1000;
                options.bytesPerWorker = 1;
                const WordCounts counts = countFileRanges(readAt, 0, size, true, options);
                EXPECT_TRUE(counts.readFailed());
            }
        }
        // And the same reads without a fault count every word.
        CountingOptions options;
        options.workers = workers;
        options.rangeBytes = 1000;
        options.bytesPerWorker = 1;
        const WordCounts counts = countFileRanges(
            [&](std::int64_t offset, unsigned char* into, std::size_t wanted) {
                std::copy(text.constData() + offset, text.constData() + offset + wanted, into);
                return static_cast<std::int64_t>(wanted);
            },
            0, size, true, options);
        EXPECT_FALSE(counts.readFailed());
        EXPECT_EQ(counts.words, 5000);
        EXPECT_EQ(counts.countMap.size(), 97U);
    }
}

}  // namespace

// The files of a container read in order are counted one after another on
// one run of blocks: each must count as it does alone, whatever the blocks,
// the workers, and how the one before it ended (without a line end, in a
// piece longer than a block, empty).
TEST(PipeBlockRun, DevicesOneAfterAnotherCountEachAsAlone) {
    const std::vector<QByteArray> texts = {
        "one two",
        "three two\n",
        "",
        QByteArray(40, 'x'),
        "\xEF\xBB\xBFmark after\n",
        QByteArray("y ") + QByteArray(25, 'z'),
        "bad \xFF byte\r\nend",
        "four five six seven eight nine ten eleven twelve\n",
    };
    for (const unsigned workers : {1U, 2U, 4U}) {
        for (const std::size_t rangeBytes : {1, 3, 8, 4096}) {
            for (const bool removeCarriageReturns : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << "workers " << workers << ", blocks of " << rangeBytes
                             << ", text mode " << removeCarriageReturns);
                CountingOptions options;
                options.workers = workers;
                options.rangeBytes = rangeBytes;
                options.bytesPerWorker = 1;
                std::int64_t expectedWords = 0;
                QMap<QString, qint64> expected;
                for (const QByteArray& text : texts) {
                    TrickleDevice alone(text, 7);
                    alone.open(QIODevice::ReadOnly);
                    const WordCounts counts =
                        countPipeBlocks(alone, removeCarriageReturns, options);
                    ASSERT_FALSE(counts.readFailed() || counts.overlongWord);
                    expectedWords += counts.words;
                    const QMap<QString, qint64> words = asOrderedMap(counts.countMap);
                    for (auto word = words.begin(); word != words.end(); ++word) {
                        expected[word.key()] += word.value();
                    }
                }
                PipeBlockRun run(options);
                // Each text twice, so that every one also follows every
                // kind of ending.
                for (int pass = 0; pass < 2; ++pass) {
                    for (const QByteArray& text : texts) {
                        TrickleDevice device(text, 11);
                        device.open(QIODevice::ReadOnly);
                        const WordCounts ended = run.add(device, removeCarriageReturns);
                        ASSERT_FALSE(ended.readFailed() || ended.overlongWord);
                        EXPECT_EQ(ended.words, 0) << "the words stay in the run";
                    }
                }
                const WordCounts total = run.finish();
                for (auto word = expected.begin(); word != expected.end(); ++word) {
                    word.value() *= 2;
                }
                EXPECT_EQ(total.words, 2 * expectedWords);
                EXPECT_EQ(asOrderedMap(total.countMap), expected);
            }
        }
    }
}
