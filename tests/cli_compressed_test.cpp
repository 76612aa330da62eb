// End-to-end runs on archives: each format counted as the text it holds, from
// a file and from a pipe, and every way an archive can be damaged refused.
// The archives are made here, through the compression libraries.

#include <sys/stat.h>
#include <zlib.h>
#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "archives.h"
#include "cli_support.h"

namespace {

const QString binary = lexitallyBinary();

const QByteArray notReadable = "THE INPUT FILE IS NOT READABLE\ntype: \"{prog} -h\" for help.\n";

// The counts of this text are 6 (3) and its report "(3) c (2) b (1) a".
const QByteArray sampleText = "b a b\nc c\r\nc\n";

const char* nameOf(Compression format) {
    switch (format) {
        case Compression::gzip:
            return "gzip";
        case Compression::zstd:
            return "zstd";
        case Compression::xz:
            return "xz";
        case Compression::bzip2:
            return "bzip2";
        case Compression::lz4:
            return "lz4";
        case Compression::lzip:
            return "lzip";
        case Compression::lzma:
            return "lzma";
        case Compression::compress:
            return "compress";
        case Compression::none:
            break;
    }
    return "text";
}

// The case names must outlive the table.
const char* caseName(Compression format, const char* what) {
    static std::deque<std::string> names;
    return names.emplace_back(std::string(nameOf(format)) + ": " + what).c_str();
}

// Another format than `format`, for a member that does not belong.
Compression otherThan(Compression format) {
    return format == Compression::gzip ? Compression::zstd : Compression::gzip;
}

// The line on standard error that refuses `file` for `reason`; kept for
// the table, which must outlive it.
QByteArray refusal(const std::string& file, const std::string& reason) {
    return QByteArray::fromStdString("lexitally: " + file + ": " + reason + "\n");
}

// The reason for compressed data damaged where the decoder stopped,
// `offset` bytes in; where the library does not say how far it got, past
// the bytes taken before the step that failed.
std::string damagedAt(Compression format, int offset, const std::string& problem,
                      bool placeKnown = true) {
    const std::string place = placeKnown   ? " at byte " + std::to_string(offset)
                              : offset > 0 ? " after byte " + std::to_string(offset)
                                           : "";
    return "damaged" + place + " (" + nameOf(format) + ": " + problem + ")";
}

constexpr const char* endsTooSoon = "unexpected end of input";

// What a format's library says of one kind of damage, and where its
// decoder stopped; `placeKnown` false where the library says only that a
// step failed (the damage is then told in the member, here the first).
struct Said {
    int at;
    const char* problem;
    bool placeKnown = true;
    bool fromEnd = true;  // `at` counts from the end of the first archive
};

// What each format's library says when bytes follow the archive that begin
// no member of it (garbage, or another format's member), where its decoder
// stopped counted from the end of the archive; and of a wrong checksum,
// counted from the archive's start.
struct DamageSaid {
    Said garbage;
    Said other;
    Said checksum;
};

DamageSaid damageSaid(Compression format) {
    switch (format) {
        case Compression::gzip:
            return {{1, "incorrect header check"},
                    {1, "incorrect header check"},
                    {33, "incorrect data check"}};
        case Compression::zstd:
            return {{0, "Unknown frame descriptor", false},
                    {0, "Unknown frame descriptor", false},
                    {0, "Restored data doesn't match checksum", false}};
        case Compression::xz:
            // The garbage is shorter than a stream header: liblzma waits for
            // the rest of it to the end.
            // Its decoder takes the streams that follow one another as one
            // member, which starts at the start.
            return {{8, endsTooSoon},
                    {0, "compressed data is corrupt", false, false},
                    {0, "compressed data is corrupt", false}};
        case Compression::bzip2:
            return {
                {1, "not a bzip2 stream"}, {1, "not a bzip2 stream"}, {48, "data integrity error"}};
        case Compression::lz4:
            return {{0, "ERROR_frameType_unknown", false},
                    {0, "ERROR_frameType_unknown", false},
                    {0, "ERROR_contentChecksum_invalid", false}};
        case Compression::lzip:
            return {{0, "file format not recognized"},
                    {0, "file format not recognized"},
                    {49, "compressed data is corrupt"}};
        case Compression::lzma:
            return {{0, "data follows the end of the stream"},
                    {0, "data follows the end of the stream"},
                    {0, ""}};
        case Compression::compress:
        case Compression::none:
            break;
    }
    return {{0, ""}, {0, ""}, {0, ""}};
}

std::vector<CliCase> casesOfEveryFormat() {
    std::vector<CliCase> cases;
    for (const Compression format : archiveFormats) {
        const std::string file = std::string("sample.txt") + extensionOf(format);
        const DamageSaid said = damageSaid(format);
        const auto refused = [&](int offset, const std::string& problem, bool placeKnown = true) {
            return refusal(file, damagedAt(format, offset, problem, placeKnown));
        };
        const auto fixture = [&](const QByteArray& bytes) {
            static std::deque<std::string> fileNames;
            return Fixture{fileNames.emplace_back(file).c_str(), bytes};
        };
        const QStringList count{QStringLiteral("-c"), QString::fromStdString(file)};
        const QByteArray archive = archiveOf(format, sampleText);
        cases.push_back(
            CliCase{caseName(format, "count"), count, "6 (3)\n", "", 0, {fixture(archive)}});
        cases.push_back(CliCase{caseName(format, "report"),
                                {QString::fromStdString(file)},
                                "(3) c\n(2) b\n(1) a\n",
                                "",
                                0,
                                {fixture(archive)}});
        if (holdsMembers(format)) {
            // Cut inside a word and between the CR and the LF: the members'
            // texts join as one text.
            cases.push_back(CliCase{caseName(format, "three members"),
                                    count,
                                    "6 (3)\n",
                                    "",
                                    0,
                                    {fixture(archiveOf(format, sampleText, {3, 10}))}});
            cases.push_back(CliCase{caseName(format, "empty member, then the text"),
                                    count,
                                    "6 (3)\n",
                                    "",
                                    0,
                                    {fixture(archiveOf(format, sampleText, {0}))}});
        } else {
            // A second stream is no part of the format: it is damage.
            cases.push_back(CliCase{
                caseName(format, "a second stream follows"),
                count,
                notReadable,
                format == Compression::compress
                    ? refusal(file, damagedAt(format, 18, "invalid code"))
                    : refused(archive.size(), said.garbage.problem, said.garbage.placeKnown),
                1,
                {fixture(archive + archive)}});
        }
        cases.push_back(CliCase{caseName(format, "empty archive"),
                                count,
                                "0 (0)\n",
                                "",
                                0,
                                {fixture(archiveOf(format, ""))}});
        if (marksItsEnd(format)) {
            cases.push_back(CliCase{caseName(format, "last byte missing"),
                                    count,
                                    notReadable,
                                    refused(archive.size() - 1, endsTooSoon),
                                    1,
                                    {fixture(archive.left(archive.size() - 1))}});
            cases.push_back(CliCase{caseName(format, "cut in the middle"),
                                    count,
                                    notReadable,
                                    refused(archive.size() / 2, endsTooSoon),
                                    1,
                                    {fixture(archive.left(archive.size() / 2))}});
            cases.push_back(CliCase{caseName(format, "trailing garbage"),
                                    count,
                                    notReadable,
                                    refused(archive.size() + said.garbage.at, said.garbage.problem,
                                            said.garbage.placeKnown),
                                    1,
                                    {fixture(archive + "garbage\n")}});
            cases.push_back(
                CliCase{caseName(format, "a member of another format follows"),
                        count,
                        notReadable,
                        refused((said.other.fromEnd ? archive.size() : 0) + said.other.at,
                                said.other.problem, said.other.placeKnown),
                        1,
                        {fixture(archive + archiveOf(otherThan(format), sampleText))}});
        }
        if (checksItsText(format)) {
            cases.push_back(
                CliCase{caseName(format, "bad checksum"),
                        count,
                        notReadable,
                        refused(said.checksum.at, said.checksum.problem, said.checksum.placeKnown),
                        1,
                        {fixture(withBadChecksum(format, archive))}});
        }
        // Ten bytes hold the headers of the first four formats; lz4's
        // frame header (with the text's size) and .lzma's, whose first 14
        // bytes are what tells it from text, are longer.
        if (marksItsEnd(format)) {
            const bool longHeader = format == Compression::lz4 || format == Compression::lzma;
            cases.push_back(CliCase{caseName(format, "header only"),
                                    count,
                                    notReadable,
                                    refused(longHeader ? 16 : 10, endsTooSoon),
                                    1,
                                    {fixture(archive.left(longHeader ? 16 : 10))}});
        }
        // The text of an archive is not looked into again: an archive inside
        // an archive is counted as the bytes it is.
        cases.push_back(CliCase{caseName(format, "archive of an archive"),
                                count,
                                "1 (1)\n",
                                "",
                                0,
                                {fixture(archiveOf(format, "\x1f\x8b"))}});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, Cli, testing::ValuesIn(casesOfEveryFormat()));

// A skippable zstd frame holding 4 bytes, as pzstd writes before each frame.
QByteArray skippableFrame() {
    return QByteArray("\x50\x2a\x4d\x18\x04\x00\x00\x00\x01\x02\x03\x04", 12);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, Cli,
    testing::Values(
        // Only the first bytes can be a byte-order mark, in an archive's text
        // as in a file (see the hostile cases of plain files).
        CliCase{"gzip: byte-order mark",
                {"-c", "bom.gz"},
                "2 (1)\n",
                "",
                0,
                {{"bom.gz", archiveOf(Compression::gzip, "\xEF\xBB\xBFword word")}}},
        CliCase{"gzip: U+FEFF after 16 KiB of ASCII",
                {"-w", "late.gz"},
                "w (1)\n\xEF\xBB\xBFw (1)\n",
                "",
                0,
                {{"late.gz",
                  archiveOf(Compression::gzip, QByteArray(16383, ' ') + "\n\xEF\xBB\xBFw w\n")}}},
        CliCase{"gzip: member boundary after the byte-order mark's first byte",
                {"-w", "split.gz"},
                "word (2)\n",
                "",
                0,
                {{"split.gz", archiveOf(Compression::gzip, "\xEF\xBB\xBFword word", {1})}}},
        CliCase{
            "gzip: extra field, name, comment and header CRC, twice",
            {"-c", "fields.gz"},
            "12 (3)\n",
            "",
            0,
            {{"fields.gz", gzipWithHeaderFields(sampleText) + gzipWithHeaderFields(sampleText)}}},
        CliCase{"gzip: header CRC that fails",
                {"-c", "fields.gz"},
                notReadable,
                "lexitally: fields.gz: damaged at byte 39 (gzip: incorrect header check)\n",
                1,
                {{"fields.gz",
                  [] {
                      QByteArray archive = gzipWithHeaderFields(sampleText);
                      archive[4] = '\x01';  // the time, under the header's CRC
                      return archive;
                  }()}}},
        CliCase{"gzip: method byte that is not deflate",
                {"-c", "method.gz"},
                notReadable,
                "lexitally: method.gz: damaged at byte 3 (gzip: incorrect header check)\n",
                1,
                {{"method.gz", QByteArray("\x1f\x8b\x07\x00\x00\x00\x00\x00\x00\x03hello", 15)}}},
        // UTF-16 goes through the text stream; text mode drops the carriage
        // returns of the decoded text, not the bytes 0x0D of U+0D0A.
        CliCase{"xz: UTF-16 with CR LF and U+0D0A",
                {"-w", "utf16.xz"},
                "a (2)\n\xE0\xB4\x8A (1)\n",
                "",
                0,
                {{"utf16.xz", archiveOf(Compression::xz, QByteArray("\xFE\xFF\x00"
                                                                    "a\x00 \x00"
                                                                    "a\x00\r\x00\n\x0D\x0A",
                                                                    14))}}},
        CliCase{"xz: stream padding between and after streams",
                {"-c", "padded.xz"},
                "6 (3)\n",
                "",
                0,
                {{"padded.xz",
                  archiveOf(Compression::xz, sampleText.left(4)) + QByteArray(4, '\0') +
                      archiveOf(Compression::xz, sampleText.mid(4)) + QByteArray(8, '\0')}}},
        CliCase{"xz: padding that is not a multiple of four",
                {"-c", "padded.xz"},
                notReadable,
                "lexitally: padded.xz: damaged (xz: compressed data is corrupt)\n",
                1,
                {{"padded.xz", archiveOf(Compression::xz, sampleText) + QByteArray(3, '\0')}}},
        CliCase{"zstd: skippable frames, as pzstd writes",
                {"-c", "framed.zst"},
                "6 (3)\n",
                "",
                0,
                {{"framed.zst",
                  skippableFrame() + archiveOf(Compression::zstd, sampleText.left(5)) +
                      skippableFrame() + archiveOf(Compression::zstd, sampleText.mid(5))}}},
        CliCase{"zstd: skippable frame magic that is text",
                {"-c", "skip.txt"},
                "2 (2)\n",
                "",
                0,
                {{"skip.txt", "P*M\x18 text\n"}}},
        CliCase{"bzip2: text that starts like the header",
                {"-c", "bzh.txt"},
                "3 (3)\n",
                "",
                0,
                {{"bzh.txt", "BZh9 is text\n"}}},
        // The header and the block magic are all printable: this text is
        // taken for an archive, and is not one.
        CliCase{"bzip2: text that holds the whole header",
                {"-c", "bzh.txt"},
                notReadable,
                "lexitally: bzh.txt: damaged at byte 18 (bzip2: data integrity error)\n",
                1,
                {{"bzh.txt", "BZh91AY&SY is no archive\n"}}},
        // A stored block of the 11 bytes, then a block header of the type
        // no block has (3), at byte 27.
        CliCase{"gzip: a block of an invalid type",
                {"-c", "type.gz"},
                notReadable,
                "lexitally: type.gz: damaged at byte 27 (gzip: invalid block type)\n",
                1,
                {{"type.gz", QByteArray("\x1f\x8b\x08\0\0\0\0\0\0\x03"
                                        "\x00\x0b\x00\xf4\xff"
                                        "alpha beta\n\x06",
                                        27)}}},
        CliCase{"gzip: the magic alone",
                {"-c", "magic.gz"},
                notReadable,
                "lexitally: magic.gz: damaged at byte 2 (gzip: unexpected end of input)\n",
                1,
                {{"magic.gz", "\x1f\x8b"}}}));

// A skippable frame (of zstd and lz4 alike) holding `size` bytes, with the
// magic's last nibble `kind`.
QByteArray skippableFrameOf(int size, int kind = 0) {
    QByteArray frame("\x50\x2a\x4d\x18", 4);
    frame[0] = static_cast<char>(0x50 + kind);
    for (int i = 0; i < 4; ++i) {
        frame += static_cast<char>((size >> (8 * i)) & 0xff);
    }
    return frame + QByteArray(size, '\xa5');
}

// A .Z file of the codes given, each 9 bits wide (no code here makes the
// table reach 512 entries, where the width grows); after the clear code,
// 256, the rest of its group of eight codes is padding, as compress writes.
QByteArray compressCodes(std::initializer_list<unsigned> codes) {
    QByteArray bytes("\x1f\x9d\x90", 3);  // 16 bits at most, block mode
    unsigned buffer = 0;
    int bits = 0;
    int inGroup = 0;
    const auto put = [&](unsigned code) {
        buffer |= code << bits;
        bits += 9;
        for (; bits >= 8; bits -= 8, buffer >>= 8) {
            bytes += static_cast<char>(buffer & 0xff);
        }
        inGroup = (inGroup + 1) % 8;
    };
    for (const unsigned code : codes) {
        put(code);
        while (code == 256 && inGroup != 0) {
            put(0);
        }
    }
    return bits > 0 ? bytes + static_cast<char>(buffer & 0xff) : bytes;
}

std::vector<CliCase> framesPaddingAndLookAlikes() {
    const QByteArray zstd = archiveOf(Compression::zstd, sampleText);
    const QByteArray lz4 = archiveOf(Compression::lz4, sampleText);
    const QByteArray gzip = archiveOf(Compression::gzip, sampleText);
    const QByteArray gzipMembers = archiveOf(Compression::gzip, sampleText, {3, 10});
    const QStringList count{QStringLiteral("-c"), QStringLiteral("input")};
    const auto row = [&](const char* name, const QByteArray& bytes, const QByteArray& out,
                         int status = 0, const char* reason = nullptr) {
        const QByteArray err =
            reason != nullptr ? "lexitally: input: " + QByteArray(reason) + '\n' : QByteArray();
        return CliCase{name, count, out, err, status, {{"input", bytes}}};
    };
    return {
        // Skippable frames are followed by their stated sizes, however long.
        row("zstd: a skippable frame of 8 bytes first", skippableFrameOf(8) + zstd, "6 (3)\n"),
        row("zstd: skippable frames of every kind, one of 100 kB, first",
            skippableFrameOf(0, 15) + skippableFrameOf(100000, 3) + skippableFrameOf(5) + zstd,
            "6 (3)\n"),
        row("zstd: a skippable frame between frames", zstd + skippableFrameOf(70000) + zstd,
            "12 (3)\n"),
        row("zstd: a skippable frame that runs past the end", skippableFrameOf(100).left(50),
            "1 (1)\n"),
        row("lz4: frames, then a skippable frame, then an empty frame",
            lz4 + lz4 + skippableFrameOf(20) + archiveOf(Compression::lz4, ""), "12 (3)\n"),
        row("lz4: a skippable frame of 200 kB first", skippableFrameOf(200000, 9) + lz4, "6 (3)\n"),
        row("lz4: a frame after a zstd frame", zstd + lz4, notReadable, 1,
            "damaged after byte 26 (zstd: Unknown frame descriptor)"),
        // Zero bytes after the last gzip member are what a tape or dd pads a
        // file with, taken as gzip -d takes them; anything else after them
        // is trailing garbage.
        row("gzip: zero padding to a block after one member",
            gzip + QByteArray(512 - gzip.size(), '\0'), "6 (3)\n"),
        row("gzip: zero padding after three members", gzipMembers + QByteArray(10000, '\0'),
            "6 (3)\n"),
        row("gzip: zero padding between members", gzip + QByteArray(16, '\0') + gzip, notReadable,
            1, "damaged at byte 49 (gzip: data follows zero padding)"),
        row("gzip: zero padding, then garbage", gzipMembers + QByteArray(16, '\0') + "x",
            notReadable, 1, "damaged at byte 89 (gzip: data follows zero padding)"),
        // An lzip member's trailer: the CRC-32, then the text's size and
        // the member's own, each checked.
        row(
            "lzip: a text size in the trailer one too large",
            [] {
                QByteArray lzip = archiveOf(Compression::lzip, sampleText);
                lzip[lzip.size() - 16] = static_cast<char>(lzip[lzip.size() - 16] + 1);
                return lzip;
            }(),
            notReadable, 1, "damaged at byte 49 (lzip: compressed data is corrupt)"),
        row(
            "lzip: a member size in the trailer one too large",
            [] {
                QByteArray lzip = archiveOf(Compression::lzip, sampleText);
                lzip[lzip.size() - 8] = static_cast<char>(lzip[lzip.size() - 8] + 1);
                return lzip;
            }(),
            notReadable, 1, "damaged at byte 49 (lzip: compressed data is corrupt)"),
        // .Z has no checksum; a code that names no string yet is damage.
        row("compress: a literal code, then the entry it makes", compressCodes({'a', 257}),
            "1 (1)\n"),
        row("compress: the first code is no literal", compressCodes({300}), notReadable, 1,
            "damaged at byte 5 (compress: invalid code)"),
        row("compress: a code past the next entry", compressCodes({'a', 258}), notReadable, 1,
            "damaged at byte 6 (compress: invalid code)"),
        row("compress: a cleared table makes its entries again",
            compressCodes({'a', 'b', 256, 'c', 'd', 257}), "1 (1)\n"),
        row("compress: a cleared table, then an entry it no longer has",
            compressCodes({'a', 'b', 256, 'c', 258}), notReadable, 1,
            "damaged at byte 15 (compress: invalid code)"),
        // Texts that begin like an archive whose header does not check out.
        row("lz4: the magic, then no frame header", "\x04\"M\x18 text\n", "2 (2)\n"),
        row("lz4: a frame header with a wrong checksum",
            "\x04\"M\x18"
            "d@X text\n",
            "2 (2)\n"),
        row("lzip: the magic, then no version", "LZIP is a format\n", "4 (4)\n"),
        row("lzip: a dictionary smaller than lzip's", QByteArray("LZIP\x01+\x00 x", 9), "2 (2)\n"),
        row("lzma: a properties byte and dictionary size, then text",
            QByteArray("]\0\0\x80\0 is text", 13), "3 (3)\n"),
        row("lzma: a dictionary size no encoder writes",
            QByteArray("]\x01\0\x80\0\xff\xff\xff\xff\xff\xff\xff\xff\0 x", 16), "2 (2)\n"),
        row("compress: the magic with reserved flags", "\x1f\x9d\x70 text\n", "2 (2)\n"),
        row("compress: the magic with codes of 8 bits", "\x1f\x9d\x88 text\n", "2 (2)\n"),
    };
}

INSTANTIATE_TEST_SUITE_P(FramesPaddingAndLookAlikes, Cli,
                         testing::ValuesIn(framesPaddingAndLookAlikes()));

// Runs a shell script with the program's path as $0, in `directory`.
Outcome runShell(const QString& script, const QString& directory) {
    return run(QStringLiteral("sh"), {QStringLiteral("-c"), script, binary}, directory);
}

// The texts whose rules have corners, each to be counted the same whether
// plain or in any archive.
const std::vector<QByteArray>& cornerTexts() {
    static const std::vector<QByteArray> texts{
        "",
        sampleText,
        "\xEF\xBB\xBFword word \xEF\xBB\xBFword",
        QByteArray(16383, ' ') + "\xEF\xBB\xBFw w\n",
        "one\rtwo three\r",
        "caf\xE9 \xFF\xFE x \xE6\x97 a,b \ttab\t x\n",
        QByteArray("\xFF\xFE"
                   "a\0 \0a\0\r\0\n\0\xE9\0",
                   14),
        QByteArray("\x00\x00\xFE\xFF\x00\x00\x00w\x00\x00\x00 \x00\x00\x00w", 16),
        QByteArray(300000, 'x') + " y\n",
    };
    return texts;
}

// The test of record: an archive's text gives what the plain file gives,
// byte for byte and with the same status, from the file and from a pipe.
TEST(CliCompressed, ArchiveCountsAsThePlainText) {
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    for (std::size_t index = 0; index < cornerTexts().size(); ++index) {
        const QByteArray& text = cornerTexts()[index];
        ASSERT_FALSE(writeFixture(directory.path(), {"plain.txt", text}).isEmpty());
        for (const Compression format : archiveFormats) {
            ASSERT_FALSE(
                writeFixture(directory.path(),
                             {extensionOf(format), archiveOf(format, text, {int(text.size() / 3)})})
                    .isEmpty());
        }
        for (const char* option : {"-c", "-w", ""}) {
            const auto command = [&](const char* script, const char* file) {
                return QString::fromUtf8(script).arg(QString::fromUtf8(option),
                                                     QString::fromUtf8(file));
            };
            const Outcome plain =
                runShell(command("exec \"$0\" %1 %2", "plain.txt"), directory.path());
            for (const Compression format : archiveFormats) {
                for (const char* script :
                     {"exec \"$0\" %1 %2", "cat %2 | exec \"$0\" %1 /dev/stdin"}) {
                    SCOPED_TRACE(testing::Message() << "text " << index << ", " << nameOf(format)
                                                    << ", " << script << ", " << option);
                    const Outcome result =
                        runShell(command(script, extensionOf(format)), directory.path());
                    EXPECT_TRUE(result.out == plain.out) << result.out.left(200).toStdString();
                    EXPECT_EQ(result.err, plain.err);
                    EXPECT_EQ(result.status, plain.status);
                }
            }
        }
    }
}

// The limit on a word holds for the text of an archive, however few bytes
// the archive is.
TEST(CliCompressed, RunOf300MegabytesWithoutSeparatorIsRefused) {
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QByteArray archive = archiveOf(Compression::zstd, QByteArray(300'000'000, 'x'));
    ASSERT_LT(archive.size(), 1'000'000);
    ASSERT_FALSE(writeFixture(directory.path(), {"run.zst", archive}).isEmpty());
    const Outcome result =
        run(binary, {QStringLiteral("-c"), QStringLiteral("run.zst")}, directory.path());
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "lexitally: cannot count the input: it holds a word of more than 256 MiB\n");
    EXPECT_EQ(result.status, 1);
}

// A FIFO whose writer hands over the header a byte at a time, then the rest:
// the format is told only once the first bytes have all come.
TEST(CliCompressed, HeaderArrivingInPiecesThroughAFifo) {
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    for (const Compression format : archiveFormats) {
        SCOPED_TRACE(nameOf(format));
        ASSERT_FALSE(writeFixture(directory.path(), {"text.archive", archiveOf(format, sampleText)})
                         .isEmpty());
        const QString fifo = directory.filePath(QStringLiteral("fifo"));
        QFile::remove(fifo);
        ASSERT_EQ(mkfifo(QFile::encodeName(fifo), 0600), 0);
        const Outcome result = runShell(
            QStringLiteral("(for i in 1 2 3 4 5 6 7 8 9 10; do head -c $i text.archive | tail -c 1;"
                           " sleep 0.05; done; tail -c +11 text.archive) > fifo &"
                           " exec \"$0\" -c fifo"),
            directory.path());
        EXPECT_EQ(result.out, "6 (3)\n");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
    }
}

// One bzip2 stream of many blocks, decoded on several threads, gives the
// text of every block, and any damage to it is refused as on one thread.
TEST(CliCompressed, Bzip2StreamOfManyBlocks) {
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QByteArray text = sampleText.repeated(1000);
    std::vector<int> cuts;
    for (int cut = 7; cut < text.size(); cut += 997) {
        cuts.push_back(cut);
    }
    const QByteArray blocks = bzip2InBlocks(text, cuts);
    // libbz2's own blocks of 100 kB, at level 1.
    const QByteArray large = archiveOf(Compression::bzip2, sampleText.repeated(60000));
    QByteArray blockCrc = blocks;
    blockCrc[12] = static_cast<char>(blockCrc[12] ^ 1);  // the first block's CRC
    const QByteArray rejected = QByteArray(notReadable).replace("{prog}", binary.toUtf8());
    struct Row {
        const char* name;
        QByteArray archive;
        const char* arguments;
        QByteArray out;
        int status;
        std::string reason;  // on one thread; on several, the blocks' decoder words it
    };
    const auto damaged = [](int offset, const char* problem) {
        return damagedAt(Compression::bzip2, offset, problem);
    };
    const std::vector<Row> rows{
        {"small blocks", blocks, "-c", "6000 (3)\n", 0, ""},
        {"small blocks, the report", blocks, "", "(3000) c\n(2000) b\n(1000) a\n", 0, ""},
        {"100 kB blocks", large, "-c", "360000 (3)\n", 0, ""},
        {"two streams of many blocks", blocks + blocks, "-c", "12000 (3)\n", 0, ""},
        {"the stream's CRC wrong", withBadChecksum(Compression::bzip2, blocks), "-c", rejected, 1,
         damaged(blocks.size(), "data integrity error")},
        {"a block's CRC wrong", blockCrc, "-c", rejected, 1, damaged(35, "data integrity error")},
        {"cut inside a block", blocks.left(blocks.size() / 2), "-c", rejected, 1,
         damaged(blocks.size() / 2, endsTooSoon)},
        {"cut inside the trailer", blocks.left(blocks.size() - 3), "-c", rejected, 1,
         damaged(blocks.size() - 3, endsTooSoon)},
    };
    for (const Row& row : rows) {
        ASSERT_FALSE(writeFixture(directory.path(), {"text.bz2", row.archive}).isEmpty());
        for (const char* threads : {"1", "4"}) {
            SCOPED_TRACE(std::string(row.name) + ", threads " + threads);
            const Outcome result =
                runShell(QStringLiteral("LEXITALLY_THREADS=%1 exec \"$0\" %2 text.bz2")
                             .arg(QString::fromUtf8(threads), QString::fromUtf8(row.arguments)),
                         directory.path());
            EXPECT_EQ(result.out, row.out);
            if (row.reason.empty()) {
                EXPECT_EQ(result.err.toStdString(), "");
            } else if (std::strcmp(threads, "1") == 0) {
                EXPECT_EQ(result.err.toStdString(), refusal("text.bz2", row.reason).toStdString());
            } else {
                // The same words, told after the start of the block that
                // holds the damage, which is no further than one thread's
                // place (or with no place, in the first block).
                const std::string err = result.err.toStdString();
                const std::string problem = row.reason.substr(row.reason.find(" ("));
                const std::string after = "lexitally: text.bz2: damaged after byte ";
                if (err.rfind(after, 0) == 0) {
                    const std::size_t place = std::stoul(err.substr(after.size()));
                    EXPECT_EQ(err, after + std::to_string(place) + problem + "\n");
                    EXPECT_LE(place, std::stoul(row.reason.substr(row.reason.find("byte ") + 5)));
                } else {
                    EXPECT_EQ(err, "lexitally: text.bz2: damaged" + problem + "\n");
                }
            }
            EXPECT_EQ(result.status, row.status);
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

// An archive whose header asks for more memory than the run may have (a
// dictionary of 1 GiB in .lzma's header, of 512 MiB in lzip's, under a
// limit of 130 MB of address space) ends with the out-of-memory message,
// on the reading thread and on the thread that decodes ahead of it; with
// the memory, it is counted.
TEST(CliCompressed, DictionaryBeyondTheMemoryEndsWithTheMessage) {
    if (addressSanitized) {
        GTEST_SKIP() << "a sanitized program cannot run under an address-space limit";
    }
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    QByteArray lzma = archiveOf(Compression::lzma, sampleText);
    lzma.replace(1, 4, QByteArray("\x00\x00\x00\x40", 4));
    QByteArray lzip = archiveOf(Compression::lzip, sampleText);
    lzip[5] = '\x1d';
    for (const auto& [name, archive] : {std::pair{"big.lzma", lzma}, std::pair{"big.lz", lzip}}) {
        ASSERT_FALSE(writeFixture(directory.path(), {name, archive}).isEmpty());
        const Outcome counted =
            run(binary, {QStringLiteral("-c"), QString::fromUtf8(name)}, directory.path());
        EXPECT_EQ(counted.out, "6 (3)\n") << name;
        EXPECT_EQ(counted.status, 0) << name;
        for (const char* threads : {"1", "4"}) {
            SCOPED_TRACE(std::string(name) + ", threads " + threads);
            const Outcome result =
                runBytes({"env", QByteArray("LEXITALLY_THREADS=") + threads, "prlimit",
                          "--as=130000000", QFile::encodeName(binary), "-c", name},
                         directory.path());
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err.toStdString(),
                      std::string("lexitally: out of memory while counting ") + name + "\n");
            EXPECT_EQ(result.status, 1);
        }
    }
}

// Where damage is told does not depend on how many threads decode: an
// archive of many members, decoded on several threads, is damaged in a late
// member; and one long gzip member, cut into chunks on several threads, has
// a block of an invalid type after a full flush, so that its byte is known
// (igzip reads bytes ahead of the damage, zlib does not).  bzip2's blocks decoded apart are worded
// by their own decoder (see Bzip2StreamOfManyBlocks).
TEST(CliCompressed, DamageIsToldAtTheSameByteOnAnyThreads) {
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    QByteArray text;
    for (qint64 line = 0; text.size() < 3'000'000; ++line) {
        text += QByteArray::number(line * 7919 % 100003, 36) + ' ' + QByteArray::number(line, 16) +
                '\n';
    }
    std::vector<int> cuts;
    for (int cut = 100'000; cut < text.size(); cut += 100'000) {
        cuts.push_back(cut);
    }
    // Letters of little pattern, so that the deflated bytes before the
    // damage are more than two chunks long.
    QByteArray noisy;
    std::mt19937 random(7);
    while (noisy.size() < 4'000'000) {
        noisy += static_cast<char>(random() % 6 == 0 ? ' ' : 'a' + random() % 26);
    }
    QByteArray stored("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10);
    {
        z_stream stream{};
        ASSERT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
        QByteArray out(noisy.size() + 1024, '\0');
        stream.next_in = reinterpret_cast<Bytef*>(noisy.data());
        stream.avail_in = static_cast<uInt>(noisy.size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        // Flushed whole: the next block starts at a byte of its own.
        ASSERT_EQ(deflate(&stream, Z_FULL_FLUSH), Z_OK);
        stored += out.left(static_cast<int>(stream.total_out));
        deflateEnd(&stream);
    }
    ASSERT_GT(stored.size(), 2 << 20);
    const int badType = stored.size() + 1;
    stored += QByteArray("\x06", 1) + QByteArray(20, '\0');
    for (const Compression format : {Compression::gzip, Compression::zstd, Compression::xz,
                                     Compression::lz4, Compression::lzip}) {
        SCOPED_TRACE(nameOf(format));
        QByteArray archive = archiveOf(format, text, cuts);
        const int at = archive.size() * 9 / 10;
        archive[at] = static_cast<char>(archive[at] ^ 0x55);
        std::vector<QByteArray> damaged{archive};
        if (format == Compression::gzip) {
            damaged.push_back(stored);
        }
        for (const QByteArray& bytes : damaged) {
            ASSERT_FALSE(writeFixture(directory.path(), {"bad.archive", bytes}).isEmpty());
            const QString oneThread =
                QStringLiteral("LEXITALLY_THREADS=1 exec \"$0\" -c bad.archive");
            const Outcome inOrder = runShell(oneThread, directory.path());
            EXPECT_EQ(inOrder.status, 1);
            EXPECT_TRUE(inOrder.err.startsWith("lexitally: bad.archive: damaged"))
                << inOrder.err.toStdString();
            if (&bytes == &stored) {
                EXPECT_EQ(inOrder.err.toStdString(),
                          refusal("bad.archive", damagedAt(format, badType, "invalid block type"))
                              .toStdString());
            }
            for (const char* script :
                 {"LEXITALLY_THREADS=8 exec \"$0\" -c bad.archive",
                  "cat bad.archive | LEXITALLY_THREADS=8 exec \"$0\" -c /dev/stdin"}) {
                SCOPED_TRACE(script);
                const Outcome result = runShell(QString::fromUtf8(script), directory.path());
                EXPECT_EQ(QByteArray(result.err).replace("/dev/stdin", "bad.archive").toStdString(),
                          inOrder.err.toStdString());
                EXPECT_EQ(result.status, 1);
            }
        }
    }
}

// A damaged archive through a pipe is refused as from a file, whatever was
// counted before the damage.
TEST(CliCompressed, DamageAfterMegabytesThroughAPipeIsRefused) {
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QByteArray text = QByteArray("many words here\n").repeated(400000);
    for (const Compression format : archiveFormats) {
        SCOPED_TRACE(nameOf(format));
        if (!marksItsEnd(format)) {
            continue;
        }
        const QByteArray archive = archiveOf(format, text);
        ASSERT_FALSE(
            writeFixture(directory.path(), {"cut.archive", archive.left(archive.size() - 20)})
                .isEmpty());
        // A format without a checksum is damaged where its end should be.
        ASSERT_FALSE(
            writeFixture(directory.path(),
                         {"bad.archive", checksItsText(format) ? withBadChecksum(format, archive)
                                                               : archive + archive.right(30)})
                .isEmpty());
        // The reason is the same from the pipe as from the file.  Cut, the
        // archive ends too soon where it ends; bzip2's blocks decoded on
        // several threads word it as their decoder does.
        const std::string cut = damagedAt(format, archive.size() - 20, endsTooSoon);
        std::string badFromPipe;
        for (const char* command :
             {"cat cut.archive | exec \"$0\" /dev/stdin",
              "cat bad.archive | exec \"$0\" -c /dev/stdin", "exec \"$0\" bad.archive"}) {
            SCOPED_TRACE(command);
            const Outcome result = runShell(QString::fromUtf8(command), directory.path());
            EXPECT_EQ(result.out, QByteArray(notReadable).replace("{prog}", binary.toUtf8()));
            EXPECT_EQ(result.status, 1);
            const std::string err = result.err.toStdString();
            if (std::strstr(command, "cut") != nullptr) {
                if (format != Compression::bzip2) {
                    EXPECT_EQ(err, refusal("/dev/stdin", cut).toStdString());
                } else {
                    EXPECT_EQ(err.rfind("lexitally: /dev/stdin: damaged ", 0), 0u) << err;
                }
            } else if (std::strstr(command, "cat") != nullptr) {
                badFromPipe = err;
                EXPECT_EQ(err.rfind("lexitally: /dev/stdin: damaged ", 0), 0u) << err;
            } else {
                const std::string fromFile =
                    "lexitally: /dev/stdin: " + err.substr(std::strlen("lexitally: bad.archive: "));
                EXPECT_EQ(fromFile, badFromPipe);
            }
        }
    }
}

}  // namespace
