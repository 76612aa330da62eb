// End-to-end runs on containers of files: each packing counted as the texts
// of its files, nested and compressed ones too, from a file and from a pipe;
// damage of every kind refused, and texts that only look like a container
// counted as text.  The containers are made here, through libarchive's
// writer.

#include <zlib.h>

#include <QTemporaryDir>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "archives.h"
#include "cli_support.h"

namespace {

using Kind = Member::Kind;

const QString binary = lexitallyBinary();

const QByteArray notReadable = "THE INPUT FILE IS NOT READABLE\ntype: \"{prog} -h\" for help.\n";

// The case names must outlive the table.
const char* caseName(Packing packing, const char* what) {
    static std::deque<std::string> names;
    return names.emplace_back(std::string(nameOf(packing)) + ": " + what).c_str();
}

bool isTar(Packing packing) {
    return packing == Packing::ustar || packing == Packing::pax || packing == Packing::gnuTar ||
           packing == Packing::v7Tar;
}

bool isCpio(Packing packing) {
    return packing == Packing::cpioNewc || packing == Packing::cpioOdc ||
           packing == Packing::cpioBinary;
}

// The container with one byte changed where its format checks it: a tar
// header's checksum covers its name, a cpio header opens with its magic and
// gives the size of its name, zip and 7z hold a CRC-32 of each member's
// data.
// What the program says of the two-file container below cut to two thirds
// and damaged as damaged() damages it, in libarchive's words where it has
// any, with where the reader stopped.
struct Refusals {
    const char* cut;
    const char* changed;
};

Refusals refusalsOf(Packing packing) {
    // Cut inside the second file's data (a tar that ends where a header
    // would start is read).
    const char* const tarCut = "damaged at byte 1539 (tar: Truncated tar archive)";
    const char* const tarChanged = "damaged at byte 1024 (tar: Damaged tar archive)";
    switch (packing) {
        case Packing::ustar:
        case Packing::pax:
        case Packing::gnuTar:
        case Packing::v7Tar:
            return {tarCut, tarChanged};
        // libarchive's cpio reader looks for a header to the end of the
        // bytes, past the damaged magic, and fails there without a word.
        case Packing::cpioNewc:
            return {"damaged at byte 272 (cpio: unexpected end of input)",
                    "damaged at byte 140 (cpio: unexpected end of input)"};
        case Packing::cpioOdc:
            return {"damaged at byte 196 (cpio: unexpected end of input)",
                    "damaged at byte 103 (cpio: bytes that are no header come before the trailer)"};
        case Packing::cpioBinary:
            return {"damaged at byte 98 (cpio: unexpected end of input)",
                    "damaged at byte 54 (cpio: unexpected end of input)"};
        // Cut, a zip has lost its end record: the byte is where it ends.
        case Packing::zipDeflated:
            return {"damaged at byte 252 (zip: no end of central directory record)",
                    "damaged at byte 82 (zip: ZIP bad CRC: 0xda208d4c should be 0xe11c1cb)"};
        case Packing::zipStored:
            return {"damaged at byte 250 (zip: no end of central directory record)",
                    "damaged at byte 116 (zip: Truncated ZIP file data)"};
        case Packing::sevenZip:
            return {"damaged at byte 0 (7z: invalid data)",
                    "damaged at byte 32 (7z: Decompression failed(9))"};
    }
    return {"", ""};
}

QByteArray damaged(Packing packing, QByteArray container) {
    if (isTar(packing)) {
        // The second header's name, which its checksum covers.
        container[512 + 512 + 1] = 'X';
        return container;
    }
    if (isCpio(packing)) {
        // The second header's magic; the binary reader looks at the first
        // header's alone, so there the high byte of the name's size (a
        // little-endian 16-bit field 20 bytes in).
        const int name = container.indexOf("second.txt");
        if (packing == Packing::cpioBinary) {
            container[name - 26 + 21] = '\x7f';
            return container;
        }
        container[name - (packing == Packing::cpioNewc ? 110 : 76)] = 'X';
        return container;
    }
    if (packing == Packing::sevenZip) {
        // Packed data starts after the 32-byte signature header.
        container[32] = static_cast<char>(container[32] ^ 0x01);
        return container;
    }
    // The first member's data, after its local header's name and extra
    // field.
    const auto little16 = [&](int at) {
        return static_cast<unsigned char>(container[at]) |
               static_cast<unsigned char>(container[at + 1]) << 8;
    };
    const int at = 30 + little16(26) + little16(28) + 2;
    container[at] = static_cast<char>(container[at] ^ 0x01);
    return container;
}

// A zip of one stored member whose central directory lists it twice, both
// entries at the one local header: the overlap a zip bomb is made of.
QByteArray overlappingZip() {
    const QByteArray zip = containerOf(Packing::zipStored, {{"a.txt", "some words", Kind::file}});
    const int end = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
    const int directory = zip.indexOf(QByteArray("PK\x01\x02", 4));
    const QByteArray entry = zip.mid(directory, end - directory);
    QByteArray record = zip.mid(end);
    record[8] = 2;   // entries on this disk
    record[10] = 2;  // entries in all
    const int size = static_cast<int>(2 * entry.size());
    record[12] = static_cast<char>(size & 0xff);
    record[13] = static_cast<char>(size >> 8);
    return zip.left(directory) + entry + entry + record;
}

// A zip whose central directory gives each entry's Unix permissions without
// its file type, as some writers store them.
QByteArray zipWithoutFileTypes() {
    QByteArray zip = containerOf(Packing::zipDeflated, {{"a.txt", "one two"}, {"b.txt", "two"}});
    for (int at = zip.indexOf(QByteArray("PK\x01\x02", 4)); at >= 0;
         at = zip.indexOf(QByteArray("PK\x01\x02", 4), at + 1)) {
        zip[at + 5] = 3;  // made on Unix
        zip[at + 40] = static_cast<char>(0644 & 0xff);
        zip[at + 41] = static_cast<char>(0644 >> 8);
    }
    return zip;
}

// A 7z of its signature header alone, whose index is `indexBytes` long at
// `indexOffset` past the header, with `indexCrc`; the header's own CRC
// holds.
QByteArray sevenZipSignatureHeader(std::uint64_t indexOffset, std::uint64_t indexBytes,
                                   std::uint32_t indexCrc) {
    QByteArray fields;
    for (const auto& [value, bytes] :
         {std::pair<std::uint64_t, int>{indexOffset, 8}, {indexBytes, 8}, {indexCrc, 4}}) {
        for (int i = 0; i < bytes; ++i) {
            fields += static_cast<char>((value >> (8 * i)) & 0xff);
        }
    }
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(fields.constData()), uInt(fields.size())));
    QByteArray header("7z\xbc\xaf\x27\x1c\x00\x04", 8);
    for (int i = 0; i < 4; ++i) {
        header += static_cast<char>((crc >> (8 * i)) & 0xff);
    }
    return header + fields;
}

std::vector<CliCase> casesOfEveryPacking() {
    std::vector<CliCase> cases;
    for (const Packing packing : packings) {
        const std::string file = "files.archive";
        const auto fixture = [](const QByteArray& bytes) {
            return std::vector<Fixture>{{"files.archive", bytes}};
        };
        const QStringList words{QStringLiteral("-w"), QString::fromStdString(file)};
        const QStringList count{QStringLiteral("-c"), QString::fromStdString(file)};
        const auto row = [&](const char* what, const QStringList& arguments,
                             const std::vector<Member>& members, const QByteArray& out) {
            cases.push_back(CliCase{caseName(packing, what), arguments, out, "", 0,
                                    fixture(containerOf(packing, members))});
        };
        // Joined, the first file's last word and the second's first would
        // be "betagamma".
        row("a file without a final line end, then another", words,
            {{"first.txt", "alpha beta"}, {"second.txt", "gamma\nalpha\n"}},
            "alpha (2)\nbeta (1)\ngamma (1)\n");
        // Only a file's first bytes are its mark: the second file's counts
        // as UTF-16 all the same, and its mark is no word.
        row("a UTF-16 file with its mark", words,
            {{"plain.txt", "word "}, {"wide.txt", QByteArray("\xFF\xFEw\0o\0r\0d\0 \0z\0", 14)}},
            "word (2)\nz (1)\n");
        row("an empty file between two", count,
            {{"one.txt", "one"}, {"empty.txt", ""}, {"two.txt", "two"}}, "2 (2)\n");
        row("a gzip file", words,
            {{"plain.txt", "plain"},
             {"packed.txt.gz", archiveOf(Compression::gzip, "packed gzip")}},
            "gzip (1)\npacked (1)\nplain (1)\n");
        if (packing != Packing::v7Tar) {
            // Of two parts, as ustar splits a long name.
            const QByteArray longName = QByteArray(70, 'd') + '/' + QByteArray(70, 'n') + ".txt";
            row("a name past 100 bytes", words, {{longName, "long name"}, {"short", "short"}},
                "long (1)\nname (1)\nshort (1)\n");
        }
        // A symbolic link's target and a directory's entry are no text.
        std::vector<Member> links{{"dir", "", Kind::directory},
                                  {"dir/file.txt", "linked text"},
                                  {"link", "", Kind::symbolicLink, "dir/file.txt"}};
        if (isTar(packing) || isCpio(packing)) {
            links.push_back({"hard", "", Kind::hardLink, "dir/file.txt"});
            if (packing != Packing::v7Tar && packing != Packing::cpioBinary) {
                links.push_back({"fifo", "", Kind::fifo});
            }
        }
        row("a directory, links and a FIFO", words, links, "linked (1)\ntext (1)\n");
        row("a tar inside", words,
            {{"inner.tar", containerOf(Packing::ustar, {{"deep.txt", "inner words"}})},
             {"outer.txt", "outer"}},
            "inner (1)\nouter (1)\nwords (1)\n");
        row("a zip inside, compressed", words,
            {{"inner.zip.xz",
              archiveOf(Compression::xz,
                        containerOf(Packing::zipDeflated, {{"a", "zipped"}, {"b", "words"}}))}},
            "words (1)\nzipped (1)\n");
        row("no file", count, {}, "0 (0)\n");
        row("only a directory", count, {{"dir", "", Kind::directory}}, "0 (0)\n");

        const QByteArray two = containerOf(
            packing, {{"first.txt", "first words here\n"}, {"second.txt", "second words here\n"}});
        const auto refused = [&](const char* what, const QByteArray& bytes, const char* reason) {
            cases.push_back(CliCase{caseName(packing, what), count, notReadable,
                                    "lexitally: files.archive: " + QByteArray(reason) + '\n', 1,
                                    fixture(bytes)});
        };
        // A tar that ends where a header would start is read as GNU tar
        // reads it: cut inside the second file's data instead.
        const int cut = isTar(packing) ? two.indexOf("second words") + 3 : two.size() * 2 / 3;
        refused("cut short", two.left(cut), refusalsOf(packing).cut);
        refused("a changed byte", damaged(packing, two), refusalsOf(packing).changed);
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryPacking, Cli, testing::ValuesIn(casesOfEveryPacking()));

// A tar of each compression the program reads, and containers inside one
// another to the deepest that is read.
QByteArray nested(int depth, const QByteArray& text) {
    QByteArray bytes = text;
    for (int level = 0; level < depth; ++level) {
        const Packing packing = packings[static_cast<std::size_t>(level) % std::size(packings)];
        bytes = containerOf(packing, {{"level", bytes}});
    }
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Containers, Cli,
    testing::Values(
        CliCase{"tar.gz, tar.zst, tar.xz and tar.bz2 alike",
                {"-c", "a.tar.gz"},
                "3 (2)\n",
                "",
                0,
                {{"a.tar.gz", archiveOf(Compression::gzip,
                                        containerOf(Packing::ustar, {{"a", "x y"}, {"b", "y"}}))}}},
        CliCase{"tar.zst",
                {"-w", "a.tar.zst"},
                "x (1)\ny (2)\n",
                "",
                0,
                {{"a.tar.zst", archiveOf(Compression::zstd,
                                         containerOf(Packing::pax, {{"a", "x y"}, {"b", "y"}}))}}},
        CliCase{"cpio.bz2",
                {"-w", "a.cpio.bz2"},
                "x (1)\ny (2)\n",
                "",
                0,
                {{"a.cpio.bz2",
                  archiveOf(Compression::bzip2,
                            containerOf(Packing::cpioNewc, {{"a", "x y"}, {"b", "y"}}))}}},
        // Stored in a tar on disk, a 7z is read in place, where it can seek.
        CliCase{
            "7z inside a tar",
            {"-w", "a.tar"},
            "7z (1)\nin (1)\n",
            "",
            0,
            {{"a.tar", containerOf(Packing::gnuTar,
                                   {{"a.7z", containerOf(Packing::sevenZip, {{"a", "7z in"}})}})}}},
        // The tar is whole; the compression around it is damaged, which is
        // what the reason tells, not the tar it cuts short.
        CliCase{"tar.gz: the gzip damaged",
                {"-c", "big.tar.gz"},
                notReadable,
                "lexitally: big.tar.gz: damaged at byte 1040 (gzip: invalid block type)\n",
                1,
                {{"big.tar.gz", [] {
                      // A stored block of the tar's first 1,024 bytes, then a
                      // block of type 3.
                      const QByteArray tar = containerOf(
                          Packing::ustar, {{"a.txt", "alpha beta\n"}, {"b.txt", "gamma\n"}});
                      return QByteArray("\x1f\x8b\x08\0\0\0\0\0\0\x03\x00\x00\x04\xff\xfb", 15) +
                             tar.left(1024) + '\x06';
                  }()}}},
        // In order, as a compression's text or a file of a container read in
        // order, a 7z is held whole first, and read.
        CliCase{"7z inside a compression",
                {"-w", "a.7z.gz"},
                "7z (1)\nin (1)\n",
                "",
                0,
                {{"a.7z.gz",
                  archiveOf(Compression::gzip, containerOf(Packing::sevenZip, {{"a", "7z in"}}))}}},
        CliCase{"7z inside a compressed tar",
                {"-w", "a.tar.gz"},
                "7z (1)\nin (1)\n",
                "",
                0,
                {{"a.tar.gz", archiveOf(Compression::gzip,
                                        containerOf(Packing::ustar,
                                                    {{"a.7z", containerOf(Packing::sevenZip,
                                                                          {{"a", "7z in"}})}}))}}},
        CliCase{"eight containers, one inside the other",
                {"-c", "deep"},
                "2 (2)\n",
                "",
                0,
                {{"deep", nested(8, "deep text")}}},
        CliCase{"nine containers, one inside the other",
                {"-c", "deep"},
                notReadable,
                "lexitally: deep: archives are nested more than 8 deep\n",
                1,
                {{"deep", nested(9, "deep text")}}},
        CliCase{"zip: an encrypted member",
                {"-c", "secret.zip"},
                notReadable,
                "lexitally: secret.zip: member a.txt is encrypted\n",
                1,
                {{"secret.zip", containerOf(Packing::zipDeflated, {{"a.txt", "secret words"}},
                                            "zip:encryption=zipcrypt", "password")}}},
        CliCase{"zip: permissions without a file type",
                {"-w", "modes.zip"},
                "one (1)\ntwo (2)\n",
                "",
                0,
                {{"modes.zip", zipWithoutFileTypes()}}},
        CliCase{"zip: two entries over one member",
                {"-c", "bomb.zip"},
                notReadable,
                "lexitally: bomb.zip: entries of the zip overlap\n",
                1,
                {{"bomb.zip", overlappingZip()}}},
        // An index of no bytes is an empty 7z only at place 0 with a CRC of
        // 0, as 7-Zip takes it; 7-Zip cannot open any other.
        CliCase{"7z: empty",
                {"-c", "empty.7z"},
                "0 (0)\n",
                "",
                0,
                {{"empty.7z", sevenZipSignatureHeader(0, 0, 0)}}},
        CliCase{"7z: an index of no bytes at a place past the header",
                {"-c", "lying.7z"},
                notReadable,
                "lexitally: lying.7z: damaged at byte 12 (7z: an index of no bytes that is not at "
                "0 with a CRC of 0)\n",
                1,
                {{"lying.7z", sevenZipSignatureHeader(5, 0, 0) + "12345"}}},
        CliCase{"7z: an index of no bytes with a CRC",
                {"-c", "lying.7z"},
                notReadable,
                "lexitally: lying.7z: damaged at byte 12 (7z: an index of no bytes that is not at "
                "0 with a CRC of 0)\n",
                1,
                {{"lying.7z", sevenZipSignatureHeader(0, 0, 0x12345678)}}},
        CliCase{"tar: empty, padded to a record as tar writes it",
                {"-c", "empty.tar"},
                "0 (0)\n",
                "",
                0,
                {{"empty.tar", QByteArray(10240, '\0')}}},
        // Texts that begin as a container does, and are none.
        CliCase{"text: zeros past a tar record",
                {"-c", "zeros"},
                "1 (1)\n",
                "",
                0,
                {{"zeros", QByteArray(10752, '\0')}}},
        CliCase{"text: a cpio magic that is a number",
                {"-c", "number.txt"},
                "4 (4)\n",
                "",
                0,
                {{"number.txt", "070701 is a number\n"}}},
        CliCase{"text: odc's magic",
                {"-c", "odc.txt"},
                "3 (3)\n",
                "",
                0,
                {{"odc.txt", "070707 and more\n"}}},
        CliCase{
            "text: PK", {"-c", "pk.txt"}, "4 (4)\n", "", 0, {{"pk.txt", "PK\x03\x04 is no zip\n"}}},
        CliCase{"text: ustar at the place of tar's magic",
                {"-c", "ustar.txt"},
                "2 (2)\n",
                "",
                0,
                {{"ustar.txt", QByteArray(257, ' ') +
                                   "ustar\x00"
                                   "00 " +
                                   QByteArray(300, ' ') + "x\n"}}},
        CliCase{"text: ustar at the start",
                {"-c", "ustar.txt"},
                "3 (3)\n",
                "",
                0,
                {{"ustar.txt", "ustar is text\n"}}},
        CliCase{"text: 7z", {"-c", "7z.txt"}, "3 (3)\n", "", 0, {{"7z.txt", "7z is text\n"}}}));

// Runs a shell script with the program's path as $0, in `directory`.
Outcome runShell(const QString& script, const QString& directory) {
    return run(QStringLiteral("sh"), {QStringLiteral("-c"), script, binary}, directory);
}

// The words of an alphabetical report and their counts.
std::map<QByteArray, long long> wordsOf(const QByteArray& report) {
    std::map<QByteArray, long long> words;
    for (const QByteArray& line : report.split('\n')) {
        const int open = line.lastIndexOf(" (");
        if (open >= 0) {
            words[line.left(open)] += line.mid(open + 2).chopped(1).toLongLong();
        }
    }
    return words;
}

// The texts whose rules have corners, and one long enough to be counted in
// ranges on several threads when it is stored in a tar or cpio on disk.
std::vector<QByteArray> memberTexts() {
    QByteArray many;
    for (int i = 0; i < 400000; ++i) {
        many += "w" + QByteArray::number(i % 5000) + (i % 7 == 0 ? "\n" : " ");
    }
    return {
        "no final line end",
        "\xEF\xBB\xBFmarked word \xEF\xBB\xBFword",
        "one\rtwo three\r\n",
        "caf\xE9 \xFF\xFE x \xE6\x97 a,b \ttab\t x\n",
        QByteArray("\xFF\xFE"
                   "a\0 \0a\0\r\0\n\0\xE9\0",
                   14),
        "",
        archiveOf(Compression::gzip, "packed words packed"),
        QByteArray(300000, 'x') + " y\n",
        many,
    };
}

// The test of record: a container counts as the merge of its files, each
// counted alone, from a file and from a pipe, on one thread and on four.
TEST(CliArchive, ContainerCountsAsTheMergeOfItsFiles) {
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const std::vector<QByteArray> texts = memberTexts();
    std::map<QByteArray, long long> merged;
    std::vector<Member> members;
    for (std::size_t index = 0; index < texts.size(); ++index) {
        const QByteArray name = "file" + QByteArray::number(int(index));
        members.push_back({name, texts[index]});
        ASSERT_FALSE(writeFixture(directory.path(), {name.constData(), texts[index]}).isEmpty());
        const Outcome alone =
            runShell(QStringLiteral("exec \"$0\" -w ") + QString::fromUtf8(name), directory.path());
        ASSERT_EQ(alone.status, 0);
        for (const auto& [word, count] : wordsOf(alone.out)) {
            merged[word] += count;
        }
    }
    long long total = 0;
    for (const auto& entry : merged) {
        total += entry.second;
    }
    const QByteArray summary =
        QByteArray::number(total) + " (" + QByteArray::number(qulonglong(merged.size())) + ")\n";
    for (const Packing packing : packings) {
        ASSERT_FALSE(writeFixture(directory.path(), {"all.archive", containerOf(packing, members)})
                         .isEmpty());
        std::vector<const char*> ways{"exec \"$0\" %1 all.archive",
                                      "LEXITALLY_THREADS=4 exec \"$0\" %1 all.archive"};
        // 7z keeps its index at its end: a pipe is refused.
        if (packing != Packing::sevenZip) {
            ways.push_back("cat all.archive | LEXITALLY_THREADS=4 exec \"$0\" %1 /dev/stdin");
        }
        for (const char* way : ways) {
            SCOPED_TRACE(testing::Message() << nameOf(packing) << ": " << way);
            const Outcome words =
                runShell(QString::fromUtf8(way).arg(QStringLiteral("-w")), directory.path());
            EXPECT_EQ(words.status, 0);
            EXPECT_EQ(words.err, "");
            EXPECT_TRUE(wordsOf(words.out) == merged);
            const Outcome count =
                runShell(QString::fromUtf8(way).arg(QStringLiteral("-c")), directory.path());
            EXPECT_EQ(count.out, summary);
        }
    }
}

// A zip on disk is read entry by entry, each by a reader of its own: the
// damage to a later entry is told at its place in the zip, as the reader of
// the zip from a pipe tells it.
TEST(CliArchive, DamageInALaterZipEntryIsToldWhereItIsInTheZip) {
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    QByteArray first, second;
    for (int line = 0; line < 3000; ++line) {
        first += QByteArray::number(line) + '\n';
        second += QByteArray::number(line * 7) + " x\n";
    }
    QByteArray zip = containerOf(Packing::zipDeflated, {{"one.txt", first}, {"two.txt", second}});
    const int secondHeader = zip.indexOf("PK\x03\x04", 4);
    ASSERT_GT(secondHeader, 0);
    const int changed = secondHeader + 30 + 7 + 100;  // in the deflated data of two.txt
    zip[changed] = static_cast<char>(zip[changed] ^ 0xff);
    ASSERT_FALSE(writeFixture(directory.path(), {"two.zip", zip}).isEmpty());
    const Outcome fromFile = runShell(QStringLiteral("exec \"$0\" -c two.zip"), directory.path());
    const Outcome fromPipe =
        runShell(QStringLiteral("cat two.zip | exec \"$0\" -c /dev/stdin"), directory.path());
    EXPECT_EQ(fromFile.status, 1);
    EXPECT_EQ(fromPipe.status, 1);
    const QByteArray prefix = "lexitally: two.zip: damaged at byte ";
    ASSERT_TRUE(fromFile.err.startsWith(prefix)) << fromFile.err.toStdString();
    const int place = fromFile.err.mid(prefix.size()).split(' ').first().toInt();
    EXPECT_GT(place, secondHeader);
    EXPECT_LE(place, zip.size());
    EXPECT_EQ(QByteArray(fromPipe.err).replace("/dev/stdin", "two.zip").toStdString(),
              fromFile.err.toStdString());
}

// 7z cannot be read in one pass: from a pipe it is refused, not miscounted.
TEST(CliArchive, SevenZipThroughAPipeIsRefused) {
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    ASSERT_FALSE(writeFixture(directory.path(),
                              {"a.7z", containerOf(Packing::sevenZip, {{"a", "some words"}})})
                     .isEmpty());
    const Outcome result =
        runShell(QStringLiteral("cat a.7z | exec \"$0\" -c /dev/stdin"), directory.path());
    EXPECT_EQ(result.out, QByteArray(notReadable).replace("{prog}", binary.toUtf8()));
    EXPECT_EQ(result.err, "lexitally: /dev/stdin: a 7z archive cannot be read from a pipe\n");
    EXPECT_EQ(result.status, 1);
}

}  // namespace
