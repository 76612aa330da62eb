// End-to-end runs with the number of workers set by LEXITALLY_THREADS: every
// count gives the same bytes, from a file, a pipe and an archive, and a setting
// that is not an integer from 1 to 1024 is refused before the file is looked
// at.

#include <unistd.h>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <random>
#include <string>

#include "archives.h"
#include "cli_support.h"
#include "reference.h"

namespace {

const QString binary = lexitallyBinary();

Outcome runWithThreads(const QString& setting, const QStringList& arguments,
                       const QString& directory) {
    QStringList command{QStringLiteral("LEXITALLY_THREADS=") + setting, binary};
    command.append(arguments);
    return run(QStringLiteral("env"), command, directory);
}

TEST(CliThreads, SettingOutsideOneTo1024IsRefused) {
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    ASSERT_FALSE(writeFixture(directory.path(), {"words.txt", "a b a\n"}).isEmpty());
    for (const char* setting : {"0", "-1", "+2", " 2", "2 ", "1.5", "abc", "", "0x10", "1025",
                                "100000", "4294967295", "99999999999999999999"}) {
        SCOPED_TRACE(setting);
        // The file does not exist either: the setting is refused first.
        for (const char* file : {"words.txt", "absent.txt"}) {
            const Outcome result =
                runWithThreads(QString::fromUtf8(setting),
                               {QStringLiteral("-c"), QString::fromUtf8(file)}, directory.path());
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err.toStdString(),
                      std::string("lexitally: LEXITALLY_THREADS must be an integer from 1 to "
                                  "1024, not \"") +
                          setting + "\"\n");
            EXPECT_EQ(result.status, 1);
        }
    }
}

// Text of several megabytes, so that it is worth many workers: words in
// several scripts, CR LF line ends, commas and tabs, a few bytes that are not
// UTF-8, a word of 3 MB that no range holds whole, and a byte-order mark at
// the start and one inside.
QByteArray mixedText() {
    std::mt19937 random(4242);
    const char* const pieces[] = {"the",
                                  "The",
                                  "word",
                                  "caf\xC3\xA9",
                                  "\xD0\x96\xD0\xB8",
                                  "\xE6\x97\xA5\xE6\x9C\xAC",
                                  "\xF0\x9F\x98\x80",
                                  "a,b",
                                  "x\ty",
                                  "\xEF\xBB\xBFx",
                                  "end.",
                                  "\xFF",
                                  "\xE6\x97"};
    const char* const gaps[] = {" ", " ", " ", "\n", "\r\n", "  ", "\t ", " \xC2\xA0"};
    QByteArray text = "\xEF\xBB\xBF";
    while (text.size() < 5'000'000) {
        text += pieces[random() % std::size(pieces)];
        if (random() % 3 == 0) {
            text += QByteArray::number(static_cast<int>(random() % 5000));
        }
        text += gaps[random() % std::size(gaps)];
        if (text.size() > 2'000'000 && text.size() < 2'000'100) {
            text += QByteArray(3'000'000, 'L') + " ";
        }
    }
    return text;
}

TEST(CliThreads, EveryNumberOfWorkersPrintsTheSameBytes) {
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QByteArray text = mixedText();
    ASSERT_FALSE(writeFixture(directory.path(), {"mixed.txt", text}).isEmpty());
    const ReferenceCounts expected = referenceCount(loadText(text));
    const QByteArray byCount = referenceReport(expected.countMap, false);
    const QByteArray alphabetical = referenceReport(expected.countMap, true);
    const QByteArray summary = QByteArray::number(expected.words) + " (" +
                               QByteArray::number(expected.countMap.size()) + ")\n";
    for (const char* threads : {"1", "2", "7", "16"}) {
        for (const bool throughPipe : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << threads << " workers" << (throughPipe ? ", through a pipe" : ""));
            const struct {
                const char* option;
                const QByteArray& out;
            } reports[] = {{"-c", summary}, {"-w", alphabetical}, {"", byCount}};
            for (const auto& report : reports) {
                const char* const command =
                    throughPipe
                        ? "cat mixed.txt | exec env LEXITALLY_THREADS=%1 \"$0\" %2 /dev/stdin"
                        : "exec env LEXITALLY_THREADS=%1 \"$0\" %2 mixed.txt";
                const QString script = QString::fromUtf8(command).arg(
                    QString::fromUtf8(threads), QString::fromUtf8(report.option));
                const Outcome result = run(
                    QStringLiteral("sh"), {QStringLiteral("-c"), script, binary}, directory.path());
                EXPECT_TRUE(result.out == report.out) << report.option << ": " << result.out.size()
                                                      << " bytes, expected " << report.out.size();
                EXPECT_EQ(result.err, "");
                EXPECT_EQ(result.status, 0);
            }
        }
    }
}

// The same text in each archive format, several members of it, decoded by
// one thread while the others count: every number of workers gives the
// plain text's report.
TEST(CliThreads, ArchivesPrintTheSameBytesOnEveryNumberOfWorkers) {
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QByteArray text = mixedText();
    const ReferenceCounts expected = referenceCount(loadText(text));
    const QByteArray alphabetical = referenceReport(expected.countMap, true);
    const QByteArray summary = QByteArray::number(expected.words) + " (" +
                               QByteArray::number(expected.countMap.size()) + ")\n";
    for (const Compression format : archiveFormats) {
        const QByteArray archive =
            archiveOf(format, text, {int(text.size() / 4), int(text.size() / 4 * 3)});
        ASSERT_FALSE(writeFixture(directory.path(), {"mixed.archive", archive}).isEmpty());
        for (const char* threads : {"1", "2", "7"}) {
            for (const bool throughPipe : {false, true}) {
                SCOPED_TRACE(testing::Message() << extensionOf(format) << ", " << threads
                                                << " workers" << (throughPipe ? ", pipe" : ""));
                const struct {
                    const char* option;
                    const QByteArray& out;
                } reports[] = {{"-c", summary}, {"-w", alphabetical}};
                for (const auto& report : reports) {
                    const char* const command =
                        throughPipe ? "cat mixed.archive | exec env LEXITALLY_THREADS=%1 \"$0\" %2 "
                                      "/dev/stdin"
                                    : "exec env LEXITALLY_THREADS=%1 \"$0\" %2 mixed.archive";
                    const QString script = QString::fromUtf8(command).arg(
                        QString::fromUtf8(threads), QString::fromUtf8(report.option));
                    const Outcome result =
                        run(QStringLiteral("sh"), {QStringLiteral("-c"), script, binary},
                            directory.path());
                    EXPECT_TRUE(result.out == report.out)
                        << report.option << ": " << result.out.size() << " bytes, expected "
                        << report.out.size();
                    EXPECT_EQ(result.err, "");
                    EXPECT_EQ(result.status, 0);
                }
            }
        }
    }
}

}  // namespace

// The sanitizers reserve terabytes of address space for their shadow
// memory, so a sanitized program cannot start under an address-space limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// 60 MB of 100,000 distinct words, enough for the report to sort and format
// on several threads: "w00000 " to "w99999 ", ten to a line, over and over.
QByteArray sixtyMegabytes() {
    QByteArray text;
    text.reserve(60'000'000);
    for (int i = 0; text.size() < 60'000'000; ++i) {
        text += 'w' + QByteArray::number(100000 + i % 100000).mid(1) + (i % 10 == 9 ? '\n' : ' ');
    }
    return text;
}

// The most threads the setting allows cost what the work needs, not what the
// setting says: a six-byte pipe and a 60 MB file at LEXITALLY_THREADS=1024
// run under limits on address space and on processes that a run at the
// default passes, and print what it prints.  The limit on processes binds
// no one but an ordinary user, so root runs them as nobody.
TEST(CliThreads, TheMostThreadsRunWithinTheLimitsOfTheDefault) {
    if (sanitized) {
        GTEST_SKIP() << "a sanitized program cannot run under an address-space limit";
    }
    QList<QByteArray> asUser;
    if (geteuid() == 0) {
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) {
            GTEST_SKIP() << "running as root and setpriv is missing";
        }
        asUser = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    const FolderForAnotherUser directory;
    ASSERT_TRUE(directory.isValid());
    ASSERT_FALSE(writeFixture(directory.path(), {"sixty.txt", sixtyMegabytes()}).isEmpty());
    ASSERT_TRUE(QFile::setPermissions(directory.filePath(QStringLiteral("sixty.txt")),
                                      QFileDevice::ReadOwner | QFileDevice::ReadOther));
    // 200 MB of address space and 24 processes: the default, on any number
    // of CPUs, starts four counting threads for the file at most.
    const QList<QByteArray> limits{"prlimit", "--as=200000000", "--nproc=24"};
    const QByteArray prog = QFile::encodeName(directory.program());
    // The pipe is made by the ordinary user's shell: a pipe of root's could
    // not be opened again as /dev/stdin by another user.
    const QList<QByteArray> throughPipe{"sh", "-c", "printf 'a b c\\n' | exec \"$@\" -c /dev/stdin",
                                        "sh"};
    const struct {
        const char* name;
        QList<QByteArray> shell;
        QList<QByteArray> arguments;
        QByteArray out;  // empty: the report, the same at every setting
    } runs[] = {
        {"six-byte pipe", throughPipe, {}, "3 (3)\n"},
        {"60 MB file, -c", {}, {"-c", "sixty.txt"}, "8571429 (100000)\n"},
        {"60 MB file, report", {}, {"sixty.txt"}, ""},
    };
    for (const auto& testCase : runs) {
        QByteArray defaultOut;
        for (const QByteArray setting : {"", "LEXITALLY_THREADS=1024"}) {
            SCOPED_TRACE(testing::Message() << testCase.name << ", "
                                            << (setting.isEmpty() ? "default" : setting.data()));
            QList<QByteArray> command = asUser + testCase.shell + QList<QByteArray>{"env"};
            if (!setting.isEmpty()) {
                command << setting;
            }
            command += limits + QList<QByteArray>{prog} + testCase.arguments;
            const Outcome result = runBytes(command, directory.path());
            EXPECT_EQ(result.err.toStdString(), "");
            EXPECT_EQ(result.status, 0);
            if (!testCase.out.isEmpty()) {
                EXPECT_EQ(result.out.toStdString(), testCase.out.toStdString());
            } else if (setting.isEmpty()) {
                EXPECT_EQ(result.out.count('\n'), 100000);
                defaultOut = result.out;
            } else {
                EXPECT_TRUE(result.out == defaultOut) << result.out.size() << " bytes";
            }
        }
    }
}
