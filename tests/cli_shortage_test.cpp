// End-to-end runs of archives when the system runs short: threads it refuses,
// which must only slow the decoding, and memory a decoder cannot get, which
// is running out of memory, never a damaged archive.
#include <gtest/gtest.h>
#include <lzma.h>
#include <unistd.h>
#include <zlib.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <stdexcept>
#include <vector>

#include "archives.h"
#include "cli_support.h"

namespace {

const QString binary = lexitallyBinary();

// A sanitized program cannot start under an address-space limit, and
// LeakSanitizer's check at the end starts a thread of its own, which a limit
// on processes refuses.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// `count` distinct words, one to a line, numbered in order ("w0000000" on)
// and each given `noise` random letters after its number, so that the text
// compresses no better than some 4 bytes a word.
QByteArray numberedWords(int count, int noise) {
    std::mt19937 random(23);
    QByteArray text;
    text.reserve(count * (9 + noise));
    for (int i = 0; i < count; ++i) {
        text += 'w' + QByteArray::number(10'000'000 + i).mid(1);
        for (int letter = 0; letter < noise; ++letter) {
            text += static_cast<char>('a' + random() % 26);
        }
        text += '\n';
    }
    return text;
}

// The alphabetical report of such a text: its lines in their order.
QByteArray alphabeticalReportOf(const QByteArray& numberedText) {
    return QByteArray(numberedText).replace('\n', " (1)\n");
}

QByteArray summaryOf(int count) {
    return QByteArray::number(count) + " (" + QByteArray::number(count) + ")\n";
}

// Cuts every `bytes` of a text of `size` bytes.
std::vector<int> evenCuts(int size, int bytes) {
    std::vector<int> cuts;
    for (int at = bytes; at < size; at += bytes) {
        cuts.push_back(at);
    }
    return cuts;
}

void appendLittleEndian(QByteArray& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xff);
    }
}

// BGZF, as bgzip writes it: gzip members of at most 64 KiB of text whose
// extra field BC gives each member's length, and the empty end block.
QByteArray bgzfOf(const QByteArray& text) {
    constexpr int blockText = 65280;
    QByteArray archive;
    for (int from = 0; from <= text.size(); from += blockText) {
        const QByteArray piece = text.mid(from, blockText);
        const QByteArray deflate = deflated(piece, 6, -15);
        QByteArray member("\x1f\x8b\x08\x04", 4);
        appendLittleEndian(member, 0, 4);  // no time
        member += '\0';
        member += '\xff';  // an unknown system
        appendLittleEndian(member, 6, 2);
        member += "BC";
        appendLittleEndian(member, 2, 2);
        appendLittleEndian(member, std::uint32_t(member.size() + 2 + deflate.size() + 8 - 1), 2);
        member += deflate;
        const auto* const bytes = reinterpret_cast<const Bytef*>(piece.constData());
        appendLittleEndian(member, std::uint32_t(crc32(0, bytes, uInt(piece.size()))), 4);
        appendLittleEndian(member, std::uint32_t(piece.size()), 4);
        archive += member;
    }
    return archive;
}

// The program's copy and the fixtures in a folder of their own that an
// unprivileged user may enter and read: the checkout may lie where only
// root may enter.  Root runs the program as nobody, since a limit on
// processes binds no one else.
class SharedFolder {
public:
    SharedFolder() {
        if (!directory.isValid()) {
            return;
        }
        const auto readable = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                              QFileDevice::ReadGroup | QFileDevice::ReadOther;
        const auto enterable =
            readable | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
        program = directory.filePath(QStringLiteral("lexitally"));
        valid = QFile::setPermissions(directory.path(), enterable) &&
                QFile::copy(binary, program) && QFile::setPermissions(program, enterable);
        fileMode = readable;
    }

    bool isValid() const { return valid; }
    QString path() const { return directory.path(); }

    bool add(const char* name, const QByteArray& bytes) const {
        const QString file = writeFixture(directory.path(), {name, bytes});
        return !file.isEmpty() && QFile::setPermissions(file, fileMode);
    }

    // The command line that runs `command` as the unprivileged user.
    QList<QByteArray> asUser(const QList<QByteArray>& command) const {
        if (geteuid() != 0) {
            return command;
        }
        return QList<QByteArray>{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"} +
               command;
    }

    QByteArray programPath() const { return QFile::encodeName(program); }

private:
    QTemporaryDir directory;
    QString program;
    QFileDevice::Permissions fileMode;
    bool valid = false;
};

struct ArchiveKind {
    const char* name;
    const char* file;
    std::function<QByteArray(const QByteArray&)> make;
};

// 22.5 MB of text, whose archives are all longer than the 4 MiB the program
// reads ahead at first: decoded in order, the end of the archive is known
// only once the source says so.
constexpr int wordCount = 1'500'000;

// Archives of several pieces each, the kinds decoded on several threads.
const std::vector<ArchiveKind>& piecedArchives() {
    static const std::vector<ArchiveKind> kinds{
        {"gzip members", "members.gz",
         [](const QByteArray& text) {
             return archiveOf(Compression::gzip, text, evenCuts(text.size(), 300'000));
         }},
        {"BGZF blocks", "blocks.bgz", bgzfOf},
        {"zstd frames", "frames.zst",
         [](const QByteArray& text) {
             return archiveOf(Compression::zstd, text, evenCuts(text.size(), 300'000));
         }},
        {"bzip2 streams", "streams.bz2",
         [](const QByteArray& text) {
             return archiveOf(Compression::bzip2, text, evenCuts(text.size(), 900'000));
         }},
        {"xz blocks", "blocks.xz",
         [](const QByteArray& text) { return xzInBlocks(text, std::size_t(1) << 20); }},
    };
    return kinds;
}

// With a limit of one to three processes for the user, the system refuses
// the decoding threads, some or all of them, and liblzma's threaded decoder
// its threads: each archive is counted as without the limit, by its name
// and, for xz, whose bytes are kept to be decoded again, through a pipe.
TEST(CliShortage, RefusedThreadsOnlySlowTheDecoding) {
    if (sanitized) {
        GTEST_SKIP() << "a sanitized program starts a thread of its own at the end";
    }
    if (geteuid() == 0 && QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) {
        GTEST_SKIP() << "running as root and setpriv is missing";
    }
    const SharedFolder folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray text = numberedWords(wordCount, 6);
    for (const ArchiveKind& kind : piecedArchives()) {
        const QByteArray archive = kind.make(text);
        ASSERT_GT(archive.size(), 4 << 20) << kind.name;
        ASSERT_TRUE(folder.add(kind.file, archive)) << kind.name;
    }
    const QByteArray prog = folder.programPath();
    // The unprivileged user must reach the copy before the limits mean anything.
    const Outcome reached =
        runBytes(folder.asUser({prog, "-c", piecedArchives().front().file}), folder.path());
    ASSERT_EQ(reached.out.toStdString(), summaryOf(wordCount).toStdString())
        << reached.err.toStdString();
    const QByteArray alphabetical = alphabeticalReportOf(text);
    for (const ArchiveKind& kind : piecedArchives()) {
        for (const QByteArray processes : {"1", "2", "3"}) {
            SCOPED_TRACE(testing::Message() << kind.name << ", nproc " << processes.data());
            const QList<QByteArray> limited{"env", "LEXITALLY_THREADS=4", "prlimit",
                                            "--nproc=" + processes, prog};
            const Outcome counted = runBytes(
                folder.asUser(limited + QList<QByteArray>{"-c", kind.file}), folder.path());
            EXPECT_EQ(counted.out.toStdString(), summaryOf(wordCount).toStdString());
            EXPECT_EQ(counted.err.toStdString(), "");
            EXPECT_EQ(counted.status, 0);
            if (processes == "1") {
                const Outcome report = runBytes(
                    folder.asUser(limited + QList<QByteArray>{"-w", kind.file}), folder.path());
                EXPECT_TRUE(report.out == alphabetical) << report.out.size() << " bytes";
                EXPECT_EQ(report.status, 0);
            }
        }
    }
    for (const QByteArray processes : {"1", "3"}) {
        SCOPED_TRACE(testing::Message() << "xz blocks through a pipe, nproc " << processes.data());
        const QList<QByteArray> throughPipe{
            "sh", "-c",
            "cat blocks.xz | LEXITALLY_THREADS=4 exec prlimit --nproc=$1 \"$0\" -c /dev/stdin",
            prog, processes};
        const Outcome counted = runBytes(folder.asUser(throughPipe), folder.path());
        EXPECT_EQ(counted.out.toStdString(), summaryOf(wordCount).toStdString());
        EXPECT_EQ(counted.err.toStdString(), "");
        EXPECT_EQ(counted.status, 0);
    }
}

// An xz archive whose first block says its dictionary is 1.5 GiB: liblzma
// takes the whole of it before it decodes, and the text is as before.
QByteArray withHugeXzDictionary(QByteArray archive) {
    constexpr int streamHeaderBytes = 12;
    lzma_stream_flags flags{};
    if (lzma_stream_header_decode(
            &flags, reinterpret_cast<const std::uint8_t*>(archive.constData())) != LZMA_OK) {
        throw std::runtime_error("lzma_stream_header_decode");
    }
    auto* const header = reinterpret_cast<std::uint8_t*>(archive.data()) + streamHeaderBytes;
    lzma_filter filters[LZMA_FILTERS_MAX + 1];
    lzma_block block{};
    block.version = 0;
    block.check = flags.check;
    block.filters = filters;
    block.header_size = lzma_block_header_size_decode(header[0]);
    if (lzma_block_header_decode(&block, nullptr, header) != LZMA_OK ||
        filters[0].id != LZMA_FILTER_LZMA2) {
        throw std::runtime_error("lzma_block_header_decode");
    }
    static_cast<lzma_options_lzma*>(filters[0].options)->dict_size = std::uint32_t(1536) << 20;
    const lzma_ret encoded = lzma_block_header_encode(&block, header);
    for (int i = 0; filters[i].id != LZMA_VLI_UNKNOWN; ++i) {
        std::free(filters[i].options);
    }
    if (encoded != LZMA_OK) {
        throw std::runtime_error("lzma_block_header_encode");
    }
    return archive;
}

// A zstd frame that says its window is 128 MiB and not how long its text
// is: libzstd takes a buffer of the whole window before it decodes, and the
// text is as before.
QByteArray withHugeZstdWindow(const QByteArray& frame) {
    const auto descriptor = static_cast<unsigned char>(frame[4]);
    const bool singleSegment = (descriptor & 0x20) != 0;
    const int dictionaryIdBytes = std::vector<int>{0, 1, 2, 4}[descriptor & 0x03];
    const int sizeFlag = descriptor >> 6;
    const int contentSizeBytes = sizeFlag == 0 ? (singleSegment ? 1 : 0) : (1 << sizeFlag);
    const int windowBytes = singleSegment ? 0 : 1;
    const int headerEnd = 5 + windowBytes + dictionaryIdBytes + contentSizeBytes;
    QByteArray patched = frame.left(4);
    patched += static_cast<char>(descriptor & 0x07);  // the checksum flag and the dictionary's
    patched += static_cast<char>(17 << 3);            // a window of 2^(10 + 17) bytes
    patched += frame.mid(5 + windowBytes, dictionaryIdBytes);
    return patched + frame.mid(headerEnd);
}

// A solid 7z whose first LZMA2 coder says its dictionary is 1 GiB, which
// the decoder takes before it decodes a byte; the text is as before.
// libarchive compresses the index with the files' coder, and says so in
// the index's own header, which is plain: there the coder's property byte
// follows its flags, its id (0x21) and the property's size.
QByteArray withHugeSevenZipDictionary(QByteArray archive) {
    const auto little = [&](int at, int bytes) {
        std::uint64_t value = 0;
        for (int i = bytes - 1; i >= 0; --i) {
            value = value << 8 | static_cast<unsigned char>(archive[at + i]);
        }
        return value;
    };
    const auto putCrc = [&](int at, const char* bytes, std::uint64_t size) {
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(bytes), static_cast<uInt>(size)));
        for (int i = 0; i < 4; ++i) {
            archive[at + i] = static_cast<char>((crc >> (8 * i)) & 0xff);
        }
    };
    constexpr int signatureHeaderBytes = 32;
    const auto index = static_cast<int>(signatureHeaderBytes + little(12, 8));
    const std::uint64_t indexBytes = little(20, 8);
    const int coder = archive.indexOf(QByteArray("\x21\x21\x01", 3), index);
    if ((archive[index] != '\x01' && archive[index] != '\x17') || coder < 0) {
        throw std::runtime_error("no LZMA2 coder in the 7z's index");
    }
    archive[coder + 3] = 36;  // (2 | 36 % 2) << (36 / 2 + 11): 1 GiB
    putCrc(28, archive.constData() + index, indexBytes);
    putCrc(8, archive.constData() + 12, 20);
    return archive;
}

// Limits on the address space that leave ample room to start (some 55 MB)
// and none for the dictionary or the window; on one worker, decoding in
// order, and on several, where xz goes to liblzma's threaded decoder and
// zstd's frames to threads of the program's; a 7z's through libarchive.  Each archive is counted
// without the limit first.
TEST(CliShortage, DecoderOutOfMemoryIsNotDamage) {
    if (sanitized) {
        GTEST_SKIP() << "a sanitized program cannot run under an address-space limit";
    }
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QByteArray text = numberedWords(20'000, 0);
    QByteArray frames;
    for (const int cut : {0, 60'000, 120'000}) {
        frames += withHugeZstdWindow(archiveOf(Compression::zstd, text.mid(cut, 60'000)));
    }
    const Fixture fixtures[] = {
        {"stream.xz", withHugeXzDictionary(archiveOf(Compression::xz, text))},
        {"blocks.xz", withHugeXzDictionary(xzInBlocks(text, 20'000))},
        {"frames.zst", frames},
        {"solid.7z", withHugeSevenZipDictionary(containerOf(
                         Packing::sevenZip, {{"a", text.left(99'999)}, {"b", text.mid(99'999)}},
                         "7zip:compression=lzma2"))},
    };
    for (const Fixture& fixture : fixtures) {
        ASSERT_FALSE(writeFixture(directory.path(), fixture).isEmpty());
        SCOPED_TRACE(fixture.name);
        const Outcome unlimited =
            runBytes({QFile::encodeName(binary), "-c", fixture.name}, directory.path());
        ASSERT_EQ(unlimited.out.toStdString(), summaryOf(20'000).toStdString());
        for (const QByteArray threads : {"1", "3"}) {
            SCOPED_TRACE("threads " + threads.toStdString());
            const Outcome limited =
                runBytes({"env", "LEXITALLY_THREADS=" + threads, "prlimit", "--as=130000000",
                          QFile::encodeName(binary), "-c", fixture.name},
                         directory.path());
            EXPECT_EQ(limited.out.toStdString(), "");
            EXPECT_EQ(limited.err.toStdString(), "lexitally: out of memory while counting " +
                                                     std::string(fixture.name) + "\n");
            EXPECT_EQ(limited.status, 1);
        }
    }
}

}  // namespace
