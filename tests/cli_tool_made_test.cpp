// End-to-end runs on archives as the usual tools write them (GNU cpio and
// tar, bsdtar, lzip, bzip2), made here by those tools in a fresh folder:
// hard links, an early cpio trailer, a tar without its end blocks, sparse
// files, and the data the decompressors pass over after a stream.
#include <QFileInfo>
#include <QTemporaryDir>
#include <deque>
#include <string>
#include <vector>

#include "cli_support.h"

namespace {

const QString binary = lexitallyBinary();

const QByteArray notReadable = "THE INPUT FILE IS NOT READABLE\ntype: \"{prog} -h\" for help.\n";

// A fixture made by a shell script, and a shell command line that runs the
// program ("$0") on it, both in the same fresh folder.  "{at}" in the
// standard error expected stands for the size of the file `m` the script
// made, plus `pastM`: where the bytes after the members a tool wrote are.
struct ToolCase {
    std::string name;
    QString make;
    QString run;
    QByteArray out;
    int status = 0;
    QByteArray err = {};
    qint64 pastM = 0;
};

std::ostream& operator<<(std::ostream& stream, const ToolCase& testCase) {
    return stream << testCase.name;
}

Outcome runShell(const QString& script, const QString& directory) {
    return run(QStringLiteral("sh"), {QStringLiteral("-c"), script, binary}, directory);
}

class ToolMade : public testing::TestWithParam<ToolCase> {};

TEST_P(ToolMade, PrintsExactly) {
    const ToolCase& testCase = GetParam();
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const Outcome made = runShell(QStringLiteral("set -e; ") + testCase.make, directory.path());
    ASSERT_EQ(made.status, 0) << made.err.toStdString();
    const Outcome result = runShell(testCase.run, directory.path());
    EXPECT_EQ(result.out.toStdString(),
              QByteArray(testCase.out).replace("{prog}", binary.toUtf8()).toStdString());
    QByteArray err = testCase.err;
    if (err.contains("{at}")) {
        const QFileInfo members(directory.filePath(QStringLiteral("m")));
        ASSERT_TRUE(members.exists());
        err.replace("{at}", QByteArray::number(members.size() + testCase.pastM));
    }
    EXPECT_EQ(result.err.toStdString(), err.toStdString());
    EXPECT_EQ(result.status, testCase.status);
}

const QString fromTheFile = QStringLiteral("exec \"$0\" -w f");
const QString fromAPipe = QStringLiteral("cat f | exec \"$0\" -w /dev/stdin");

// Two files of two links each.  The formats that store the data with every
// link, and those that store it with the last one only.
std::vector<ToolCase> hardLinkCases() {
    const QString files =
        QStringLiteral("printf 'alpha beta alpha\\n' > a; ln a b; printf 'gamma\\n' > c; ln c d; ");
    const QByteArray words = "alpha (2)\nbeta (1)\ngamma (1)\n";
    std::vector<ToolCase> cases;
    for (const char* cpioFormat : {"odc", "bin", "hpodc", "hpbin", "newc", "crc"}) {
        const QString make =
            files + QStringLiteral("ls a b c d | cpio -o --quiet -H %1 > f").arg(cpioFormat);
        cases.push_back(
            {std::string("cpio -H ") + cpioFormat + ": hard links", make, fromTheFile, words});
        cases.push_back({std::string("cpio -H ") + cpioFormat + ": hard links, from a pipe", make,
                         fromAPipe, words});
    }
    for (const char* bsdFormat : {"cpio", "newc"}) {
        cases.push_back({std::string("bsdtar --format ") + bsdFormat + ": hard links",
                         files + QStringLiteral("bsdtar --format %1 -cf f a b c d").arg(bsdFormat),
                         fromTheFile, words});
    }
    // The link that carries newc's data may come first in the list, the
    // others after it, empty.
    cases.push_back({"cpio -H odc: a link named before its file",
                     files + QStringLiteral("ls d b c a | cpio -o --quiet -H odc > f"), fromTheFile,
                     words});
    return cases;
}

// GNU cpio ends at an entry named TRAILER!!!, whatever its type.
std::vector<ToolCase> trailerCases() {
    std::vector<ToolCase> cases;
    for (const char* cpioFormat : {"newc", "odc", "bin"}) {
        const QString links = QStringLiteral(
            "ln -s target 'TRAILER!!!'; printf 'one two\\n' > z; printf 'three\\n' > y; ");
        cases.push_back(
            {std::string("cpio -H ") + cpioFormat + ": a symbolic link TRAILER!!! first",
             links + QStringLiteral("printf 'TRAILER!!!\\nz\\n' | "
                                    "cpio -o --quiet -H %1 > f")
                         .arg(cpioFormat),
             QStringLiteral("exec \"$0\" -c f"), "0 (0)\n"});
        cases.push_back(
            {std::string("cpio -H ") + cpioFormat + ": a symbolic link TRAILER!!! second",
             links + QStringLiteral("printf 'z\\nTRAILER!!!\\ny\\n' | "
                                    "cpio -o --quiet -H %1 > f")
                         .arg(cpioFormat),
             fromTheFile, "one (1)\ntwo (1)\n"});
    }
    return cases;
}

QByteArray truncatedTarAt(int offset) {
    return "lexitally: f: damaged at byte " + QByteArray::number(offset) +
           " (tar: Truncated tar archive)\n";
}

// Two files of one block each: their headers at 0 and 1024, the end blocks
// at 2048.
std::vector<ToolCase> tarEndCases() {
    const QString two = QStringLiteral(
        "printf 'alpha beta\\n' > a; printf 'gamma\\n' > b; tar --format=%1 -cf whole a b; ");
    const QByteArray words = "alpha (1)\nbeta (1)\ngamma (1)\n";
    std::vector<ToolCase> cases;
    for (const char* tarFormat : {"gnu", "ustar"}) {
        const std::string name = std::string("tar --format=") + tarFormat + ": ";
        cases.push_back({name + "no end blocks",
                         two.arg(tarFormat) + QStringLiteral("head -c 2048 whole > f"), fromTheFile,
                         words});
        cases.push_back({name + "no end blocks, from a pipe",
                         two.arg(tarFormat) + QStringLiteral("head -c 2048 whole > f"), fromAPipe,
                         words});
        cases.push_back({name + "only the first file, no end blocks",
                         two.arg(tarFormat) + QStringLiteral("head -c 1024 whole > f"), fromTheFile,
                         "alpha (1)\nbeta (1)\n"});
        cases.push_back({name + "cut inside the second file's data",
                         two.arg(tarFormat) + QStringLiteral("head -c 1540 whole > f"), fromTheFile,
                         notReadable, 1, truncatedTarAt(1540)});
        cases.push_back({name + "cut after the second file's header",
                         two.arg(tarFormat) + QStringLiteral("head -c 1536 whole > f"), fromTheFile,
                         notReadable, 1, truncatedTarAt(1536)});
        cases.push_back({name + "cut inside the second file's header",
                         two.arg(tarFormat) + QStringLiteral("head -c 1100 whole > f"), fromTheFile,
                         notReadable, 1, truncatedTarAt(1024)});
    }
    return cases;
}

// The sparse formats GNU tar writes: the old GNU one, and pax's three.
const char* const sparseFormats[] = {
    "--format=gnu",
    "--format=pax --sparse-version=0.0",
    "--format=pax --sparse-version=0.1",
    "--format=pax --sparse-version=1.0",
};

// A file that is all hole: its 70000 zeros are one word.
std::vector<ToolCase> sparseCases() {
    std::vector<ToolCase> cases;
    for (const char* tarFormat : sparseFormats) {
        const QString make =
            QStringLiteral("truncate -s 70000 h; tar --sparse %1 -cf f h").arg(tarFormat);
        cases.push_back({std::string("tar ") + tarFormat + ": all hole", make,
                         QStringLiteral("exec \"$0\" -c f"), "1 (1)\n"});
        cases.push_back({std::string("tar ") + tarFormat + ": all hole, from a pipe", make,
                         QStringLiteral("cat f | exec \"$0\" -c /dev/stdin"), "1 (1)\n"});
    }
    return cases;
}

// A text of two members or streams (of several bzip2 blocks), then bytes
// that `lzip -d` (and `xz --format=lzip -d`) or `bzip2 -d` pass over with
// status 0, or fail on, on one worker and on several.
std::vector<ToolCase> trailingDataCases() {
    const QString text =
        QStringLiteral("seq 1 30000 > t; head -c 60000 t > t1; tail -c +60001 t > t2; ");
    const QString lzip =
        text + QStringLiteral("lzip -c t1 > m; lzip -c t2 >> m; cp m f; printf '%1' >> f");
    const QString bzip2 =
        text + QStringLiteral("bzip2 -1 -c t1 > m; bzip2 -1 -c t2 >> m; cp m f; printf '%1' >> f");
    // What the decoder says of the bytes it fails on, and where, past the
    // members; none where they are passed over.
    struct Trailing {
        const char* what;
        const char* bytes;  // for printf
        const char* problem;
        int past;
    };
    const Trailing lzipCases[] = {
        {"text", "hello world\\n", nullptr, 0},
        {"zeros", "\\0\\0\\0\\0\\0\\0\\0\\0", nullptr, 0},
        {"one byte of the magic", "Lxxxxxxx", nullptr, 0},
        {"five bytes, not opening as the magic", "LZxxx", nullptr, 0},
        {"the start of the magic at the end", "LZ", "lzip: unexpected end of input", 2},
        {"two bytes of the magic", "LZxxxxxx", "lzip: file format not recognized", 2},
        {"three bytes of the magic", "xZIPxxxxxxx", "lzip: file format not recognized", 0},
        {"a header of an unknown version", "LZIP\\002\\014\\0\\0\\0\\0",
         "lzip: unsupported options", 5},
    };
    const Trailing bzip2Cases[] = {
        {"text", "hello world\\n", nullptr, 0},
        {"a zero byte", "\\0", nullptr, 0},
        {"BZh and a level of 0", "BZh0xxxx", nullptr, 0},
        {"BZ and no h", "BZxxxxx", nullptr, 0},
        {"B at the end", "B", "bzip2: unexpected end of input", 1},
        {"a stream header at the end", "BZh9", "bzip2: unexpected end of input", 4},
        {"a stream header, then no block", "BZh9junkjunkjunk", "bzip2: data integrity error", 5},
    };
    std::vector<ToolCase> cases;
    const auto add = [&](const char* format, const QString& make, const Trailing& trailing) {
        for (const char* threads : {"1", "2", "4"}) {
            const bool passedOver = trailing.problem == nullptr;
            cases.push_back(
                {std::string(format) + ", then " + trailing.what + ", " + threads + " workers",
                 make.arg(QString::fromUtf8(trailing.bytes)),
                 QStringLiteral("LEXITALLY_THREADS=%1 exec \"$0\" -c f").arg(threads),
                 passedOver ? QByteArray("30000 (30000)\n") : notReadable, passedOver ? 0 : 1,
                 passedOver ? QByteArray()
                            : "lexitally: f: damaged at byte {at} (" +
                                  QByteArray(trailing.problem) + ")\n",
                 trailing.past});
        }
    };
    for (const Trailing& trailing : lzipCases) {
        add("lzip", lzip, trailing);
    }
    for (const Trailing& trailing : bzip2Cases) {
        add("bzip2", bzip2, trailing);
    }
    return cases;
}

// A 7z read in order, from inside another container or a compressed file,
// is held whole to be read, up to 256 MiB.
std::vector<ToolCase> heldSevenZipCases() {
    const QString seven =
        QStringLiteral("printf 'seven zip words\\n' > s; bsdtar --format 7zip -cf s.7z s; ");
    const QByteArray words = "seven (1)\nwords (1)\nzip (1)\n";
    // 7z stores a file of zeros as it is: a 7z of that size, which gzip
    // makes small.
    const QString zeros = QStringLiteral(
        "head -c %1 /dev/zero > z; bsdtar --format 7zip --options 7zip:compression=store "
        "-cf z.7z z; gzip -1 -c z.7z > f; rm z z.7z");
    return {
        {"7z: in a gzip file", seven + QStringLiteral("gzip -c s.7z > f"), fromTheFile, words},
        {"7z: in a gzip file, from a pipe", seven + QStringLiteral("gzip -c s.7z > f"), fromAPipe,
         words},
        {"7z: in a zip", seven + QStringLiteral("bsdtar --format zip -cf f s.7z"), fromTheFile,
         words},
        {"7z: in a 7z", seven + QStringLiteral("bsdtar --format 7zip -cf f s.7z"), fromTheFile,
         words},
        {"7z: in a tar, from a pipe", seven + QStringLiteral("tar -cf f s.7z"), fromAPipe, words},
        {"7z: in a gzip file, held in memory where no temporary file can be made",
         seven + QStringLiteral("gzip -c s.7z > f"),
         QStringLiteral("TMPDIR=/nonexistent exec \"$0\" -w f"), words},
        {"7z: itself from a pipe", seven + QStringLiteral("cp s.7z f"), fromAPipe, notReadable, 1,
         "lexitally: /dev/stdin: a 7z archive cannot be read from a pipe\n"},
        {"7z: of a megabyte of zeros, in a gzip file", zeros.arg(1 << 20),
         QStringLiteral("exec \"$0\" -c f"), "1 (1)\n"},
        {"7z: past 256 MiB, in a gzip file", zeros.arg(256 << 20),
         QStringLiteral("exec \"$0\" -c f"), notReadable, 1,
         "lexitally: f: a 7z archive inside a compressed file is larger than 256 MiB\n"},
    };
}

std::vector<ToolCase> allCases() {
    std::vector<ToolCase> cases;
    for (auto&& part : {hardLinkCases(), trailerCases(), tarEndCases(), sparseCases(),
                        trailingDataCases(), heldSevenZipCases()}) {
        cases.insert(cases.end(), part.begin(), part.end());
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Archives, ToolMade, testing::ValuesIn(allCases()));

// A sparse file with data counts as GNU tar extracts it, in every sparse
// format: holes at its start, between its data and at its end, and data
// that runs into a hole.
TEST(ToolMade, SparseFilesCountAsTarExtractsThem) {
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const Outcome made = runShell(
        QStringLiteral(
            "set -e; "
            "printf 'alpha beta\\n' > s1; truncate -s 100000 s1; printf 'gamma delta' >> s1; "
            "truncate -s 300000 s1; printf ' tail\\n' >> s1; truncate -s 400000 s1; "
            "truncate -s 200000 s2; printf 'middle words' >> s2; "
            "printf 'start' > s3; truncate -s 150000 s3"),
        directory.path());
    ASSERT_EQ(made.status, 0) << made.err.toStdString();
    for (const char* file : {"s1", "s2", "s3"}) {
        for (const char* tarFormat : sparseFormats) {
            SCOPED_TRACE(std::string(file) + ", tar " + tarFormat);
            const QString tar = QStringLiteral("tar --sparse %1 -cf f.tar %2; ")
                                    .arg(tarFormat, QString::fromUtf8(file));
            const Outcome extracted =
                runShell(tar + QStringLiteral("tar -xOf f.tar | exec \"$0\" -w /dev/stdin"),
                         directory.path());
            const Outcome counted =
                runShell(tar + QStringLiteral("exec \"$0\" -w f.tar"), directory.path());
            ASSERT_EQ(extracted.status, 0);
            EXPECT_FALSE(extracted.out.isEmpty());
            EXPECT_EQ(counted.out, extracted.out);
            EXPECT_EQ(counted.status, 0);
        }
    }
}

}  // namespace
