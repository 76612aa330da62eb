// The bytes of the parser's positional arguments, found again in the
// argument vector.

#include "cli/arguments.h"

#include <gtest/gtest.h>

#include <QString>
#include <QTextCodec>
#include <vector>

namespace {

// Hex of each entry, for readable failures of bytes that are not text.
std::vector<std::string> hexOf(const QList<QByteArray>& list) {
    std::vector<std::string> hex;
    for (const QByteArray& bytes : list) {
        hex.push_back(bytes.toHex().toStdString());
    }
    return hex;
}

struct MatchCase {
    const char* name;
    QList<QByteArray> argv;    // the program's name first
    std::vector<int> sources;  // the entries the parser took as positional
};

// The parser's texts are made from the entries the way QCoreApplication
// decodes them.  Under UTF-8, as here, every invalid byte decodes to U+FFFD,
// so "\xFE" and "\xFF" are the same text: the right entry must still be
// found.
TEST(PositionalArgumentBytes, FindsTheEntryEachArgumentCameFrom) {
    QTextCodec* const localeCodec = QTextCodec::codecForLocale();
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    ASSERT_EQ(QString::fromLocal8Bit("\xFE"), QString::fromLocal8Bit("\xFF"));
    const MatchCase cases[] = {
        {"one name", {"lexitally", "a.txt"}, {1}},
        {"options before and after", {"lexitally", "-c", "caf\xE9.txt", "-w"}, {2}},
        {"after --", {"lexitally", "-c", "--", "\xFF.txt"}, {3}},
        {"a name like an option, after --", {"lexitally", "-w", "--", "-w"}, {3}},
        {"a second -- is a name", {"lexitally", "--", "--", "\xFE"}, {2, 3}},
        {"a name like an option's letter", {"lexitally", "-c", "c", "-w"}, {2}},
        {"a dash is a name", {"lexitally", "-", "-c"}, {1}},
        {"a name like an option's long form", {"lexitally", "--count", "--", "--count"}, {3}},
        {"bytes that decode alike, in order",
         {"lexitally", "\xFE", "\xFF", "\xFE", "-c"},
         {1, 2, 3}},
        {"the same name twice", {"lexitally", "a\xFF", "-c", "a\xFF"}, {1, 3}},
        {"an ASCII name after an option of its text",
         {"lexitally", "-c", "--", "-c", "\xFE", "\xFF"},
         {3, 4, 5}},
        // The program's own name is no file name, however it decodes.
        {"program named like the file", {"/opt/\xFE/x", "/opt/\xFF/x"}, {1}},
        {"no positional argument", {"lexitally", "-c", "-w"}, {}},
    };
    for (const MatchCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        QStringList positional;
        QList<QByteArray> expected;
        for (const int source : testCase.sources) {
            positional.append(QString::fromLocal8Bit(testCase.argv.at(source)));
            expected.append(testCase.argv.at(source));
        }
        EXPECT_EQ(hexOf(positionalArgumentBytes(testCase.argv, positional)), hexOf(expected));
    }
    QTextCodec::setCodecForLocale(localeCodec);
}

// A text that no entry decodes to (the parser never gives one) keeps its
// own encoding rather than borrowing another entry's bytes.
TEST(PositionalArgumentBytes, TextInNoEntryKeepsItsOwnEncoding) {
    const QList<QByteArray> argv{"lexitally", "a.txt"};
    const QStringList positional{QStringLiteral("a.txt"), QStringLiteral("b.txt")};
    EXPECT_EQ(hexOf(positionalArgumentBytes(argv, positional)),
              hexOf({QByteArray("a.txt"), QByteArray("b.txt")}));
}

}  // namespace
