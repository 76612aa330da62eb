// End-to-end cases of the command line, the messages and the count summary.

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "cli_support.h"

namespace {

const QString binary = lexitallyBinary();

const QByteArray notFound = "THE INPUT FILE COULD NOT BE FOUND\ntype: \"{prog} -h\" for help.\n";
const QByteArray notReadable = "THE INPUT FILE IS NOT READABLE\ntype: \"{prog} -h\" for help.\n";
const QByteArray missingInput = "NO VALID INPUT FILE\ntype: \"{prog} -h\" for help.\n";

const Fixture sample{"sample.txt", "b a b\nc c\r\nc\n"};

INSTANTIATE_TEST_SUITE_P(
    Counting, Cli,
    testing::Values(
        CliCase{"count", {"-c", "sample.txt"}, "6 (3)\n", "", 0, {sample}},
        CliCase{"count after the file", {"sample.txt", "-c"}, "6 (3)\n", "", 0, {sample}},
        CliCase{"long option", {"--count", "sample.txt"}, "6 (3)\n", "", 0, {sample}},
        CliCase{"count wins over word", {"-c", "-w", "sample.txt"}, "6 (3)\n", "", 0, {sample}},
        CliCase{
            "second file ignored", {"-c", "sample.txt", "absent.txt"}, "6 (3)\n", "", 0, {sample}},
        CliCase{"absolute path", {"-c", "{dir}/sample.txt"}, "6 (3)\n", "", 0, {sample}},
        CliCase{"empty file", {"-c", "empty.txt"}, "0 (0)\n", "", 0, {{"empty.txt", ""}}},
        CliCase{"comma rules",
                {"-c", "commas.txt"},
                "2 (2)\n",
                "",
                0,
                {{"commas.txt", "a b, c, d\none, two,three ,\n"}}},
        CliCase{"inner tab drops, outer tab trims",
                {"-c", "tabs.txt"},
                "3 (2)\n",
                "",
                0,
                {{"tabs.txt", "a\tb\n\tword word\t \f\vx\v y\tz\t"}}},
        CliCase{"lone CR joins lines",
                {"-c", "cr.txt"},
                "2 (2)\n",
                "",
                0,
                {{"cr.txt", "one\rtwo three\r"}}},
        CliCase{"no-break space",
                {"-c", "nbsp.txt"},
                "2 (1)\n",
                "",
                0,
                {{"nbsp.txt", "\xC2\xA0word word\xC2\xA0"}}},
        CliCase{"UTF-16 with a byte-order mark",
                {"-c", "utf16.txt"},
                "3 (2)\n",
                "",
                0,
                {{"utf16.txt", QByteArray("\xFF\xFE"
                                          "a\0 \0a\0\r\0\n\0\xE9\0",
                                          14)}}},
        CliCase{"/dev/null", {"-c", "/dev/null"}, "0 (0)\n", "", 0}));

INSTANTIATE_TEST_SUITE_P(
    Messages, Cli,
    testing::Values(
        CliCase{"no arguments", {}, missingInput, "", 1},
        CliCase{"only a flag", {"-c"}, missingInput, "", 1},
        CliCase{"missing file",
                {"absent.txt"},
                notFound,
                "lexitally: absent.txt: No such file or directory\n",
                1},
        CliCase{"missing file with count",
                {"-c", "absent.txt"},
                notFound,
                "lexitally: absent.txt: No such file or directory\n",
                1},
        CliCase{"empty file name", {""}, notFound, "lexitally: : No such file or directory\n", 1},
        CliCase{"a file taken for a folder",
                {"-c", "sample.txt/a.txt"},
                notFound,
                "lexitally: sample.txt/a.txt: Not a directory\n",
                1,
                {{"sample.txt", "a b\n"}}},
        CliCase{"directory", {"-c", "{dir}"}, notReadable, "lexitally: {dir}: Is a directory\n", 1},
        // It opens, and reading its first page fails as a disk error would.
        CliCase{"a file whose read fails",
                {"-c", "/proc/self/mem"},
                notReadable,
                "lexitally: /proc/self/mem: Input/output error\n",
                1},
        CliCase{"directory by a relative name",
                {"-c", "."},
                notReadable,
                "lexitally: .: Is a directory\n",
                1},
        CliCase{"unknown option",
                {"-x", "sample.txt"},
                "",
                "lexitally: Unknown option 'x'.\n",
                1,
                {sample}},
        CliCase{
            "unknown long option", {"--bogus"}, "", "lexitally: Unknown option 'bogus'.\n", 1}));

const QByteArray helpHead =
    "Usage: {prog} [options] <input file>\n"
    "Counts the number of occurrences of words (separated by spaces) in a text file.\n"
    "(<the number of identical words>) <word>\n"
    "Copyright (C) 2023 The lexitally developers\n"
    "Project page: see the README of the source distribution\n"
    "Contact: lexitally developers <lexitally@example.org>\n"
    "This program is free software under the GNU GPL version 3 or later; see -l.\n"
    "\n"
    "Options:\n";

const QByteArray help =
    helpHead +
    "  -h, --help     Displays help on commandline options.\n"
    "  --help-all     Displays help including Qt specific options.\n"
    "  -v, --version  Displays version information.\n"
    "  -c, --count    Does not print the words. Counts the number of words and the\n"
    "                 number of unique words.\n"
    "                 <words> (<unique words>)\n"
    "  --history      Displays version history.\n"
    "  -l, --license  Displays the license.\n"
    "  -w, --word     Sort the words alphabetically. (Default is to sort by number\n"
    "                 of occurrences.)\n"
    "\n"
    "Arguments:\n"
    "  <input file>   Full path and extension to the input file.\n";

const QByteArray helpAll =
    helpHead +
    "  -h, --help               Displays help on commandline options.\n"
    "  --help-all               Displays help including Qt specific options.\n"
    "  -v, --version            Displays version information.\n"
    "  -c, --count              Does not print the words. Counts the number of words\n"
    "                           and the number of unique words.\n"
    "                           <words> (<unique words>)\n"
    "  --history                Displays version history.\n"
    "  -l, --license            Displays the license.\n"
    "  -w, --word               Sort the words alphabetically. (Default is to sort\n"
    "                           by number of occurrences.)\n"
    "  --qmljsdebugger <value>  Activates the QML/JS debugger with a specified port.\n"
    "                           The value must be of format port:1234[,block].\n"
    "                           \"block\" makes the application wait for a connection.\n"
    "\n"
    "Arguments:\n"
    "  <input file>             Full path and extension to the input file.\n";

// Help and version come from the parser and end the run before any file is
// looked at, wherever they stand on the line.
INSTANTIATE_TEST_SUITE_P(
    Parser, Cli,
    testing::Values(
        CliCase{"short help", {"-h"}, help, "", 0}, CliCase{"long help", {"--help"}, help, "", 0},
        CliCase{"help after a missing file", {"absent.txt", "--help"}, help, "", 0},
        CliCase{"help with Qt options", {"--help-all"}, helpAll, "", 0},
        CliCase{"short version", {"-v"}, "lexitally 1.0.5\n", "", 0},
        CliCase{"long version", {"--version", "-c", "absent.txt"}, "lexitally 1.0.5\n", "", 0},
        CliCase{"option takes no value",
                {"--count=3", "x"},
                "",
                "lexitally: Unexpected value after '--count'.\n",
                1}));

TEST(CliProgramName, NonAsciiNameIsDecodedAsUtf8InEveryMessage) {
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QString link = directory.filePath(QString::fromUtf8("l\xC3\xA9xi"));
    ASSERT_TRUE(QFile::link(binary, link));
    const QByteArray name = link.toUtf8();
    const Outcome missing = run(link, {}, directory.path());
    EXPECT_EQ(missing.out, "NO VALID INPUT FILE\ntype: \"" + name + " -h\" for help.\n");
    EXPECT_EQ(missing.status, 1);
    const Outcome absent = run(link, {QStringLiteral("absent")}, directory.path());
    EXPECT_EQ(absent.out,
              "THE INPUT FILE COULD NOT BE FOUND\ntype: \"" + name + " -h\" for help.\n");
    EXPECT_EQ(absent.status, 1);
}

// A file the user may not read, or not even look at for a folder on its
// path they may not enter, is not readable, and says so: not "not found".
TEST(CliUnreadable, FileWithoutReadPermission) {
    const FolderForAnotherUser directory;
    ASSERT_TRUE(directory.isValid());
    const auto writeFile = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write("words here\n") == 11;
    };
    const QString secret = directory.filePath(QStringLiteral("secret.txt"));
    ASSERT_TRUE(writeFile(secret));
    ASSERT_TRUE(QFile::setPermissions(secret, QFileDevice::WriteOwner));
    const QString locked = directory.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkdir(locked));
    ASSERT_TRUE(writeFile(locked + QStringLiteral("/inside.txt")));
    ASSERT_TRUE(QFile::setPermissions(
        locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    for (const QString& path :
         {secret, locked + QStringLiteral("/inside.txt"), locked + QStringLiteral("/absent.txt")}) {
        SCOPED_TRACE(path.toStdString());
        QString program = directory.program();
        QStringList arguments = {path};
        if (geteuid() == 0) {
            // Root reads any file; run this one case as an ordinary user.
            if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) {
                GTEST_SKIP() << "running as root and setpriv is missing";
            }
            program = QStringLiteral("setpriv");
            arguments =
                QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                            QStringLiteral("--clear-groups"), directory.program(), path};
        }
        const Outcome result = run(program, arguments, QDir::rootPath());
        EXPECT_EQ(result.out,
                  QByteArray(notReadable).replace("{prog}", directory.program().toUtf8()));
        EXPECT_EQ(result.err.toStdString(),
                  "lexitally: " + path.toStdString() + ": Permission denied\n");
        EXPECT_EQ(result.status, 1);
    }
}

}  // namespace
