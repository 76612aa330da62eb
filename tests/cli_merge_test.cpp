// End-to-end runs of lexitally-merge: the bad inputs it refuses, each named
// by file and line, and its reports against lexitally's over a tar of the
// texts the merged reports were made from, on fixed and on random texts.

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <random>
#include <string>
#include <vector>

#include "archives.h"
#include "cli_support.h"

namespace {

// Starts the merge program and lexitally as child processes and compares their output bytes, error
// text and exit status. What is expected comes from two sources: tables of literal cases, run
// through one parameterized test, and programs whose output serves as the model, either lexitally
// over a tar of the same texts or the merge itself held to one thread. The remaining tests spoil
// the surroundings instead of the input: a full output device, a missing temporary folder, a
// report without read permission. The tests work in temporary folders of their own and share only
// constants, so they can run in any order.
const QString merge = QStringLiteral(LEXITALLY_MERGE_BINARY);
const QString lexitally = lexitallyBinary();

// A suite of its own with nothing added to the base, so that the two tables instantiated below run
// the merge binary on their cases.
class MergeCli : public testing::TestWithParam<CliCase> {};

TEST_P(MergeCli, PrintsExactly) {
    const CliCase& testCase = GetParam();
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    for (const Fixture& fixture : testCase.fixtures) {
        ASSERT_FALSE(writeFixture(directory.path(), fixture).isEmpty());
    }
    // The fixtures' folder is the working directory, so cases can name files as plain "r.w" and
    // the expected messages hold no temporary path.
    const Outcome result = run(merge, testCase.arguments, directory.path());
    EXPECT_EQ(result.out.toStdString(), testCase.out.toStdString());
    EXPECT_EQ(result.err.toStdString(), testCase.err.toStdString());
    EXPECT_EQ(result.status, testCase.status);
}

// The end of a message, line feed included; a case puts the line number in front of it.
const QByteArray notOfTheForm = "not a line of an alphabetical report, \"word (count)\"\n";

// `message` starts with the line number: "2: a count of 0\n" becomes "lexitally-merge: r.w:2: a
// count of 0\n". Standard output is expected empty even if good lines come before the faulty one,
// so a refused report must leave no partial result.
CliCase refused(const char* name, const QByteArray& report, const QByteArray& message) {
    return CliCase{name, {"r.w"}, "", "lexitally-merge: r.w:" + message, 1, {{"r.w", report}}};
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, MergeCli,
    testing::Values(
        refused("no count", "a (1)\nb 1\n", "2: " + notOfTheForm),
        refused("no space before the count", "a(1)\n", "1: " + notOfTheForm),
        refused("no word", " (1)\n", "1: " + notOfTheForm),
        refused("a leading zero", "a (01)\n", "1: " + notOfTheForm),
        refused("a sign", "a (+1)\n", "1: " + notOfTheForm),
        refused("a carriage return", "a (1)\r\n", "1: " + notOfTheForm),
        refused("a word not UTF-8", "\xFF (1)\n", "1: " + notOfTheForm),
        refused("an encoded surrogate", "\xED\xA0\x80 (1)\n", "1: " + notOfTheForm),
        refused("an empty line", "a (1)\n\nb (1)\n", "2: " + notOfTheForm),
        refused("a count of 0", "a (1)\nb (0)\n", "2: a count of 0\n"),
        refused("a count past 2^63-1", "a (9223372036854775808)\n",
                "1: a count past 9223372036854775807\n"),
        refused("a count of twenty digits", "a (10000000000000000000)\n",
                "1: a count past 9223372036854775807\n"),
        refused("a word twice", "a (1)\nb (1)\nb (2)\n", "3: a word the report holds already\n"),
        refused("out of order", "b (1)\na (1)\n", "2: out of order: a word before one above it\n"),
        // UTF-16 puts U+1F600 (D83D DE00) before U+E000; bytes alone would not.
        refused("out of UTF-16 order", "\xEE\x80\x80 (1)\n\xF0\x9F\x98\x80 (1)\n",
                "2: out of order: a word before one above it\n"),
        CliCase{"a sum past 2^63-1",
                {"-w", "a.w", "b.w", "c.w"},
                "",
                "lexitally-merge: c.w:2: the word's counts add up past 9223372036854775807\n",
                1,
                {{"a.w", "a (1)\nb (9223372036854775000)\n"},
                 {"b.w", "b (7)\n"},
                 {"c.w", "a (1)\nb (1000)\n"}}},
        CliCase{"more words in all than 2^63-1",
                {"-c", "a.w", "b.w"},
                "",
                "lexitally-merge: the reports hold more than 9223372036854775807 words in all\n",
                1,
                {{"a.w", "a (9223372036854775807)\n"}, {"b.w", "b (1)\n"}}},
        CliCase{"the first faulty report named, however late its fault",
                {"a.w", "b.w"},
                "",
                "lexitally-merge: a.w:3: a count of 0\n",
                1,
                {{"a.w", "a (1)\ny (1)\nz (0)\n"}, {"b.w", "0 (0)\n"}}},
        CliCase{"a file that does not exist",
                {"a.w", "absent.w"},
                "",
                "lexitally-merge: cannot read absent.w: No such file or directory\n",
                1,
                {{"a.w", "a (1)\n"}}},
        CliCase{"a folder", {"."}, "", "lexitally-merge: cannot read .: Is a directory\n", 1},
        CliCase{"a damaged archive",
                {"-w", "r.w.gz"},
                "",
                "lexitally-merge: cannot read r.w.gz\n",
                1,
                {{"r.w.gz", withBadChecksum(Compression::gzip,
                                            archiveOf(Compression::gzip, "a (1)\nb (2)\n"))}}},
        CliCase{"no report",
                {"-w"},
                "",
                "lexitally-merge: no report to merge (see lexitally-merge -h)\n",
                1}));

// The cases with '?' are the exception to two refusals above: a.w holds "?" twice and has it after
// "b", and both must pass. Its counts 1 and 2 and the 1 from b.w make 4, and "a?" gets 1 + 2 = 3;
// with one "a" and one "b" that is 9 words, 4 of them distinct, hence "9 (4)". A last line without
// a line feed is read like any other, and the output ends it with one.
INSTANTIATE_TEST_SUITE_P(
    Accepted, MergeCli,
    testing::Values(
        CliCase{"the largest count",
                {"-w", "r.w"},
                "a (9223372036854775807)\n",
                "",
                0,
                {{"r.w", "a (9223372036854775807)\n"}}},
        // Only the last " (" of a line starts its count.
        CliCase{"brackets and digits in words",
                {"-w", "a.w", "b.w"},
                "( (3)\n(1) (2)\n(1)) (1)\n)) (1)\n",
                "",
                0,
                {{"a.w", "( (1)\n(1) (2)\n)) (1)\n"}, {"b.w", "( (2)\n(1)) (1)\n"}}},
        // A word lexitally printed with '?' for an unpaired surrogate sorts
        // where the surrogate did, and two of them can print alike: such
        // lines are merged as printed.
        CliCase{"words with '?' where a surrogate put them",
                {"-w", "a.w", "b.w"},
                "? (4)\na (1)\na? (3)\nb (1)\n",
                "",
                0,
                {{"a.w", "a (1)\na? (1)\nb (1)\n? (1)\n? (2)\n"}, {"b.w", "? (1)\na? (2)\n"}}},
        CliCase{"the same, counted",
                {"-c", "a.w", "b.w"},
                "9 (4)\n",
                "",
                0,
                {{"a.w", "a (1)\na? (1)\nb (1)\n? (1)\n? (2)\n"}, {"b.w", "? (1)\na? (2)\n"}}},
        CliCase{"the same, by frequency",
                {"a.w", "b.w"},
                "(4) ?\n(3) a?\n(1) a\n(1) b\n",
                "",
                0,
                {{"a.w", "a (1)\na? (1)\nb (1)\n? (1)\n? (2)\n"}, {"b.w", "? (1)\na? (2)\n"}}},
        // Longer than a report's buffer of 1 MiB.
        CliCase{"a word of 3 MiB",
                {"-w", "a.w", "b.w"},
                "a (1)\n" + QByteArray(3 << 20, 'x') + " (7)\nz (1)\n",
                "",
                0,
                {{"a.w", "a (1)\n" + QByteArray(3 << 20, 'x') + " (2)\n"},
                 {"b.w", QByteArray(3 << 20, 'x') + " (5)\nz (1)\n"}}},
        CliCase{"a last line without its line feed",
                {"-w", "r.w"},
                "a (1)\nb (2)\n",
                "",
                0,
                {{"r.w", "a (1)\nb (2)"}}},
        CliCase{"empty reports", {"-c", "a.w", "-"}, "0 (0)\n", "", 0, {{"a.w", ""}}}));

// The reports of lexitally over each file, merged, are its reports over a
// tar of the files.
bool writeAll(const QString& path, const QByteArray& bytes) {
    // The file closes when the function returns, which writes out what is still buffered before a
    // program is started on it.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Writes each text's alphabetical report, compressed as `compress` says,
// and compares the three merged reports with lexitally's over the tar.
void expectMergeOfReportsIsOneRun(const std::vector<Member>& files, Compression compress,
                                  const std::string& trace) {
    // An ASSERT that fails in here ends only this function, and the caller goes on to its next
    // call; the trace tells which call a failure belongs to.
    SCOPED_TRACE(trace);
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    QStringList reports;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const QString text = directory.filePath(QStringLiteral("text%1").arg(i));
        ASSERT_TRUE(writeAll(text, files[i].bytes));
        // The reports to merge must be made with -w, since the alphabetical form is the one the
        // merge reads.
        const Outcome report = run(lexitally, {QStringLiteral("-w"), text}, directory.path());
        ASSERT_EQ(report.status, 0) << report.err.toStdString();
        const QString name = QStringLiteral("report%1").arg(i);
        // The name stays "report0" whether or not the bytes are compressed, so the merge gets no
        // hint of the compression from an extension.
        ASSERT_TRUE(writeAll(directory.filePath(name), compress == Compression::none
                                                           ? report.out
                                                           : archiveOf(compress, report.out)));
        reports.append(name);
    }
    const QString tar = directory.filePath(QStringLiteral("all.tar"));
    // The tar holds the texts themselves, not their reports, and is never compressed: lexitally
    // counts everything in one run, which gives the result the merge has to reproduce.
    ASSERT_TRUE(writeAll(tar, containerOf(Packing::ustar, files)));
    // The empty string stands for the report by frequency, which has no option. It must not be
    // passed on, or the programs would receive an empty argument.
    for (const QString& option : {QStringLiteral("-w"), QStringLiteral("-c"), QString()}) {
        QStringList arguments = reports;
        QStringList single = {tar};
        if (!option.isEmpty()) {
            arguments.prepend(option);
            single.prepend(option);
        }
        const Outcome expected = run(lexitally, single, directory.path());
        ASSERT_EQ(expected.status, 0);
        const Outcome merged = run(merge, arguments, directory.path());
        EXPECT_EQ(merged.out.toStdString(), expected.out.toStdString()) << option.toStdString();
        EXPECT_EQ(merged.err.toStdString(), "");
        EXPECT_EQ(merged.status, 0);
    }
}

TEST(MergeOfReports, EqualsOneRunOverTheirTar) {
    // "the" stands in six of the files, three times in the first and once in each of the others,
    // so its merged count must be 8. The brackets file yields words that look like counts, such as
    // "(5)", whose report line is "(5) (2)". Some literals are split because a hex escape takes in
    // every hex digit after it: "\xA9" followed by "c" would read as one escape. The UTF-16 text
    // is given its length, since its zero bytes would otherwise end it.
    const std::vector<Member> files = {
        {"plain", "the cat sat on the mat\nthe dog\n"},
        {"scripts",
         "Zebra \xC3\xA9"
         "clair \xF0\x9F\x98\x80 \xEE\x80\x80 \xD0\x96 the\n"},
        {"empty", ""},
        {"brackets", "a(1) (5) x) ( (5) what? why? what?\n"},
        {"inner space",
         "a\xC2\xA0"
         "b c\xE3\x80\x80"
         "d the\n"},
        {"invalid bytes", "caf\xE9 the bar \xFF\n"},
        {"line ends", "one two\r\nthree\r\nthe\r\n"},
        {"UTF-16", QByteArray("\xFF\xFE", 2) + QByteArray("h\0i\0 \0t\0h\0e\0", 12)},
    };
    expectMergeOfReportsIsOneRun(files, Compression::none, "plain reports");
    expectMergeOfReportsIsOneRun(files, Compression::gzip, "gzip reports");
    expectMergeOfReportsIsOneRun(files, Compression::zstd, "zstd reports");
}

// Random texts cut into random files: words from a small alphabet, so that
// they meet across files, with ASCII, accented, supplementary and
// private-use characters, '?' and brackets.
TEST(MergeOfReports, EqualsOneRunOnRandomTexts) {
    // Words of one to three of these 11 pieces allow 11 + 121 + 1331 = 1463 different words, few
    // enough for files of up to 199 words to share many.
    const std::vector<QByteArray> pieces = {
        "a", "b", "B", "?", "(", ")", "1", "\xC3\xA9", "\xF0\x9F\x98\x80", "\xEE\x80\x80", "z",
    };
    // The space is listed twice to be drawn half the time. The last separator puts a comma
    // directly against the word before it.
    const std::vector<QByteArray> separators = {" ", "\n", " ", ", "};
    for (unsigned seed = 1; seed <= 12; ++seed) {
        // A fresh generator for each seed makes a round independent of the rounds before it, so
        // the seed in the trace is enough to repeat a failing one.
        std::mt19937 random(seed);
        // Draws from 0 to n - 1. `n` must be at least 1, as 0 - 1 would wrap round to the largest
        // std::size_t.
        const auto below = [&random](std::size_t n) {
            return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
        };
        std::vector<Member> files(1 + below(5));
        for (std::size_t f = 0; f < files.size(); ++f) {
            files[f].name = "file" + QByteArray::number(int(f));
            // Can be 0, so empty files, and with them empty reports, come up too.
            const std::size_t words = below(200);
            for (std::size_t w = 0; w < words; ++w) {
                const std::size_t length = 1 + below(3);
                for (std::size_t c = 0; c < length; ++c) {
                    files[f].bytes += pieces[below(pieces.size())];
                }
                files[f].bytes += separators[below(separators.size())];
            }
        }
        expectMergeOfReportsIsOneRun(files, Compression::none, "seed " + std::to_string(seed));
    }
}

// Reports large enough to be merged in several ranges, each range's words
// handed on apart and joined before the sort by count: with a handful of
// counts shared by hundreds of thousands of words, where the words of equal
// count end up depends on the order of the whole array, so every report
// must come out as the merge in one range prints it.
TEST(MergeOfReports, ReportsInManyRangesAsInOne) {
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    QList<QByteArray> reports;
    for (int r = 0; r < 5; ++r) {
        QByteArray report;
        for (int i = 0; i < 320000; ++i) {
            // Leaves out every fourth word, shifted by one from report to report: report 0 lacks
            // words 0, 4, 8 and report 1 lacks 3, 7, 11. The reports thus differ in their words,
            // 240000 in each, while every word is still in at least three of the five.
            if ((i + r) % 4 != 0) {
                // Padding to seven digits makes the order of numbers the order of words; without
                // it w10 would sort before w9 and the report would be refused. Counts run from 1
                // to 5: word 1 has 3, 4, 5 and 2 in reports 0, 1, 2 and 4, in all 14. Totals lie
                // between 6 and 14, which gives the many ties the test needs.
                report += "w" + QByteArray::number(i).rightJustified(7, '0') + " (" +
                          QByteArray::number(1 + (i * 7 + r) % 5) + ")\n";
            }
        }
        const QByteArray name = "report" + QByteArray::number(r);
        ASSERT_TRUE(writeAll(directory.filePath(QString::fromLatin1(name)), report));
        reports.append(name);
    }
    for (const QByteArray& option : {QByteArray(), QByteArray("-w"), QByteArray("-c")}) {
        SCOPED_TRACE(option.toStdString());
        // Going through env sets the variable for this one child and leaves the test's own
        // environment alone.
        QList<QByteArray> oneRange = {"env", "LEXITALLY_THREADS=1", merge.toLocal8Bit()};
        QList<QByteArray> manyRanges = {"env", "LEXITALLY_THREADS=4", merge.toLocal8Bit()};
        if (!option.isEmpty()) {
            oneRange.append(option);
            manyRanges.append(option);
        }
        oneRange += reports;
        manyRanges += reports;
        const Outcome expected = runBytes(oneRange, directory.path());
        ASSERT_EQ(expected.status, 0) << expected.err.toStdString();
        // Two empty outputs would compare equal, so the model must have printed something.
        ASSERT_GT(expected.out.size(), 0);
        const Outcome merged = runBytes(manyRanges, directory.path());
        EXPECT_EQ(merged.status, 0) << merged.err.toStdString();
        // A plain comparison, because EXPECT_EQ would print both reports, up to 320000 lines each,
        // on a mismatch.
        EXPECT_TRUE(merged.out == expected.out);
    }
}

// A report that cannot be written ends with status 1 and says so, in the
// merge's own name, whichever report it was.
TEST(MergeOutput, EveryReportToAFullDeviceFails) {
    if (!QFile::exists(QStringLiteral("/dev/full"))) {
        GTEST_SKIP() << "/dev/full is not available here";
    }
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    ASSERT_TRUE(writeAll(directory.filePath(QStringLiteral("r.w")), "a (1)\nb (2)\n"));
    // The three reports and --version, which reads no report at all, must notice the failed write
    // alike.
    const QStringList commandLines[] = {
        {QStringLiteral("r.w")},
        {QStringLiteral("-w"), QStringLiteral("r.w")},
        {QStringLiteral("-c"), QStringLiteral("r.w")},
        {QStringLiteral("--version")},
    };
    for (const QStringList& arguments : commandLines) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        // QProcess is used directly because standard output has to go to the device instead of
        // being captured.
        QProcess process;
        process.setWorkingDirectory(directory.path());
        process.setStandardOutputFile(QStringLiteral("/dev/full"));
        process.start(merge, arguments);
        // Also false if the program could not be started, so the checks below look at a process
        // that has ended.
        ASSERT_TRUE(process.waitForFinished(60000));
        // The exit code means something only after a normal exit; a crash has to show up here.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 1);
        EXPECT_EQ(process.readAllStandardError().toStdString(),
                  "lexitally-merge: error writing to standard output: No space left on device\n");
    }
}

// The temporary file of -w is made in TMPDIR; a folder that cannot hold it
// is named, and nothing is printed.
TEST(MergeSpool, AFolderThatCannotHoldTheReportIsNamed) {
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    ASSERT_TRUE(writeAll(directory.filePath(QStringLiteral("r.w")), "a (1)\n"));
    // Only the path is made, never the folder, so creating a file in it fails with "No such file
    // or directory". The report itself is valid, which leaves the temporary file as the one thing
    // that can go wrong.
    const QByteArray absent = QFile::encodeName(directory.filePath(QStringLiteral("absent")));
    const Outcome result = runBytes(
        {"env", "TMPDIR=" + absent, QFile::encodeName(merge), "-w", "r.w"}, directory.path());
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.toStdString(),
              "lexitally-merge: cannot write the merge to a temporary "
              "file in " +
                  absent.toStdString() + ": No such file or directory\n");
    EXPECT_EQ(result.status, 1);
}

TEST(MergeUnreadable, ReportWithoutReadPermission) {
    const FolderForAnotherUser directory;
    ASSERT_TRUE(directory.isValid());
    // The program is copied next to the report because the user switched to below may have no
    // access to the build folder.
    const QString program = directory.filePath(QStringLiteral("lexitally-merge"));
    ASSERT_TRUE(QFile::copy(merge, program));
    ASSERT_TRUE(QFile::setPermissions(program, QFile::permissions(merge)));
    const QString path = directory.filePath(QStringLiteral("secret.w"));
    ASSERT_TRUE(writeAll(path, "a (1)\n"));
    // Takes read permission from everyone, the owner included, so opening the report fails for an
    // ordinary user even if the file is their own.
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::WriteOwner));
    QString command = program;
    QStringList arguments = {path};
    // For root the program runs through setpriv, which takes on user and group 65534, drops the
    // supplementary groups and then executes the copy with the report's path. Without this the
    // read would succeed and the test would fail.
    if (geteuid() == 0) {
        // Root reads any file; run this one case as an ordinary user.
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) {
            GTEST_SKIP() << "running as root and setpriv is missing";
        }
        command = QStringLiteral("setpriv");
        arguments = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                QStringLiteral("--clear-groups"), program, path};
    }
    // The root folder serves as working directory since any user can enter it. The report is
    // therefore passed by its absolute path, which the message must repeat.
    const Outcome result = run(command, arguments, QDir::rootPath());
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.toStdString(),
              "lexitally-merge: cannot read " + path.toStdString() + ": Permission denied\n");
    EXPECT_EQ(result.status, 1);
}

}  // namespace
