// End-to-end runs with the number of workers set by LEXITALLY_THREADS: every
// count gives the same bytes, from a file, a pipe and an archive, and a setting
// that is not a positive integer is refused before the file is looked at.

#include <QFile>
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

TEST(CliThreads, SettingThatIsNotAPositiveIntegerIsRefused) {
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    ASSERT_FALSE(writeFixture(directory.path(), {"words.txt", "a b a\n"}).isEmpty());
    for (const char* setting :
         {"0", "-1", "+2", " 2", "2 ", "1.5", "abc", "", "0x10", "99999999999999999999"}) {
        SCOPED_TRACE(setting);
        // The file does not exist either: the setting is refused first.
        for (const char* file : {"words.txt", "absent.txt"}) {
            const Outcome result =
                runWithThreads(QString::fromUtf8(setting),
                               {QStringLiteral("-c"), QString::fromUtf8(file)}, directory.path());
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(
                result.err.toStdString(),
                std::string("lexitally: LEXITALLY_THREADS must be a positive integer, not \"") +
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
