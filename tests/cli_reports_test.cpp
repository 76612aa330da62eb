// End-to-end cases of the two word reports.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <random>

#include "cli_support.h"
#include "reference.h"

namespace {

const QString binary = lexitallyBinary();

const Fixture sample{"sample.txt", "b a b\nc c\r\nc\n"};

// Words numbered in their alphabetical order: a is 1, b is 2 and so on.
const Fixture sixteen{"16.txt", "p o n m l k j i h g f e d c b a\n"};
const Fixture seventeen{"17.txt", "q p o n m l k j i h g f e d c b a\n"};
const Fixture eighteen{"18.txt", "r q p o n m l k j i h g f e d c b a\nd d b f q\n"};

INSTANTIATE_TEST_SUITE_P(
    Reports, Cli,
    testing::Values(
        CliCase{"by frequency", {"sample.txt"}, "(3) c\n(2) b\n(1) a\n", "", 0, {sample}},
        CliCase{"alphabetical", {"-w", "sample.txt"}, "a (1)\nb (2)\nc (3)\n", "", 0, {sample}},
        CliCase{"alphabetical, long option",
                {"sample.txt", "--word"},
                "a (1)\nb (2)\nc (3)\n",
                "",
                0,
                {sample}},
        CliCase{"count wins over word, either way round",
                {"--word", "--count", "sample.txt"},
                "6 (3)\n",
                "",
                0,
                {sample}},
        CliCase{"two single words keep alphabetical order",
                {"two.txt"},
                "(1) apple\n(1) pear\n",
                "",
                0,
                {{"two.txt", "pear apple"}}},
        CliCase{"upper-case before lower-case",
                {"-w", "case.txt"},
                "A (1)\nB (2)\nZ (1)\na (1)\nb (1)\n",
                "",
                0,
                {{"case.txt", "b B a Z A B"}}},
        CliCase{"accented words after ASCII, unaltered",
                {"-w", "accents.txt"},
                "eta (1)\nzoo (1)\n\xC3\x89t\xC3\xA9 (1)\n\xC3\xA9t\xC3\xA9 (2)\n",
                "",
                0,
                {{"accents.txt", "\xC3\xA9t\xC3\xA9 zoo \xC3\x89t\xC3\xA9 eta \xC3\xA9t\xC3\xA9"}}},
        CliCase{"other scripts by frequency, unaltered",
                {"scripts.txt"},
                "(2) \xD0\x96\xD1\x83\xD0\xBA\n(1) \xE6\x97\xA5\xE6\x9C\xAC\n",
                "",
                0,
                {{"scripts.txt",
                  "\xE6\x97\xA5\xE6\x9C\xAC \xD0\x96\xD1\x83\xD0\xBA "
                  "\xD0\x96\xD1\x83\xD0\xBA"}}},
        // UTF-16 puts U+1F600 (D83D DE00) before U+E000 and U+FFFD; UTF-8
        // bytes alone would not.
        CliCase{"supplementary before U+E000",
                {"-w", "planes.txt"},
                "\xF0\x9F\x98\x80 (1)\n\xEE\x80\x80 (1)\n\xEF\xBF\xBD (1)\n",
                "",
                0,
                {{"planes.txt", "\xEF\xBF\xBD \xEE\x80\x80 \xF0\x9F\x98\x80"}}},
        // A UTF-16 file may hold a lone surrogate; it sorts by its unit and
        // prints as '?', as QString::toUtf8() makes it.
        CliCase{"lone surrogate",
                {"lone.txt"},
                "(1) a\n(1) ?\n(1) \xF0\x9F\x98\x80\n(1) \xEE\x80\x80\n",
                "",
                0,
                {{"lone.txt", QByteArray("\xFF\xFE"
                                         "a\0 \0\x00\xD8 \0\x3D\xD8\x00\xDE \0\x00\xE0",
                                         18)}}},
        // A byte-order mark at the start of the file is its signature; one
        // that starts a word later is part of the word, which is distinct
        // from the word without it, prints with it and sorts by it (U+FEFF
        // after ASCII).
        CliCase{"word starting with a byte-order mark",
                {"-w", "bom.txt"},
                "x (1)\ny (2)\n\xEF\xBB\xBFy (1)\n",
                "",
                0,
                {{"bom.txt", "\xEF\xBB\xBFx \xEF\xBB\xBFy y y"}}},
        CliCase{"word with a byte-order mark apart from the word without",
                {"marked.txt"},
                "(1) a\n(1) x\n(1) \xEF\xBB\xBFx\n",
                "",
                0,
                {{"marked.txt", "a \xEF\xBB\xBFx x\n"}}},
        CliCase{"sixteen single words stay alphabetical",
                {"16.txt"},
                "(1) a\n(1) b\n(1) c\n(1) d\n(1) e\n(1) f\n(1) g\n(1) h\n"
                "(1) i\n(1) j\n(1) k\n(1) l\n(1) m\n(1) n\n(1) o\n(1) p\n",
                "",
                0,
                {sixteen}},
        // 9, 17, 16, 15, 14, 13, 12, 11, 10, 1, 8, 7, 6, 5, 4, 3, 2
        CliCase{"seventeen single words in the sort's tie order",
                {"17.txt"},
                "(1) i\n(1) q\n(1) p\n(1) o\n(1) n\n(1) m\n(1) l\n(1) k\n(1) j\n"
                "(1) a\n(1) h\n(1) g\n(1) f\n(1) e\n(1) d\n(1) c\n(1) b\n",
                "",
                0,
                {seventeen}},
        CliCase{"seventeen words alphabetical",
                {"-w", "17.txt"},
                "a (1)\nb (1)\nc (1)\nd (1)\ne (1)\nf (1)\ng (1)\nh (1)\ni (1)\n"
                "j (1)\nk (1)\nl (1)\nm (1)\nn (1)\no (1)\np (1)\nq (1)\n",
                "",
                0,
                {seventeen}},
        // 4, 2, 17, 6, 18, 1, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 5, 3
        CliCase{"eighteen words with ties in the sort's order",
                {"18.txt"},
                "(3) d\n(2) b\n(2) q\n(2) f\n(1) r\n(1) a\n(1) p\n(1) o\n(1) n\n"
                "(1) m\n(1) l\n(1) k\n(1) j\n(1) i\n(1) h\n(1) g\n(1) e\n(1) c\n",
                "",
                0,
                {eighteen}}));

// A large text through the program against the literal report: words of
// every kind, many ties, and a report far larger than one output block.
TEST(CliReports, LargeReportMatchesTheLiteralOne) {
    std::mt19937 random(31);
    const char* const stems[] = {
        "w", "W", "\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80", "\xEE\x80\x80", "\xEF\xBF\xBD"};
    QByteArray text;
    for (int i = 0; i < 120000; ++i) {
        // Mostly rare words, a few very common ones.
        const unsigned id = random() % 4 == 0 ? random() % 20 : random() % 40000;
        text += stems[id % std::size(stems)];
        text += QByteArray::number(id);
        text += random() % 10 == 0 ? "\n" : " ";
    }
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QString path = writeFixture(directory.path(), {"large.txt", text});
    ASSERT_FALSE(path.isEmpty());

    const ReferenceCounts counts = referenceCount(loadText(text));
    for (const bool alphabetical : {false, true}) {
        QStringList arguments = {path};
        if (alphabetical) {
            arguments.prepend(QStringLiteral("-w"));
        }
        const Outcome result = run(binary, arguments, directory.path());
        const QByteArray expected = referenceReport(counts.countMap, alphabetical);
        ASSERT_GT(expected.size(), 1 << 18);
        EXPECT_TRUE(result.out == expected) << (alphabetical ? "alphabetical" : "by frequency");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
    }
}

QByteArray manyWords() {
    QByteArray text;
    for (int i = 0; i < 200000; ++i) {
        text += "word" + QByteArray::number(i) + ' ';
    }
    return text;
}

// Ends like any other Unix tool when the reader goes away: killed by
// SIGPIPE, with nothing on standard error.
TEST(CliReports, ClosedPipeEndsQuietly) {
    const QString bash = QStandardPaths::findExecutable(QStringLiteral("bash"));
    if (bash.isEmpty()) {
        GTEST_SKIP() << "bash is missing";
    }
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    ASSERT_FALSE(writeFixture(directory.path(), {"many.txt", manyWords()}).isEmpty());
    const Outcome result =
        run(bash,
            {QStringLiteral("-c"),
             QStringLiteral("\"$0\" -w many.txt 2>err.txt | head -n 1; echo \"${PIPESTATUS[0]}\""),
             binary},
            directory.path());
    EXPECT_EQ(result.out, "word0 (1)\n141\n");  // 128 + SIGPIPE
    QFile errors(directory.filePath(QStringLiteral("err.txt")));
    ASSERT_TRUE(errors.open(QIODevice::ReadOnly));
    EXPECT_EQ(errors.readAll(), "");
}

// On a terminal the report goes out line by line; the bytes are the same
// (the terminal turns each line feed into CR LF).
TEST(CliReports, SameReportOnATerminal) {
    const QString script = QStandardPaths::findExecutable(QStringLiteral("script"));
    if (script.isEmpty()) {
        GTEST_SKIP() << "script (util-linux) is missing";
    }
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    ASSERT_FALSE(writeFixture(directory.path(), sample).isEmpty());
    const QString command = QStringLiteral("'%1' sample.txt; '%1' -w sample.txt").arg(binary);
    const Outcome result = run(
        script, {QStringLiteral("-qec"), command, QStringLiteral("/dev/null")}, directory.path());
    EXPECT_EQ(result.out, "(3) c\r\n(2) b\r\n(1) a\r\na (1)\r\nb (2)\r\nc (3)\r\n");
    EXPECT_EQ(result.status, 0);
}

}  // namespace
