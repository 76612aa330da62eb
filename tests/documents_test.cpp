// The two documents compiled into the program: the bundle must hold the files
// of txt/ byte for byte, uncompressed, and the files must keep their CRLF
// line ends.  The committed license must be what its generator makes.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QResource>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <string>

#include "files.h"

namespace {

const QString sourceDir = QStringLiteral(LEXITALLY_SOURCE_DIR);
const QString gplSource = QStringLiteral("/usr/share/common-licenses/GPL-3");

// Where the text breaks the document's line-end rule, or "" when it keeps it:
// plain ASCII, every line ended by CR LF, no other carriage return.
std::string lineEndFault(const QByteArray& text) {
    if (text.isEmpty()) {
        return "the document is empty";
    }
    if (!text.endsWith("\r\n")) {
        return "the last line has no CR LF";
    }
    for (int i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        const std::string where = " at byte " + std::to_string(i);
        if (c == '\n' && (i == 0 || text.at(i - 1) != '\r')) {
            return "a line feed without a carriage return" + where;
        }
        if (c == '\r' && (i + 1 == text.size() || text.at(i + 1) != '\n')) {
            return "a carriage return without a line feed" + where;
        }
        if (static_cast<unsigned char>(c) > 0x7E || (c < 0x20 && c != '\r' && c != '\n')) {
            return "a byte that is not printable ASCII" + where;
        }
    }
    return "";
}

class Document : public testing::TestWithParam<const char*> {
protected:
    QString resourcePath() const {
        return QStringLiteral(":/txt/") + QString::fromUtf8(GetParam());
    }
    QString sourcePath() const {
        return sourceDir + QStringLiteral("/txt/") + QString::fromUtf8(GetParam());
    }
};

TEST_P(Document, IsStoredUncompressed) {
    const QResource resource(resourcePath());
    ASSERT_TRUE(resource.isValid()) << resourcePath().toStdString() << " is not in the bundle";
    EXPECT_EQ(resource.compressionAlgorithm(), QResource::NoCompression);
    // Uncompressed, the bundle's own bytes are the document.
    EXPECT_EQ(QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()),
                                      static_cast<int>(resource.size())),
              readRaw(sourcePath()));
}

TEST_P(Document, ReadsBackAsTheFileInTxt) {
    // Raw mode: no line-end conversion between the bundle and this comparison.
    EXPECT_EQ(readRaw(resourcePath()), readRaw(sourcePath()));
}

TEST_P(Document, HasCrLfLineEndsAndNoOtherCarriageReturn) {
    EXPECT_EQ(lineEndFault(readRaw(sourcePath())), "");
    EXPECT_EQ(lineEndFault(readRaw(resourcePath())), "");
}

INSTANTIATE_TEST_SUITE_P(Bundle, Document, testing::Values("LICENSE", "CHANGELOG"),
                         [](const testing::TestParamInfo<const char*>& document) {
                             return std::string(document.param);
                         });

TEST(Bundle, TxtHoldsOnlyTheTwoDocuments) {
    EXPECT_EQ(QDir(QStringLiteral(":/txt")).entryList(),
              (QStringList{QStringLiteral("CHANGELOG"), QStringLiteral("LICENSE")}));
}

TEST(LineEndFault, FindsEachKindOfFault) {
    EXPECT_EQ(lineEndFault("a\r\nb\r\n"), "");
    EXPECT_EQ(lineEndFault("\r\n\r\n   \r\n"), "");
    EXPECT_NE(lineEndFault(""), "");
    EXPECT_NE(lineEndFault("a\r\nb"), "");
    EXPECT_NE(lineEndFault("a\nb\r\n"), "");
    EXPECT_NE(lineEndFault("\nb\r\n"), "");
    EXPECT_NE(lineEndFault("a\rb\r\n"), "");
    EXPECT_NE(lineEndFault("a\r\r\n"), "");
    EXPECT_NE(lineEndFault("a\tb\r\n"), "");
    EXPECT_NE(lineEndFault("\xC3\xA9\r\n"), "");
}

TEST(LicenseGenerator, CommittedLicenseIsWhatTheScriptMakes) {
    if (!QFile::exists(gplSource)) {
        GTEST_SKIP() << gplSource.toStdString() << " is not installed here";
    }
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    ASSERT_FALSE(python.isEmpty()) << "python3 is needed to run txt/make-license.py";
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QString output = directory.filePath(QStringLiteral("LICENSE"));
    QProcess process;
    process.start(python, {sourceDir + QStringLiteral("/txt/make-license.py"), gplSource, output});
    ASSERT_TRUE(process.waitForFinished(60000));
    ASSERT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.readAllStandardError().toStdString(), "");
    ASSERT_EQ(process.exitCode(), 0);
    EXPECT_TRUE(readRaw(output) == readRaw(sourceDir + QStringLiteral("/txt/LICENSE")))
        << "txt/LICENSE differs from what txt/make-license.py generates; rerun the script";
}

}  // namespace
