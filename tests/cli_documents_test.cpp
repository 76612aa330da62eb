// End-to-end cases of the two built-in documents: what -l/--license and
// --history print, and that they win over everything else on the line.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "cli_support.h"
#include "files.h"

namespace {

// LEXITALLY_SOURCE_DIR has to expand to a string literal, because QStringLiteral builds the
// QString at compile time.
const QString sourceDir = QStringLiteral(LEXITALLY_SOURCE_DIR);
const QString gplSource = QStringLiteral("/usr/share/common-licenses/GPL-3");

// Compared byte for byte with the output, so the blank lines between entries and the single line
// feed after the last entry all count.
const QByteArray history =
    "February 13, 2023\n"
    "Version 1.0.5\n"
    "Uses UTF-8 to handle most characters available.\n"
    "\n"
    "February 13, 2023\n"
    "Version 1.0.4\n"
    "Improved error messages.\n"
    "\n"
    "February 12, 2023\n"
    "Version 1.0.3\n"
    "Display CHANGELOG.\n"
    "\n"
    "February 10, 2023\n"
    "Version 1.0.2\n"
    "Display LICENSE.\n"
    "\n"
    "February 10, 2023\n"
    "Version 1.0.1\n"
    "Clearer messages from the program.\n"
    "\n"
    "February 5, 2023\n"
    "Version 1.0.0\n";

// txt/LICENSE as the program prints it: CR LF becomes a single line feed.
QByteArray licenseAsPrinted() {
    // Only the CR LF pair is replaced. A lone CR would stay in the expected text, while
    // LicenseOutput::SetUp rejects any CR in the output.
    return readRaw(sourceDir + QStringLiteral("/txt/LICENSE")).replace("\r\n", "\n");
}

const Fixture sample{"sample.txt", "b a b\nc c\n"};

// GoogleTest evaluates these values while registering the tests, before any case runs, so
// txt/LICENSE is read even when a filter leaves the license cases out. The documents are asked for
// before and after other arguments, and the license is expected in both orders with --history.
INSTANTIATE_TEST_SUITE_P(
    Documents, Cli,
    testing::Values(
        CliCase{"history", {"--history"}, history, "", 0},
        CliCase{"history with count and a file",
                {"--history", "-c", "sample.txt"},
                history,
                "",
                0,
                {sample}},
        CliCase{
            "history after a file", {"sample.txt", "--history", "-w"}, history, "", 0, {sample}},
        CliCase{"history with a missing file", {"--history", "absent.txt"}, history, "", 0},
        CliCase{"short license", {"-l"}, licenseAsPrinted(), "", 0},
        CliCase{"long license", {"--license"}, licenseAsPrinted(), "", 0},
        CliCase{"license before history", {"-l", "--history"}, licenseAsPrinted(), "", 0},
        CliCase{"license after history", {"--history", "-l"}, licenseAsPrinted(), "", 0},
        CliCase{"license with a missing file", {"-l", "missing.txt"}, licenseAsPrinted(), "", 0},
        CliCase{"license with count and a file",
                {"-c", "sample.txt", "--license"},
                licenseAsPrinted(),
                "",
                0,
                {sample}}));

using Lines = std::vector<std::string>;

// Splits at line feeds and keeps empty lines, so an index here matches a line of the output:
// "a\n\nb" gives "a", "", "b". A final line feed adds no extra empty line, so "a\n" and "a" give
// the same result.
Lines linesOf(const QByteArray& bytes) {
    const std::string text = bytes.toStdString();
    Lines lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos;
         end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (start < text.size()) {
        lines.push_back(text.substr(start));  // an unterminated last line
    }
    return lines;
}

// Strips leading spaces only; tabs and trailing spaces stay. A line made of spaces alone becomes
// empty, which paragraphAt relies on to find the end of a paragraph.
std::string withoutIndentation(const std::string& line) {
    const std::size_t first = line.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : line.substr(first);
}

bool startsWith(const std::string& line, const std::string& prefix) {
    return line.compare(0, prefix.size(), prefix) == 0;
}

// The consecutive non-empty lines, unindented, from `from` on.
Lines paragraphAt(const Lines& lines, std::size_t from) {
    Lines paragraph;
    // A start at or past the end gives an empty paragraph rather than an invalid read.
    for (std::size_t i = from; i < lines.size() && !withoutIndentation(lines[i]).empty(); ++i) {
        paragraph.push_back(withoutIndentation(lines[i]));
    }
    return paragraph;
}

std::string joined(const Lines& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += (text.empty() ? "" : " ") + line;
    }
    return text;
}

// Runs the program with -l anew for each test and leaves its output in lines. A fatal failure in
// SetUp keeps the test body from running, so bodies may index the first 20 lines without checking.
class LicenseOutput : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(directory.isValid());
        const Outcome result = run(lexitallyBinary(), {QStringLiteral("-l")}, directory.path());
        ASSERT_EQ(result.status, 0);
        ASSERT_EQ(result.err.toStdString(), "");
        // Checked on the raw bytes because linesOf hides whether the last line was terminated.
        ASSERT_TRUE(result.out.endsWith('\n')) << "the last line has no line end";
        ASSERT_FALSE(result.out.contains('\r'));
        lines = linesOf(result.out);
        ASSERT_GE(lines.size(), 20u);
    }

    QTemporaryDir directory;
    Lines lines;
};

TEST_F(LicenseOutput, HeaderNoticeAndClosingHaveTheirShape) {
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NE(withoutIndentation(lines[i]), "") << "header line " << i + 1;
    }
    EXPECT_TRUE(startsWith(lines[0], "lexitally ")) << lines[0];
    EXPECT_EQ(lines[3], "");
    for (std::size_t i = 4; i < 12; ++i) {
        EXPECT_EQ(lines[i].empty(), i == 7) << "notice line " << i - 3 << ": " << lines[i];
    }
    EXPECT_NE(lines[10].find("  See"), std::string::npos) << lines[10];
    EXPECT_EQ(lines[12], "");
    EXPECT_EQ(lines[13], "");
    EXPECT_EQ(lines[14], "GNU GENERAL PUBLIC LICENSE");
    const std::size_t n = lines.size();
    EXPECT_EQ(lines[n - 4], "END OF TERMS AND CONDITIONS");
    EXPECT_EQ(lines[n - 3], "");
    EXPECT_EQ(lines[n - 2], "");
    // The output ends with a line of exactly three spaces, so trimming trailing blanks from the
    // license text would break this.
    EXPECT_EQ(lines[n - 1], "   ");
}

// Adds the installed GPL text as a reference. Where that file does not exist, the tests are
// skipped before the program is run.
class LicenseAgainstGpl : public LicenseOutput {
protected:
    void SetUp() override {
        if (!QFile::exists(gplSource)) {
            GTEST_SKIP() << gplSource.toStdString() << " is not installed here";
        }
        LicenseOutput::SetUp();
        gpl = linesOf(readRaw(gplSource));
    }

    // Returns the first match, ignoring indentation. A miss is recorded as a non-fatal failure and
    // returns gpl.size(), so callers must check the range before using the index.
    std::size_t gplLine(const std::string& unindented) const {
        for (std::size_t i = 0; i < gpl.size(); ++i) {
            if (withoutIndentation(gpl[i]) == unindented) {
                return i;
            }
        }
        ADD_FAILURE() << "no line \"" << unindented << "\" in the GPL text";
        return gpl.size();
    }

    Lines gpl;
};

TEST_F(LicenseAgainstGpl, BodyIsTheGplUnindentedWithoutThePublisherLine) {
    const std::size_t title = gplLine("GNU GENERAL PUBLIC LICENSE");
    const std::size_t end = gplLine("END OF TERMS AND CONDITIONS");
    // Ensures that the fixed indices into expected exist. It also stops on a missing title, since
    // gpl.size() cannot be below end.
    ASSERT_LT(title + 5, end);
    ASSERT_LT(end, gpl.size());
    Lines expected;
    for (std::size_t i = title; i <= end; ++i) {
        expected.push_back(withoutIndentation(gpl[i]));
    }
    ASSERT_TRUE(startsWith(expected[3], "Copyright (C) ")) << expected[3];
    // After the erase the later lines move up by one, so index 3 now holds the "Everyone is
    // permitted" line.
    expected.erase(expected.begin() + 3);
    EXPECT_TRUE(startsWith(expected[1], "Version 3, ")) << expected[1];
    EXPECT_EQ(expected[2], "");
    EXPECT_TRUE(startsWith(expected[3], "Everyone is permitted to copy and distribute"));

    const Lines body(lines.begin() + 14, lines.end() - 3);
    ASSERT_EQ(body.size(), expected.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        EXPECT_EQ(body[i], expected[i]) << "license line " << 15 + i;
    }
}

TEST_F(LicenseAgainstGpl, NoticeIsTheGplShortNotice) {
    const std::size_t start =
        gplLine("This program is free software: you can redistribute it and/or modify");
    ASSERT_LT(start, gpl.size());
    const Lines first = paragraphAt(gpl, start);
    // The extra 1 steps over the single blank line between the paragraphs.
    const Lines second = paragraphAt(gpl, start + first.size() + 1);
    ASSERT_EQ(second.size(), 4u);
    // The first paragraph is reflowed into three lines, word for word.
    EXPECT_EQ(joined({lines[4], lines[5], lines[6]}), joined(first));
    // The second keeps its own lines, the double space before "See" included.
    EXPECT_EQ(Lines(lines.begin() + 8, lines.begin() + 12), second);
}

// The program is copied alone into one temporary directory and run from another, empty one, so a
// document looked up relative to either the executable or the working directory would not be
// found.
TEST(CliDocuments, ProgramNeedsNoFileBesideIt) {
    const QTemporaryDir alone;
    const QTemporaryDir elsewhere;
    ASSERT_TRUE(alone.isValid() && elsewhere.isValid());
    const QString copy = alone.filePath(QStringLiteral("lexitally"));
    ASSERT_TRUE(QFile::copy(lexitallyBinary(), copy));
    // Confirms that the copy is the only entry listed next to the program before it runs.
    ASSERT_EQ(QDir(alone.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("lexitally")});
    const Outcome shownHistory = run(copy, {QStringLiteral("--history")}, elsewhere.path());
    EXPECT_EQ(shownHistory.out, history);
    EXPECT_EQ(shownHistory.status, 0);
    const Outcome shownLicense = run(copy, {QStringLiteral("--license")}, elsewhere.path());
    EXPECT_EQ(shownLicense.out, licenseAsPrinted());
    EXPECT_EQ(shownLicense.status, 0);
}

}  // namespace
