// End-to-end runs on hostile input and surroundings: bytes that are not
// text, unusual encodings, files that are not regular files, enormous runs
// without a separator, extreme command lines, file names that are not text,
// closed standard descriptors, output that cannot be written, and too little
// memory.  Big inputs are made here at run time in a temporary folder.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cli_support.h"
#include "reference.h"

namespace {

const QString binary = lexitallyBinary();

const QByteArray notFound = "THE INPUT FILE COULD NOT BE FOUND\ntype: \"{prog} -h\" for help.\n";
const QByteArray lostOutput =
    "lexitally: error writing to standard output: No space left on device\n";

// A byte literal that may hold NUL bytes.
template <std::size_t size>
QByteArray bytes(const char (&literal)[size]) {
    return QByteArray(literal, int(size - 1));
}

// Text in UTF-16 or UTF-32 with its byte-order mark, written unit by unit
// so that the test does not rely on the decoder it checks.
QByteArray withByteOrderMark(const std::u32string& text, int unitBytes, bool bigEndian) {
    QByteArray out;
    auto put = [&](char32_t unit) {
        for (int i = 0; i < unitBytes; ++i) {
            const int shift = 8 * (bigEndian ? unitBytes - 1 - i : i);
            out.append(char((unit >> shift) & 0xFF));
        }
    };
    put(0xFEFF);
    for (const char32_t codePoint : text) {
        if (unitBytes == 2 && codePoint > 0xFFFF) {
            put(0xD800 + ((codePoint - 0x10000) >> 10));
            put(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
        } else {
            put(codePoint);
        }
    }
    return out;
}

// CR LF line ends, and characters whose code units hold the byte 0x0D
// (U+0D0A is 0D 0A in big-endian UTF-16, U+010D is 0D 01 in little-endian):
// text mode must drop carriage returns after decoding, never bytes.
const std::u32string crossEncodings = U"a a\r\n\u0D0A \u010D\r\n\u0D0A\r\n\u010D \U0001D11E";

// Its words in the alphabetical report (a, U+010D, U+0D0A, U+1D11E).
const QByteArray utf8Words = "a (2)\n\xC4\x8D (2)\n\xE0\xB4\x8A (2)\n\xF0\x9D\x84\x9E (1)\n";

QStringList repeated(const QString& argument, int times) {
    QStringList list;
    for (int i = 0; i < times; ++i) {
        list.append(argument);
    }
    return list;
}

const Fixture sample{"sample.txt", "b a b\nc c\r\nc\n"};

INSTANTIATE_TEST_SUITE_P(
    HostileBytes, Cli,
    testing::Values(
        CliCase{"NUL bytes inside words",
                {"-c", "nul.txt"},
                "5 (4)\n",
                "",
                0,
                {{"nul.txt", bytes("a\0b c\0 \0 \0d a\0b")}}},
        // Qt's UTF-8 decoder turns each byte that does not belong to a valid
        // sequence into U+FFFD, so "a\xFF" "b" and "a\xFE" "b" are one word.
        CliCase{"invalid UTF-8 becomes U+FFFD",
                {"-c", "bad.txt"},
                "4 (3)\n",
                "",
                0,
                {{"bad.txt", bytes("a\xFF"
                                   "b a\xFE"
                                   "b \xC3 x")}}},
        // One U+FFFD a byte: a truncated character of two bytes, a surrogate
        // and an overlong form of three and two, a code point past U+10FFFF
        // of four; so the words are x, 2, 3, 2, 4 replacement characters, y.
        CliCase{"invalid sequences, one U+FFFD a byte",
                {"-c", "bad.txt"},
                "6 (5)\n",
                "",
                0,
                {{"bad.txt", bytes("x \xE6\x97 \xED\xA0\x80 \xC0\xAF \xF4\x90\x80\x80 y")}}},
        // The decoder waits for the rest of a character cut by the end of
        // the file and is never given it: those bytes vanish.
        CliCase{"character cut by the end of the file",
                {"-c", "cut.txt"},
                "1 (1)\n",
                "",
                0,
                {{"cut.txt", bytes("x \xE6\x97")}}},
        // A character cut where one of Qt's 16 KiB stream reads would end
        // is still one U+FFFD a byte, not one for the bytes held back: the
        // count does not depend on where a buffer ends.  So the words are
        // U+FFFD, two U+FFFD and x.
        CliCase{"invalid sequence cut at 16 KiB, one U+FFFD a byte",
                {"-c", "cut16k.txt"},
                "3 (3)\n",
                "",
                0,
                {{"cut16k.txt",
                  bytes("\xEF\xBF\xBD") + QByteArray(16379, ' ') + bytes("\xE2\x82 x\n")}}},
        CliCase{"UTF-8 byte-order mark",
                {"-c", "bom.txt"},
                "2 (1)\n",
                "",
                0,
                {{"bom.txt", bytes("\xEF\xBB\xBFword word")}}},
        // Only the first one is a byte-order mark; U+FEFF elsewhere is a
        // character of the word, not white space.
        CliCase{"second byte-order mark",
                {"-c", "bom.txt"},
                "3 (2)\n",
                "",
                0,
                {{"bom.txt", bytes("\xEF\xBB\xBF\xEF\xBB\xBFword word \xEF\xBB\xBFword")}}},
        // Qt's own text stream, reading 16 KiB at a time, would take a mark
        // that opens a read after pure ASCII for a byte-order mark.
        CliCase{"U+FEFF after 16 KiB of ASCII",
                {"-c", "late.txt"},
                "2 (2)\n",
                "",
                0,
                {{"late.txt", QByteArray(16383, ' ') + "\n\xEF\xBB\xBFw w\n"}}},
        CliCase{"U+FEFF straddling 16 KiB",
                {"-w", "late.txt"},
                "w (1)\n\xEF\xBB\xBFw (1)\n",
                "",
                0,
                {{"late.txt", QByteArray(16383, ' ') + "\xEF\xBB\xBFw w\n"}}},
        CliCase{"U+FEFF after a leading carriage return",
                {"-c", "cr.txt"},
                "2 (2)\n",
                "",
                0,
                {{"cr.txt", bytes("\r\xEF\xBB\xBFword word")}}},
        CliCase{"UTF-16 LE",
                {"-c", "le.txt"},
                "7 (4)\n",
                "",
                0,
                {{"le.txt", withByteOrderMark(crossEncodings, 2, false)}}},
        CliCase{"UTF-16 BE",
                {"-c", "be.txt"},
                "7 (4)\n",
                "",
                0,
                {{"be.txt", withByteOrderMark(crossEncodings, 2, true)}}},
        CliCase{"UTF-32 LE",
                {"-c", "le.txt"},
                "7 (4)\n",
                "",
                0,
                {{"le.txt", withByteOrderMark(crossEncodings, 4, false)}}},
        CliCase{"UTF-32 BE",
                {"-c", "be.txt"},
                "7 (4)\n",
                "",
                0,
                {{"be.txt", withByteOrderMark(crossEncodings, 4, true)}}},
        // Without a mark the bytes are taken as UTF-8: "a\0a\0" and "\0b\0".
        CliCase{"UTF-16 without a byte-order mark",
                {"-c", "le.txt"},
                "2 (2)\n",
                "",
                0,
                {{"le.txt", bytes("a\0a\0 \0b\0")}}},
        CliCase{"odd byte at the end of UTF-16",
                {"-c", "le.txt"},
                "1 (1)\n",
                "",
                0,
                {{"le.txt", bytes("\xFF\xFE"
                                  "a\0b")}}},
        // The words themselves, byte for byte, in the alphabetical report.
        CliCase{"NUL bytes inside words, alphabetical",
                {"-w", "nul.txt"},
                bytes("\0 (1)\n\0d (1)\na\0b (2)\nc\0 (1)\n"),
                "",
                0,
                {{"nul.txt", bytes("a\0b c\0 \0 \0d a\0b")}}},
        CliCase{"invalid UTF-8, alphabetical",
                {"-w", "bad.txt"},
                "a\xEF\xBF\xBD"
                "b (2)\nx (1)\n\xEF\xBF\xBD (1)\n",
                "",
                0,
                {{"bad.txt", bytes("a\xFF"
                                   "b a\xFE"
                                   "b \xC3 x")}}},
        CliCase{"invalid sequences, alphabetical",
                {"-w", "bad.txt"},
                "x (1)\ny (1)\n\xEF\xBF\xBD\xEF\xBF\xBD (2)\n"
                "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD (1)\n"
                "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD (1)\n",
                "",
                0,
                {{"bad.txt", bytes("x \xE6\x97 \xED\xA0\x80 \xC0\xAF \xF4\x90\x80\x80 y")}}},
        CliCase{"UTF-8 byte-order mark, alphabetical",
                {"-w", "bom.txt"},
                "word (2)\n",
                "",
                0,
                {{"bom.txt", bytes("\xEF\xBB\xBFword word")}}},
        CliCase{"UTF-16 LE, alphabetical",
                {"-w", "le.txt"},
                utf8Words,
                "",
                0,
                {{"le.txt", withByteOrderMark(crossEncodings, 2, false)}}},
        CliCase{"UTF-16 BE, by frequency",
                {"be.txt"},
                "(2) a\n(2) \xC4\x8D\n(2) \xE0\xB4\x8A\n(1) \xF0\x9D\x84\x9E\n",
                "",
                0,
                {{"be.txt", withByteOrderMark(crossEncodings, 2, true)}}},
        CliCase{"UTF-32 BE, alphabetical",
                {"-w", "be.txt"},
                utf8Words,
                "",
                0,
                {{"be.txt", withByteOrderMark(crossEncodings, 4, true)}}},
        CliCase{"empty file, frequency report", {"empty.txt"}, "", "", 0, {{"empty.txt", ""}}},
        CliCase{
            "empty file, alphabetical report", {"-w", "empty.txt"}, "", "", 0, {{"empty.txt", ""}}},
        CliCase{"/dev/null, frequency report", {"/dev/null"}, "", "", 0},
        CliCase{"a dash is a file name",
                {"-c", "-"},
                notFound,
                "lexitally: -: No such file or directory\n",
                1}));

const QString longButValidPath = QString(QStringLiteral("./")).repeated(2000) + "sample.txt";
const QString pathPastTheSystemLimit = QString(QStringLiteral("./")).repeated(2100) + "sample.txt";

INSTANTIATE_TEST_SUITE_P(
    HostileCommandLines, Cli,
    testing::Values(
        CliCase{"cluster -wc", {"-wc", "sample.txt"}, "6 (3)\n", "", 0, {sample}},
        CliCase{"cluster -cw", {"-cw", "sample.txt"}, "6 (3)\n", "", 0, {sample}},
        CliCase{"long cluster",
                {"-" + QString(QStringLiteral("cw")).repeated(5000), "sample.txt"},
                "6 (3)\n",
                "",
                0,
                {sample}},
        CliCase{
            "cluster with version", {"-cv", "sample.txt"}, "lexitally 1.0.5\n", "", 0, {sample}},
        CliCase{"cluster with an unknown letter",
                {"-cwx", "sample.txt"},
                "",
                "lexitally: Unknown option 'x'.\n",
                1,
                {sample}},
        CliCase{"the same option 5000 times",
                repeated(QStringLiteral("-c"), 5000) << QStringLiteral("sample.txt"),
                "6 (3)\n",
                "",
                0,
                {sample}},
        CliCase{"20000 further file names are ignored",
                QStringList{QStringLiteral("-c"), QStringLiteral("sample.txt")}
                    << repeated(QStringLiteral("absent.txt"), 20000),
                "6 (3)\n",
                "",
                0,
                {sample}},
        CliCase{"a file named like an option, after --",
                {"-c", "--", "-w"},
                "2 (2)\n",
                "",
                0,
                {{"-w", "x y"}}},
        CliCase{"path of 4010 characters", {"-c", longButValidPath}, "6 (3)\n", "", 0, {sample}},
        // The system refuses a path longer than PATH_MAX before it looks at
        // the file, so the file cannot be found under that name.
        CliCase{"path past PATH_MAX",
                {"-c", pathPastTheSystemLimit},
                notFound,
                "lexitally: " + pathPastTheSystemLimit.toUtf8() + ": File name too long\n",
                1,
                {sample}},
        CliCase{"file name of 100000 characters",
                {"-c", QString(QStringLiteral("x")).repeated(100000)},
                notFound,
                "lexitally: " + QByteArray(100000, 'x') + ": File name too long\n",
                1}));

// Writes `size` bytes of `byte` to `path` without holding them in memory.
void writeRun(const QString& path, char byte, qint64 size, const QByteArray& tail = {}) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QByteArray chunk(1 << 20, byte);
    for (qint64 written = 0; written < size; written += chunk.size()) {
        const qint64 part = std::min<qint64>(chunk.size(), size - written);
        ASSERT_EQ(file.write(chunk.constData(), part), part);
    }
    ASSERT_EQ(file.write(tail), tail.size());
}

// A run with no space or line feed is one word, however many blocks it
// spans, up to 256 MiB; past that the file is refused.
TEST(CliHostileSize, RunOf300MegabytesWithoutSeparatorIsRefused) {
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    writeRun(directory.filePath(QStringLiteral("run.txt")), 'x', 300'000'000);
    const Outcome result =
        run(binary, {QStringLiteral("-c"), QStringLiteral("run.txt")}, directory.path());
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "lexitally: cannot count the input: it holds a word of more than 256 MiB\n");
    EXPECT_EQ(result.status, 1);
}

// The same long word read from plain UTF-8 (straight from the bytes) and
// from a file with one invalid byte at its end (through the text stream,
// which turns it into U+FFFD).
TEST(CliHostileSize, RunOf24MegabytesIsOneWord) {
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    // U+00E9 is two bytes in UTF-8: 12 million characters, 12 blocks.
    const QByteArray longWord = QByteArray("\xC3\xA9").repeated(12'000'000);
    const QByteArray report = "end (1)\n\xC3\xA9 (1)\n" + longWord + " (1)\n";
    const struct {
        QByteArray tail;
        QByteArray count;
        QByteArray report;
    } cases[] = {
        {" end \xC3\xA9\n", "3 (3)\n", report},
        {" end \xC3\xA9 \xFF", "4 (4)\n", report + "\xEF\xBF\xBD (1)\n"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.tail.toHex().toStdString());
        ASSERT_FALSE(
            writeFixture(directory.path(), {"run.txt", longWord + testCase.tail}).isEmpty());
        const Outcome count =
            run(binary, {QStringLiteral("-c"), QStringLiteral("run.txt")}, directory.path());
        EXPECT_EQ(count.out, testCase.count);
        EXPECT_EQ(count.err, "");
        EXPECT_EQ(count.status, 0);
        const Outcome words =
            run(binary, {QStringLiteral("-w"), QStringLiteral("run.txt")}, directory.path());
        EXPECT_TRUE(words.out == testCase.report) << "the words differ";
        EXPECT_EQ(words.err, "");
        EXPECT_EQ(words.status, 0);
    }
}

// Runs a shell script with the program's path as $0, in `directory`.
Outcome runShell(const QString& script, const QString& directory) {
    return run(QStringLiteral("sh"), {QStringLiteral("-c"), script, binary}, directory);
}

TEST(CliHostileDevices, FifoFedInPieces) {
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    ASSERT_EQ(mkfifo(QFile::encodeName(directory.filePath(QStringLiteral("fifo"))), 0600), 0);
    // The second write joins the first one's last word: "a", "bc", "d".
    const Outcome result = runShell(
        QStringLiteral("(printf 'a b'; sleep 0.2; printf 'c d\\n') > fifo & exec \"$0\" -c fifo"),
        directory.path());
    EXPECT_EQ(result.out, "3 (3)\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

// Through a pipe as from the file: only the first bytes can be a mark.
TEST(CliHostileDevices, ByteOrderMarkLateInAPipeIsACharacter) {
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    ASSERT_FALSE(
        writeFixture(directory.path(), {"late.txt", QByteArray(16383, ' ') + "\n\xEF\xBB\xBFw w\n"})
            .isEmpty());
    for (const char* command :
         {"cat late.txt | exec \"$0\" -c /dev/stdin", "exec \"$0\" -c late.txt"}) {
        SCOPED_TRACE(command);
        const Outcome result = runShell(QString::fromUtf8(command), directory.path());
        EXPECT_EQ(result.out, "2 (2)\n");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
    }
}

// sysfs gives each of its files a size of 4096 whatever it holds: such a
// file is counted to its end, by its name and as standard input.
TEST(CliHostileDevices, SysfsFileIsCountedWhateverItsSizeSays) {
    const char* const path = "/sys/devices/system/cpu/online";
    QFile file(QString::fromUtf8(path));
    struct stat status {};
    if (stat(path, &status) != 0 || !file.open(QIODevice::ReadOnly)) {
        GTEST_SKIP() << path << " is not there to read";
    }
    const QByteArray bytes = file.readAll();
    if (status.st_size <= bytes.size()) {
        GTEST_SKIP() << path << " holds the bytes its size says";
    }
    const ReferenceCounts expected = referenceCount(loadText(bytes));
    const QByteArray summary = QByteArray::number(expected.words) + " (" +
                               QByteArray::number(expected.countMap.size()) + ")\n";
    ASSERT_NE(expected.words, 0);
    for (const QString& script :
         {QStringLiteral("exec \"$0\" -c %1"), QStringLiteral("exec \"$0\" -c /dev/stdin < %1")}) {
        SCOPED_TRACE(script.toStdString());
        const Outcome result = run(
            QStringLiteral("sh"),
            {QStringLiteral("-c"), script.arg(QString::fromUtf8(path)), binary}, QDir::rootPath());
        EXPECT_EQ(result.out.toStdString(), summary.toStdString());
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
    }
    const Outcome report = run(binary, {QString::fromUtf8(path)}, QDir::rootPath());
    EXPECT_EQ(report.out, referenceReport(expected.countMap, false));
    EXPECT_EQ(report.status, 0);
}

// One end of file typed at a terminal ends the input, for every reader: the
// first check of the byte-order mark, the pipe's reader on one thread or
// several, and the text stream (the C locale's path).
TEST(CliHostileDevices, OneEndOfFileFromATerminalEndsTheRun) {
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const struct {
        const char* name;
        QList<QByteArray> arguments;
        QByteArray typed;
        const char* locale;
        QByteArray out;
    } cases[] = {
        {"a line, -c", {"-c", "/dev/stdin"}, "b a b\n", "C.UTF-8", "3 (2)\n"},
        {"a line, report", {"/dev/stdin"}, "b a b\n", "C.UTF-8", "(2) b\n(1) a\n"},
        {"two bytes", {"-c", "/dev/stdin"}, "x\n", "C.UTF-8", "1 (1)\n"},
        {"nothing typed", {"-c", "/dev/stdin"}, "", "C.UTF-8", "0 (0)\n"},
        {"a line, text stream", {"-c", "/dev/stdin"}, "b a b\n", "C", "3 (2)\n"},
    };
    for (const auto& testCase : cases) {
        for (const char* threads : {"1", "4"}) {
            SCOPED_TRACE(testing::Message() << testCase.name << ", threads " << threads);
            const QList<QByteArray> command =
                QList<QByteArray>{"env", QByteArray("LEXITALLY_THREADS=") + threads,
                                  QFile::encodeName(binary)} +
                testCase.arguments;
            const Outcome result =
                runOnTerminal(command, directory.path(), testCase.typed, 1, testCase.locale);
            EXPECT_EQ(result.status, 0) << "the run did not end at one end of file";
            EXPECT_EQ(result.out.toStdString(), testCase.out.toStdString());
        }
    }
}

TEST(CliHostileDevices, StandardInputFedByAPipe) {
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const Outcome small =
        runShell(QStringLiteral("printf 'x y x' | exec \"$0\" -c /dev/stdin"), directory.path());
    EXPECT_EQ(small.out, "3 (2)\n");
    EXPECT_EQ(small.err, "");
    EXPECT_EQ(small.status, 0);
    // Several megabytes, so that the pipe hands them over in many reads.
    const Outcome large =
        runShell(QStringLiteral("yes 'word other' | head -n 300000 | exec \"$0\" -c /dev/stdin"),
                 directory.path());
    EXPECT_EQ(large.out, "600000 (2)\n");
    EXPECT_EQ(large.err, "");
    EXPECT_EQ(large.status, 0);
    // The harness gives the program an empty standard input.
    const Outcome empty =
        run(binary, {QStringLiteral("-c"), QStringLiteral("/dev/stdin")}, directory.path());
    EXPECT_EQ(empty.out, "0 (0)\n");
    EXPECT_EQ(empty.status, 0);
}

// The parser prints help and version itself and ends the process; a full
// disk must still show in the status.
TEST(CliHostileOutput, EveryOutputToAFullDeviceFails) {
    if (!QFile::exists(QStringLiteral("/dev/full"))) {
        GTEST_SKIP() << "/dev/full is not available here";
    }
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    ASSERT_FALSE(writeFixture(directory.path(), sample).isEmpty());
    const QStringList commandLines[] = {
        {QStringLiteral("--help")},     {QStringLiteral("--help-all")},
        {QStringLiteral("-v")},         {QStringLiteral("-l")},
        {QStringLiteral("--history")},  {QStringLiteral("-c"), QStringLiteral("sample.txt")},
        {QStringLiteral("sample.txt")}, {QStringLiteral("-w"), QStringLiteral("sample.txt")},
        {QStringLiteral("absent.txt")}, {},
    };
    for (const QStringList& arguments : commandLines) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        QProcess process;
        process.setWorkingDirectory(directory.path());
        process.setStandardOutputFile(QStringLiteral("/dev/full"));
        process.start(binary, arguments);
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 1);
        // A refusal says why before the lost output is told.
        const QByteArray why = arguments == QStringList{QStringLiteral("absent.txt")}
                                   ? "lexitally: absent.txt: No such file or directory\n"
                                   : "";
        EXPECT_EQ(process.readAllStandardError().toStdString(), (why + lostOutput).toStdString());
    }
}

struct RawOutcome {
    int waitStatus = 0;
    QByteArray err;
};

// Runs the program with its standard output on a pipe whose reading end is
// already closed, as when the reader of a pipeline has gone.
RawOutcome runIntoClosedPipe(const QStringList& arguments, bool ignoreSigpipe) {
    std::vector<std::string> storage{QFile::encodeName(binary).toStdString()};
    for (const QString& argument : arguments) {
        storage.push_back(argument.toStdString());
    }
    std::vector<char*> argv;
    for (std::string& argument : storage) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    int out[2];
    int err[2];
    if (pipe(out) != 0 || pipe(err) != 0) {
        ADD_FAILURE() << "no pipe";
        return {};
    }
    close(out[0]);
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGPIPE, ignoreSigpipe ? SIG_IGN : SIG_DFL);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        close(out[1]);
        close(err[0]);
        close(err[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    RawOutcome outcome;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(err[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
        outcome.err.append(buffer, int(std::max<ssize_t>(got, 0)));
    }
    close(err[0]);
    waitpid(child, &outcome.waitStatus, 0);
    return outcome;
}

TEST(CliHostileOutput, ClosedPipeEndsTheRunBySigpipeQuietly) {
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QString path = writeFixture(directory.path(), sample);
    ASSERT_FALSE(path.isEmpty());
    for (const QStringList& arguments :
         {QStringList{QStringLiteral("-c"), path}, QStringList{QStringLiteral("-l")}}) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        const RawOutcome outcome = runIntoClosedPipe(arguments, false);
        EXPECT_TRUE(WIFSIGNALED(outcome.waitStatus) && WTERMSIG(outcome.waitStatus) == SIGPIPE)
            << outcome.waitStatus;
        EXPECT_EQ(outcome.err, "");
    }
}

// A parent that ignores SIGPIPE passes that on; the write then fails with
// EPIPE, which is reported like any other lost output.
TEST(CliHostileOutput, ClosedPipeWithSigpipeIgnoredIsReported) {
    const RawOutcome outcome = runIntoClosedPipe({QStringLiteral("-l")}, true);
    ASSERT_TRUE(WIFEXITED(outcome.waitStatus)) << outcome.waitStatus;
    EXPECT_EQ(WEXITSTATUS(outcome.waitStatus), 1);
    EXPECT_EQ(outcome.err, "lexitally: error writing to standard output: Broken pipe\n");
}

const QByteArray badDescriptor =
    "lexitally: error writing to standard output: Bad file descriptor\n";

// A descriptor the caller closed must not be taken by the next file the
// program opens: with standard output closed, Qt's event descriptor took
// number 1, and a report of exactly 8 bytes (an eventfd accepts no other
// size) went into it with status 0.
TEST(CliHostileDescriptors, EachClosedStandardDescriptor) {
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    ASSERT_FALSE(writeFixture(directory.path(), sample).isEmpty());
    ASSERT_FALSE(writeFixture(directory.path(), {"eight.txt", "abc\n"}).isEmpty());
    const struct {
        const char* name;
        const char* redirection;
        QStringList arguments;
        QByteArray out;
        QByteArray err;
        int status;
    } cases[] = {
        {"output closed, count", ">&-", {"-c", "sample.txt"}, "", badDescriptor, 1},
        {"output closed, report of 8 bytes", ">&-", {"eight.txt"}, "", badDescriptor, 1},
        {"output closed, full report", ">&-", {"-w", "sample.txt"}, "", badDescriptor, 1},
        {"output closed, help", ">&-", {"--help"}, "", badDescriptor, 1},
        {"output closed, missing file",
         ">&-",
         {"absent.txt"},
         "",
         "lexitally: absent.txt: No such file or directory\n" + badDescriptor,
         1},
        {"input closed, count", "<&-", {"-c", "sample.txt"}, "6 (3)\n", "", 0},
        {"input closed, read as a file", "<&-", {"-c", "/dev/stdin"}, "0 (0)\n", "", 0},
        {"error closed, report", "2>&-", {"sample.txt"}, "(3) c\n(2) b\n(1) a\n", "", 0},
        {"error closed, output lost too", "2>&- >/dev/full", {"-c", "sample.txt"}, "", "", 1},
        {"error closed, malformed command line", "2>&-", {"--frobnicate"}, "", "", 1},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const QString script =
            QStringLiteral("exec \"$0\" \"$@\" ") + QString::fromUtf8(testCase.redirection);
        const Outcome result =
            run(QStringLiteral("sh"),
                QStringList{QStringLiteral("-c"), script, binary} + testCase.arguments,
                directory.path());
        EXPECT_EQ(result.out.toStdString(), testCase.out.toStdString());
        EXPECT_EQ(result.err.toStdString(), testCase.err.toStdString());
        EXPECT_EQ(result.status, testCase.status);
    }
}

// A temporary folder that may hold names that are not valid UTF-8, which
// QTemporaryDir cannot decode and would leave behind.
struct ByteNamedFolder {
    QTemporaryDir directory;
    ~ByteNamedFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(QFile::encodeName(directory.path()).toStdString(), ignored);
    }
};

const QByteArray notReadable = "THE INPUT FILE IS NOT READABLE\ntype: \"{prog} -h\" for help.\n";

// Names whose bytes are not UTF-8 reach the program as bytes: the parser's
// text of them holds U+FFFD instead, which names another file or none.  They
// are counted, refused or not found as any other name, in a UTF-8 locale and
// in the C locale.  "\xFE.txt" is missing beside "\xFF.txt" and beside the
// file whose name is their decoding, U+FFFD, which must not be counted in
// its place.
TEST(CliHostileNames, NamesThatAreNotUtf8) {
    const Fixture fixtures[] = {
        {"caf\xE9.txt", "x y x\n"},            // Latin-1
        {"\xFF.txt", "b a b\n"},               // a byte UTF-8 never holds
        {"\xEF\xBF\xBD.txt", "decoy\n"},       // U+FFFD, valid UTF-8
        {"\xC3\xA9t\xC3\xA9.txt", "w w w\n"},  // plain UTF-8
    };
    const QByteArray prog = QFile::encodeName(binary);
    const QByteArray absent = QByteArray(notFound).replace("{prog}", prog);
    const QByteArray refused = QByteArray(notReadable).replace("{prog}", prog);
    // The reason on standard error names the file by the bytes it was
    // given as.
    const QByteArray absentWhy = "lexitally: \xFE.txt: No such file or directory\n";
    const struct {
        const char* name;
        QList<QByteArray> arguments;
        QByteArray out;
        QByteArray err;
        int status;
    } cases[] = {
        {"Latin-1 name", {"-c", "caf\xE9.txt"}, "3 (2)\n", "", 0},
        {"invalid byte, options on both sides",
         {"-w", "\xFF.txt", "--word"},
         "a (1)\nb (2)\n",
         "",
         0},
        {"invalid byte, frequency report", {"\xFF.txt"}, "(2) b\n(1) a\n", "", 0},
        {"invalid byte after --", {"-c", "--", "\xFF.txt"}, "3 (2)\n", "", 0},
        {"missing name that decodes like others", {"-c", "\xFE.txt"}, absent, absentWhy, 1},
        {"the first of two names that decode alike",
         {"-c", "\xFE.txt", "\xFF.txt"},
         absent,
         absentWhy,
         1},
        {"the first of two, found", {"-c", "\xFF.txt", "\xFE.txt"}, "3 (2)\n", "", 0},
        {"a directory of such a name",
         {"-c", "\xFD"},
         refused,
         "lexitally: \xFD: Is a directory\n",
         1},
        {"in a folder of such a name", {"-c", "\xFD/\xFF.txt"}, "1 (1)\n", "", 0},
        {"plain UTF-8 name", {"-c", "\xC3\xA9t\xC3\xA9.txt"}, "3 (1)\n", "", 0},
    };
    for (const char* const locale : {"C.UTF-8", "C"}) {
        const ByteNamedFolder folder;
        const QTemporaryDir& directory = folder.directory;
        ASSERT_TRUE(directory.isValid());
        for (const Fixture& fixture : fixtures) {
            ASSERT_FALSE(writeFixture(directory.path(), fixture).isEmpty());
        }
        ASSERT_EQ(mkdir(QFile::encodeName(directory.path()) + "/\xFD", 0700), 0);
        ASSERT_FALSE(writeFixture(directory.path(), {"\xFD/\xFF.txt", "z"}).isEmpty());
        for (const auto& testCase : cases) {
            SCOPED_TRACE(std::string(locale) + ", " + testCase.name);
            const Outcome result =
                runBytes(QList<QByteArray>{prog} + testCase.arguments, directory.path(), locale);
            EXPECT_EQ(result.out.toStdString(), testCase.out.toStdString());
            EXPECT_EQ(result.err.toStdString(), testCase.err.toStdString());
            EXPECT_EQ(result.status, testCase.status);
        }
    }
}

// AddressSanitizer reserves terabytes of address space for its shadow
// memory, so a sanitized program cannot start under an address-space limit.
#ifdef __SANITIZE_ADDRESS__
constexpr bool addressSanitized = true;
#else
constexpr bool addressSanitized = false;
#endif

// Writes `count` distinct words of five letters (aaaaa, aaaab, ...), sixteen
// to a line: little text for many words, so the tally and the report's
// sorting need far more memory than the file is long.
void writeDistinctWords(const QByteArray& path, int count) {
    std::FILE* const file = std::fopen(path.constData(), "wb");
    ASSERT_NE(file, nullptr);
    std::string text;
    for (int i = 0; i < count; ++i) {
        char word[] = "aaaaa ";
        for (int at = 4, rest = i; at >= 0; --at, rest /= 26) {
            word[at] = char('a' + rest % 26);
        }
        text += word;
        if (i % 16 == 15) {
            text.back() = '\n';
        }
        if (text.size() >= (1 << 20) || i == count - 1) {
            ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), file), text.size());
            text.clear();
        }
    }
    ASSERT_EQ(std::fclose(file), 0);
}

// The program under an address-space limit of `megabytes` million bytes.
// Under a limit on the address space, with `threads` workers ("" leaves the
// number to the program: every CPU, each thread with its stack and its
// share of the allocator's arenas).
Outcome runWithin(int megabytes, const QList<QByteArray>& arguments, const QString& directory,
                  const QByteArray& threads = "") {
    const QByteArray limit = "--as=" + QByteArray::number(qint64(megabytes) * 1'000'000);
    QList<QByteArray> command{"prlimit", limit, QFile::encodeName(binary)};
    if (!threads.isEmpty()) {
        command = QList<QByteArray>{"env", "LEXITALLY_THREADS=" + threads} + command;
    }
    return runBytes(command + arguments, directory);
}

// The big file's name is not UTF-8: the message gives it as it was given.
const QByteArray manyWordsName = "mots-\xE9.txt";
const QByteArray outOfMemory = "lexitally: out of memory while counting mots-\xE9.txt\n";
constexpr int manyWords = 3'000'000;

// The lines that say at which stage memory ran out on `file`.
QByteArray outOfMemoryWhileSorting(const QByteArray& file) {
    return "lexitally: out of memory while sorting the words of " + file + '\n';
}
QByteArray outOfMemoryWhilePrinting(const QByteArray& file) {
    return "lexitally: out of memory while printing the report of " + file + '\n';
}

// Three million words need some 220 MB of address space to be counted; 130 MB
// is ample to start (some 55 MB) and far from enough to count.  The worker
// counts are fixed: every thread reserves a stack, so that at the machine's
// own count (32 CPUs, say) the start would no longer be ample.
TEST(CliHostileMemory, OutOfMemoryWhileCountingEndsWithAMessage) {
    if (addressSanitized) {
        GTEST_SKIP() << "a sanitized program cannot run under an address-space limit";
    }
    const ByteNamedFolder folder;
    ASSERT_TRUE(folder.directory.isValid());
    const QString directory = folder.directory.path();
    writeDistinctWords(QFile::encodeName(directory) + '/' + manyWordsName, manyWords);
    for (const QList<QByteArray>& arguments :
         {QList<QByteArray>{"-c", manyWordsName}, QList<QByteArray>{"-w", manyWordsName},
          QList<QByteArray>{manyWordsName}}) {
        for (const QByteArray threads : {"1", "4", "8"}) {
            SCOPED_TRACE(arguments.first().toStdString() + ", threads " + threads.toStdString());
            const Outcome result = runWithin(130, arguments, directory, threads);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err.toStdString(), outOfMemory.toStdString());
            EXPECT_EQ(result.status, 1);
        }
    }
    // Endless text without a separator: refused as an overlong word when
    // memory lasts to 256 MiB, out of memory when it does not.  Either way a
    // message, status 1 and no core.
    const Outcome zero = runWithin(400, {"-c", "/dev/zero"}, directory);
    EXPECT_EQ(zero.out, "");
    EXPECT_TRUE(zero.err == "lexitally: out of memory while counting /dev/zero\n" ||
                zero.err ==
                    "lexitally: cannot count the input: it holds a word of more than "
                    "256 MiB\n")
        << zero.err.toStdString();
    EXPECT_EQ(zero.status, 1);
}

// The smallest of a ladder of limits, from 130 MB up in steps of 15 %, at
// which -c counts `file` on `threads` workers, having run out of memory
// while counting below it; 0 when none up to 4000 MB does.
int smallestLimitToCount(const QString& directory, const QByteArray& file,
                         const QByteArray& threads, const QByteArray& count) {
    for (int limit = 130; limit < 4000; limit += limit * 15 / 100) {
        const Outcome counted = runWithin(limit, {"-c", file}, directory, threads);
        if (counted.status == 0) {
            EXPECT_EQ(counted.out, count) << limit << " MB";
            return limit;
        }
        EXPECT_EQ(
            counted.err.toStdString(),
            (QByteArray("lexitally: out of memory while counting ") + file + '\n').toStdString())
            << limit << " MB";
    }
    ADD_FAILURE() << "not counted under 4000 MB";
    return 0;
}

// The reports need more memory than the count alone.  Under the smallest of
// a ladder of limits at which -c counts `file`, both reports run out of
// memory after the counting, with `message` and nothing printed.  The
// ladder's steps (15 %) are finer than the reports' share (some 40 % more
// than the count), so the limit need not be known in advance.  One worker
// counts, so that the counting's own share does not grow with the machine's
// cores and hide the reports' behind it.
void expectReportsToRunOutAfterCounting(const QString& directory, const QByteArray& file,
                                        const QByteArray& count, const QByteArray& message) {
    const int limit = smallestLimitToCount(directory, file, "1", count);
    ASSERT_NE(limit, 0);
    for (const QList<QByteArray>& arguments :
         {QList<QByteArray>{"-w", file}, QList<QByteArray>{file}}) {
        SCOPED_TRACE(arguments.first().toStdString() + ", limit " + std::to_string(limit) + " MB");
        const Outcome result = runWithin(limit, arguments, directory, "1");
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err.toStdString(), message.toStdString());
        EXPECT_EQ(result.status, 1);
    }
}

// To sort, the reports need an entry of some 40 bytes for each word.
TEST(CliHostileMemory, OutOfMemoryWhileSortingEndsWithAMessage) {
    if (addressSanitized) {
        GTEST_SKIP() << "a sanitized program cannot run under an address-space limit";
    }
    const ByteNamedFolder folder;
    ASSERT_TRUE(folder.directory.isValid());
    const QString directory = folder.directory.path();
    writeDistinctWords(QFile::encodeName(directory) + '/' + manyWordsName, manyWords);
    expectReportsToRunOutAfterCounting(directory, manyWordsName, "3000000 (3000000)\n",
                                       outOfMemoryWhileSorting(manyWordsName));
}

// Whatever the limit, a report is printed whole or not at all, so that a
// script that reads it never takes the lines printed before memory ran out
// for all of them.  From `limit` (the smallest at which -c counts `file`)
// up in steps of 4 % to one at which the report is printed, each run prints
// `whole` with status 0, or nothing, the line of the stage that ran out and
// status 1.
void expectWholeReportOrNone(const QString& directory, const QByteArray& file,
                             const QList<QByteArray>& arguments, const QByteArray& threads,
                             int limit, const QByteArray& whole) {
    const QList<QByteArray> stageLines{
        QByteArray("lexitally: out of memory while counting ") + file + '\n',
        outOfMemoryWhileSorting(file), outOfMemoryWhilePrinting(file)};
    for (int step = 0; step < 40; ++step, limit += limit * 4 / 100) {
        SCOPED_TRACE(testing::Message()
                     << "threads " << threads.toStdString() << ", limit " << limit << " MB");
        const Outcome result = runWithin(limit, arguments, directory, threads);
        if (result.status == 0) {
            EXPECT_TRUE(result.out == whole) << result.out.size() << " bytes";
            EXPECT_EQ(result.err, "");
            return;
        }
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out.size(), 0);
        EXPECT_TRUE(stageLines.contains(result.err)) << result.err.toStdString();
    }
    ADD_FAILURE() << "the report was not printed within 40 steps";
}

// The report of three million words on many workers, each of whose
// formatting threads takes memory for the lines it formats.
TEST(CliHostileMemory, ReportIsPrintedWholeOrNotAtAll) {
    if (addressSanitized) {
        GTEST_SKIP() << "a sanitized program cannot run under an address-space limit";
    }
    const ByteNamedFolder folder;
    ASSERT_TRUE(folder.directory.isValid());
    const QString directory = folder.directory.path();
    writeDistinctWords(QFile::encodeName(directory) + '/' + manyWordsName, manyWords);
    const int limit = smallestLimitToCount(directory, manyWordsName, "64", "3000000 (3000000)\n");
    ASSERT_NE(limit, 0);
    for (const QList<QByteArray>& arguments :
         {QList<QByteArray>{"-w", manyWordsName}, QList<QByteArray>{manyWordsName}}) {
        const Outcome unlimited = runBytes(
            QList<QByteArray>{"env", "LEXITALLY_THREADS=4", QFile::encodeName(binary)} + arguments,
            directory);
        ASSERT_EQ(unlimited.status, 0);
        ASSERT_EQ(unlimited.out.count('\n'), manyWords);
        SCOPED_TRACE(arguments.first().toStdString());
        expectWholeReportOrNone(directory, manyWordsName, arguments, "64", limit, unlimited.out);
    }
}

// To print, a report needs room for its longest line besides the tally,
// which holds the word whole already.  A word of 100 MB, after enough short
// words for several blocks of output, is printed with them or not at all,
// never after them alone.
TEST(CliHostileMemory, LongestLineIsPrintedWholeOrNotAtAll) {
    if (addressSanitized) {
        GTEST_SKIP() << "a sanitized program cannot run under an address-space limit";
    }
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    constexpr int wordBytes = 100'000'000;
    constexpr int shortWords = 20'000;
    QByteArray words;
    QByteArray alphabetical;
    for (int i = 0; i < shortWords; ++i) {
        const QByteArray word = 'a' + QByteArray::number(100000 + i).mid(1);
        words += word + ' ';
        alphabetical += word + " (1)\n";
    }
    writeRun(directory.filePath(QStringLiteral("word.txt")), 'x', wordBytes, "\n" + words);
    alphabetical += QByteArray(wordBytes, 'x') + " (1)\n";
    const QByteArray count =
        QByteArray::number(shortWords + 1) + " (" + QByteArray::number(shortWords + 1) + ")\n";
    const Outcome byFrequency = runBytes({QFile::encodeName(binary), "word.txt"}, directory.path());
    ASSERT_EQ(byFrequency.status, 0);
    ASSERT_EQ(byFrequency.out.size(), alphabetical.size());
    const int limit = smallestLimitToCount(directory.path(), "word.txt", "1", count);
    ASSERT_NE(limit, 0);
    expectWholeReportOrNone(directory.path(), "word.txt", {"-w", "word.txt"}, "1", limit,
                            alphabetical);
    expectWholeReportOrNone(directory.path(), "word.txt", {"word.txt"}, "1", limit,
                            byFrequency.out);
}

}  // namespace
