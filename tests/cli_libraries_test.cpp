// End-to-end runs on a system that lacks the libraries loaded at first use:
// a run on a format that needs none of them never touches them, and a run
// that needs one ends with one line on standard error and status 1.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "archives.h"
#include "cli_support.h"
#include "sonames.h"

namespace {

const QString binary = lexitallyBinary();

const QByteArray text = "b a b\nc b\n";
const QByteArray report = "(3) b\n(1) a\n(1) c\n";

struct LoadCase {
    const char* name;
    const char* file;
    QByteArray bytes;
    // The stand-ins put first on the loader's path, and the library the run
    // must say it cannot load: none for a format whose library is linked,
    // or that this build decodes without one (gzip without ISA-L).
    std::vector<const char*> hidden;
    const char* blamed;
    const char* threads = "1";
};

std::ostream& operator<<(std::ostream& stream, const LoadCase& testCase) {
    return stream << testCase.name;
}

const std::vector<const char*> all{liblzmaSoname, libbz2Soname, liblz4Soname, libisalSoname,
                                   libarchiveSoname};

// Small gzip members in a tar: counted on the container's workers, several
// at once, so that the failure comes back from a worker.
QByteArray tarOfGzipMembers() {
    std::vector<Member> members;
    for (int i = 0; i < 16; ++i) {
        members.push_back(
            {"part" + QByteArray::number(i) + ".gz", archiveOf(Compression::gzip, text)});
    }
    return containerOf(Packing::ustar, members);
}

class Loading : public testing::TestWithParam<LoadCase> {};

// Each stand-in is an empty file of the library's soname in a folder that
// LD_LIBRARY_PATH puts before the system's: the dynamic loader takes it and
// refuses it ("file too short"), as it would refuse a library that is not
// there, and nothing on the system changes.  A program that linked the
// library would not even start.
TEST_P(Loading, NeedsOnlyTheLibrariesOfItsFormats) {
    const LoadCase& testCase = GetParam();
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QString standIns = directory.filePath(QStringLiteral("lib"));
    ASSERT_TRUE(QDir().mkpath(standIns));
    for (const char* const soname : testCase.hidden) {
        if (*soname != '\0') {
            QFile standIn(QDir(standIns).filePath(QString::fromLatin1(soname)));
            ASSERT_TRUE(standIn.open(QIODevice::WriteOnly));
        }
    }
    ASSERT_FALSE(writeFixture(directory.path(), {testCase.file, testCase.bytes}).isEmpty());

    const Outcome outcome = runBytes({"env", "LD_LIBRARY_PATH=" + QFile::encodeName(standIns),
                                      QByteArray("LEXITALLY_THREADS=") + testCase.threads,
                                      QFile::encodeName(binary), testCase.file},
                                     directory.path());
    if (testCase.blamed == nullptr || *testCase.blamed == '\0') {
        EXPECT_EQ(outcome.out, report);
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(outcome.status, 0);
        return;
    }
    const QByteArray soname = testCase.blamed;
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, QByteArray("lexitally: ") + testCase.file + ": cannot load " + soname +
                               " (" + QFile::encodeName(standIns) + '/' + soname +
                               ": file too short)\n");
    EXPECT_EQ(outcome.status, 1);
}

// The merge reads compressed reports through the same decoders: a report
// whose library is missing ends the merge with one line, before any report.
TEST(MissingLibraries, MergeSaysWhichLibraryItCannotLoad) {
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QString standIns = directory.filePath(QStringLiteral("lib"));
    ASSERT_TRUE(QDir().mkpath(standIns));
    QFile standIn(QDir(standIns).filePath(QString::fromLatin1(liblzmaSoname)));
    ASSERT_TRUE(standIn.open(QIODevice::WriteOnly));
    ASSERT_FALSE(writeFixture(directory.path(), {"a.txt", "a (1)\nb (2)\n"}).isEmpty());
    ASSERT_FALSE(
        writeFixture(directory.path(), {"b.xz", archiveOf(Compression::xz, "a (2)\nc (1)\n")})
            .isEmpty());

    const Outcome outcome =
        runBytes({"env", "LD_LIBRARY_PATH=" + QFile::encodeName(standIns),
                  QFile::encodeName(QStringLiteral(LEXITALLY_MERGE_BINARY)), "-w", "a.txt", "b.xz"},
                 directory.path());
    const QByteArray soname = liblzmaSoname;
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "lexitally-merge: cannot load " + soname + " (" +
                               QFile::encodeName(standIns) + '/' + soname + ": file too short)\n");
    EXPECT_EQ(outcome.status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    MissingLibraries, Loading,
    testing::Values(
        LoadCase{"plain text", "a.txt", text, all, nullptr},
        LoadCase{"zstd, whose library Qt loads", "a.zst", archiveOf(Compression::zstd, text), all,
                 nullptr},
        LoadCase{"compress, our own", "a.Z", archiveOf(Compression::compress, text), all, nullptr},
        LoadCase{"gzip", "a.gz", archiveOf(Compression::gzip, text), all, libisalSoname},
        LoadCase{"xz", "a.xz", archiveOf(Compression::xz, text), all, liblzmaSoname},
        LoadCase{"xz in blocks, on four workers", "a.xz", xzInBlocks(text, 4), all, liblzmaSoname,
                 "4"},
        LoadCase{"lzip", "a.lz", archiveOf(Compression::lzip, text), all, liblzmaSoname},
        LoadCase{"lzma", "a.lzma", archiveOf(Compression::lzma, text), all, liblzmaSoname},
        LoadCase{"bzip2", "a.bz2", archiveOf(Compression::bzip2, text), all, libbz2Soname},
        LoadCase{"lz4", "a.lz4", archiveOf(Compression::lz4, text), all, liblz4Soname},
        // Only liblzma missing: the others load when their formats come.
        LoadCase{"bzip2 without liblzma",
                 "a.bz2",
                 archiveOf(Compression::bzip2, text),
                 {liblzmaSoname},
                 nullptr},
        LoadCase{"tar", "a.tar", containerOf(Packing::ustar, {{"a.txt", text}}), all,
                 libarchiveSoname},
        LoadCase{"zip", "a.zip", containerOf(Packing::zipDeflated, {{"a.txt", text}}), all,
                 libarchiveSoname},
        LoadCase{"gzip members of a tar, on four workers",
                 "a.tar",
                 tarOfGzipMembers(),
                 {libisalSoname},
                 libisalSoname,
                 "4"}));

}  // namespace
