// Makes the tests' archives with zlib, libzstd, liblzma, libbz2, liblz4 and libarchive's
// writers, and their containers of files with libarchive's writer.
#include "archives.h"

#include <archive.h>
#include <archive_entry.h>
#include <bzlib.h>
#include <lz4frame.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

[[noreturn]] void failed(const char* what) {
    throw std::runtime_error(std::string("cannot make the test archive: ") + what);
}

QByteArray gzipOf(const QByteArray& text, gz_header* header = nullptr) {
    // 16 + 15: a gzip header and trailer around a 32 KiB window.
    return deflated(text, 6, 16 + 15, header);
}

QByteArray zstdOf(const QByteArray& text) {
    ZSTD_CCtx* const context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
    QByteArray out(static_cast<int>(ZSTD_compressBound(std::size_t(text.size()))), '\0');
    const std::size_t size = ZSTD_compress2(context, out.data(), std::size_t(out.size()),
                                            text.constData(), std::size_t(text.size()));
    ZSTD_freeCCtx(context);
    if (ZSTD_isError(size) != 0u) {
        failed("ZSTD_compress2");
    }
    out.truncate(static_cast<int>(size));
    return out;
}

QByteArray xzOf(const QByteArray& text) {
    QByteArray out(static_cast<int>(lzma_stream_buffer_bound(std::size_t(text.size()))), '\0');
    std::size_t size = 0;
    // Preset 0: a dictionary of 256 KiB, quick to set up for many small texts.
    if (lzma_easy_buffer_encode(
            0, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(text.constData()),
            std::size_t(text.size()), reinterpret_cast<std::uint8_t*>(out.data()), &size,
            std::size_t(out.size())) != LZMA_OK) {
        failed("lzma_easy_buffer_encode");
    }
    out.truncate(static_cast<int>(size));
    return out;
}

QByteArray bzip2Of(const QByteArray& text) {
    // bzip2's own bound: 1% more and 600 bytes.  Blocks of 100 kB (level
    // 1) are quick to set up for many small texts; the decoder reads the
    // level from the header, so the others go the same way.
    QByteArray out(text.size() + text.size() / 100 + 600, '\0');
    auto size = static_cast<unsigned int>(out.size());
    if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(text.constData()),
                                 static_cast<unsigned int>(text.size()), 1, 0, 0) != BZ_OK) {
        failed("BZ2_bzBuffToBuffCompress");
    }
    out.truncate(static_cast<int>(size));
    return out;
}

// Bits written one after the other, the first in a byte's highest bit.
class BitWriter {
public:
    void put(std::uint64_t value, unsigned count) {
        for (unsigned i = count; i-- > 0;) {
            if (bits % 8 == 0) {
                bytes += '\0';
            }
            if ((value >> i & 1) != 0) {
                bytes[bytes.size() - 1] =
                    static_cast<char>(bytes[bytes.size() - 1] | (0x80 >> (bits % 8)));
            }
            ++bits;
        }
    }
    QByteArray bytes;
    std::size_t bits = 0;
};

std::uint64_t bitsOf(const QByteArray& bytes, std::size_t at, unsigned count) {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < count; ++i) {
        const std::size_t bit = at + i;
        value =
            value << 1 | ((static_cast<unsigned char>(bytes[int(bit / 8)]) >> (7 - bit % 8)) & 1);
    }
    return value;
}

constexpr std::uint64_t bzip2EndMagic = 0x177245385090;

QByteArray lz4Of(const QByteArray& text) {
    LZ4F_preferences_t preferences{};
    preferences.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
    preferences.frameInfo.blockChecksumFlag = LZ4F_blockChecksumEnabled;
    preferences.frameInfo.contentSize = static_cast<unsigned long long>(text.size());
    QByteArray out(
        static_cast<int>(LZ4F_compressFrameBound(std::size_t(text.size()), &preferences)), '\0');
    const std::size_t size =
        LZ4F_compressFrame(out.data(), std::size_t(out.size()), text.constData(),
                           std::size_t(text.size()), &preferences);
    if (LZ4F_isError(size) != 0u) {
        failed("LZ4F_compressFrame");
    }
    out.truncate(static_cast<int>(size));
    return out;
}

QByteArray lzmaAloneOf(const QByteArray& text) {
    // Preset 0: a dictionary of 256 KiB, quick to set up for many small
    // texts.  The encoder writes an unknown size and the end marker.
    lzma_options_lzma options{};
    if (lzma_lzma_preset(&options, 0)) {
        failed("lzma_lzma_preset");
    }
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_alone_encoder(&stream, &options) != LZMA_OK) {
        failed("lzma_alone_encoder");
    }
    QByteArray out(static_cast<int>(lzma_stream_buffer_bound(std::size_t(text.size()))), '\0');
    stream.next_in = reinterpret_cast<const std::uint8_t*>(text.constData());
    stream.avail_in = std::size_t(text.size());
    stream.next_out = reinterpret_cast<std::uint8_t*>(out.data());
    stream.avail_out = std::size_t(out.size());
    const lzma_ret result = lzma_code(&stream, LZMA_FINISH);
    out.truncate(static_cast<int>(stream.total_out));
    lzma_end(&stream);
    if (result != LZMA_STREAM_END) {
        failed("lzma_code");
    }
    return out;
}

struct FreeWriter {
    void operator()(archive* writer) const { archive_write_free(writer); }
};
struct FreeEntry {
    void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

la_ssize_t appendToArray(archive*, void* array, const void* bytes, std::size_t size) {
    static_cast<QByteArray*>(array)->append(static_cast<const char*>(bytes), int(size));
    return la_ssize_t(size);
}

// `text` through one of libarchive's writer filters, as a raw file: lzip
// (over liblzma's LZMA1 encoder, with the member's CRC-32 and sizes) and
// compress.
QByteArray libarchiveFilterOf(const QByteArray& text, int (*addFilter)(archive*),
                              const char* filterName, const char* level) {
    const std::unique_ptr<archive, FreeWriter> writer(archive_write_new());
    QByteArray out;
    if (addFilter(writer.get()) != ARCHIVE_OK ||
        (level != nullptr &&
         archive_write_set_filter_option(writer.get(), filterName, "compression-level", level) !=
             ARCHIVE_OK) ||
        archive_write_set_format_raw(writer.get()) != ARCHIVE_OK ||
        archive_write_set_bytes_per_block(writer.get(), 0) != ARCHIVE_OK ||
        archive_write_open(writer.get(), &out, nullptr, appendToArray, nullptr) != ARCHIVE_OK) {
        failed(archive_error_string(writer.get()));
    }
    const std::unique_ptr<archive_entry, FreeEntry> entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), "text");
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_size(entry.get(), text.size());
    if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK ||
        (!text.isEmpty() &&
         archive_write_data(writer.get(), text.constData(), std::size_t(text.size())) !=
             la_ssize_t(text.size())) ||
        archive_write_close(writer.get()) != ARCHIVE_OK) {
        failed(archive_error_string(writer.get()));
    }
    return out;
}

// Level 0: lzip's smallest dictionary, quick to set up for many small texts.
QByteArray lzipOf(const QByteArray& text) {
    return libarchiveFilterOf(text, archive_write_add_filter_lzip, "lzip", "0");
}

// libarchive's writer gives an empty text one code, a zero byte, which
// uncompress decodes as such; compress itself writes the header alone.
QByteArray compressOf(const QByteArray& text) {
    if (text.isEmpty()) {
        return QByteArray("\x1f\x9d\x90", 3);
    }
    return libarchiveFilterOf(text, archive_write_add_filter_compress, "compress", nullptr);
}

}  // namespace

QByteArray xzInBlocks(const QByteArray& text, std::size_t blockBytes) {
    lzma_mt options{};
    options.threads = 1;
    options.block_size = blockBytes;
    options.preset = 1;
    options.check = LZMA_CHECK_CRC64;
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_stream_encoder_mt(&stream, &options) != LZMA_OK) {
        failed("lzma_stream_encoder_mt");
    }
    QByteArray out(static_cast<int>(lzma_stream_buffer_bound(std::size_t(text.size()))) + 4096,
                   '\0');
    stream.next_in = reinterpret_cast<const std::uint8_t*>(text.constData());
    stream.avail_in = std::size_t(text.size());
    stream.next_out = reinterpret_cast<std::uint8_t*>(out.data());
    stream.avail_out = std::size_t(out.size());
    const lzma_ret result = lzma_code(&stream, LZMA_FINISH);
    out.truncate(static_cast<int>(stream.total_out));
    lzma_end(&stream);
    if (result != LZMA_STREAM_END) {
        failed("lzma_code");
    }
    return out;
}

QByteArray bzip2InBlocks(const QByteArray& text, const std::vector<int>& cuts) {
    // A piece longer than a block holds at level 1 is cut further.
    constexpr int blockBytes = 60000;
    std::vector<QByteArray> pieces;
    int from = 0;
    for (const int cut : cuts) {
        for (; cut - from > blockBytes; from += blockBytes) {
            pieces.push_back(text.mid(from, blockBytes));
        }
        pieces.push_back(text.mid(from, cut - from));
        from = cut;
    }
    for (; text.size() - from > blockBytes; from += blockBytes) {
        pieces.push_back(text.mid(from, blockBytes));
    }
    pieces.push_back(text.mid(from));
    BitWriter stream;
    stream.put(0x425a6831, 32);  // "BZh1"
    std::uint32_t combined = 0;
    for (const QByteArray& piece : pieces) {
        if (piece.isEmpty()) {
            continue;
        }
        // A stream of one block: its header, the block, the end magic and
        // the combined CRC (the block's own), then up to 7 bits of padding.
        const QByteArray one = bzip2Of(piece);
        std::size_t end = 8 * std::size_t(one.size()) - 80;
        while (bitsOf(one, end, 48) != bzip2EndMagic) {
            --end;
        }
        const auto blockCrc = static_cast<std::uint32_t>(bitsOf(one, 32 + 48, 32));
        combined = (combined << 1 | combined >> 31) ^ blockCrc;
        for (std::size_t bit = 32; bit < end; ++bit) {
            stream.put(bitsOf(one, bit, 1), 1);
        }
    }
    stream.put(bzip2EndMagic, 48);
    stream.put(combined, 32);
    return stream.bytes;
}

bool holdsMembers(Compression format) {
    return format != Compression::lzma && format != Compression::compress;
}

bool checksItsText(Compression format) { return holdsMembers(format); }

bool marksItsEnd(Compression format) { return format != Compression::compress; }

const char* extensionOf(Compression format) {
    switch (format) {
        case Compression::gzip:
            return ".gz";
        case Compression::zstd:
            return ".zst";
        case Compression::xz:
            return ".xz";
        case Compression::bzip2:
            return ".bz2";
        case Compression::lz4:
            return ".lz4";
        case Compression::lzip:
            return ".lz";
        case Compression::lzma:
            return ".lzma";
        case Compression::compress:
            return ".Z";
        case Compression::none:
            break;
    }
    return "";
}

QByteArray archiveOf(Compression format, const QByteArray& text) {
    switch (format) {
        case Compression::gzip:
            return gzipOf(text);
        case Compression::zstd:
            return zstdOf(text);
        case Compression::xz:
            return xzOf(text);
        case Compression::bzip2:
            return bzip2Of(text);
        case Compression::lz4:
            return lz4Of(text);
        case Compression::lzip:
            return lzipOf(text);
        case Compression::lzma:
            return lzmaAloneOf(text);
        case Compression::compress:
            return compressOf(text);
        case Compression::none:
            break;
    }
    return text;
}

QByteArray gzipWithHeaderFields(const QByteArray& text) {
    // BGZF's subfield "BC" holds the member's size less one; nothing here
    // reads it, so any value serves.
    unsigned char extra[] = {'B', 'C', 2, 0, 0, 0};
    char name[] = "text.txt";
    char comment[] = "a comment";
    gz_header header{};
    header.os = 3;
    header.extra = extra;
    header.extra_len = sizeof extra;
    header.name = reinterpret_cast<Bytef*>(name);
    header.comment = reinterpret_cast<Bytef*>(comment);
    header.hcrc = 1;
    return gzipOf(text, &header);
}

QByteArray archiveOf(Compression format, const QByteArray& text, const std::vector<int>& cuts) {
    if (!holdsMembers(format)) {
        return archiveOf(format, text);
    }
    QByteArray archive;
    int from = 0;
    for (const int cut : cuts) {
        archive += archiveOf(format, text.mid(from, cut - from));
        from = cut;
    }
    return archive + archiveOf(format, text.mid(from));
}

QByteArray withBadChecksum(Compression format, QByteArray archive) {
    const int size = archive.size();
    int at = 0;
    switch (format) {
        case Compression::gzip:
            at = size - 8;  // the CRC-32, then the length
            break;
        case Compression::zstd:
            at = size - 1;  // the last byte of the content checksum
            break;
        case Compression::xz: {
            // The stream footer (12 bytes) says how long the index before it
            // is; the block's CRC-64 ends where the index starts.
            const auto footer =
                reinterpret_cast<const unsigned char*>(archive.constData()) + size - 12;
            const int indexBytes =
                4 * (1 + int(footer[4] | footer[5] << 8 | footer[6] << 16 | footer[7] << 24));
            at = size - 12 - indexBytes - 1;
            break;
        }
        case Compression::bzip2:
            // The stream's CRC is the last 32 bits before at most 7 bits of
            // padding: the byte before the last lies wholly inside it.
            at = size - 2;
            break;
        case Compression::lz4:
            at = size - 1;  // the last byte of the content checksum
            break;
        case Compression::lzip:
            at = size - 20;  // the CRC-32, then the text's and the member's sizes
            break;
        case Compression::lzma:
        case Compression::compress:
            failed("the format has no checksum");
        case Compression::none:
            break;
    }
    archive[at] = static_cast<char>(archive[at] ^ 0x10);
    return archive;
}

QByteArray deflated(const QByteArray& text, int level, int windowBits, gz_header* header) {
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        failed("deflateInit2");
    }
    if (header != nullptr && deflateSetHeader(&stream, header) != Z_OK) {
        failed("deflateSetHeader");
    }
    QByteArray out(static_cast<int>(deflateBound(&stream, uLong(text.size()))) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.constData()));
    stream.avail_in = uInt(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) {
        failed("deflate");
    }
    out.truncate(static_cast<int>(stream.total_out));
    return out;
}

const char* nameOf(Packing packing) {
    switch (packing) {
        case Packing::ustar:
            return "ustar";
        case Packing::pax:
            return "pax";
        case Packing::gnuTar:
            return "GNU tar";
        case Packing::v7Tar:
            return "v7 tar";
        case Packing::cpioNewc:
            return "cpio newc";
        case Packing::cpioOdc:
            return "cpio odc";
        case Packing::cpioBinary:
            return "cpio binary";
        case Packing::zipDeflated:
            return "zip";
        case Packing::zipStored:
            return "zip stored";
        case Packing::sevenZip:
            return "7z";
    }
    return "?";
}

namespace {

void setFormat(archive* writer, Packing packing) {
    switch (packing) {
        case Packing::ustar:
            archive_write_set_format_ustar(writer);
            return;
        case Packing::pax:
            archive_write_set_format_pax(writer);
            return;
        case Packing::gnuTar:
            archive_write_set_format_gnutar(writer);
            return;
        case Packing::v7Tar:
            archive_write_set_format_v7tar(writer);
            return;
        case Packing::cpioNewc:
            archive_write_set_format_cpio_newc(writer);
            return;
        case Packing::cpioOdc:
            archive_write_set_format_cpio_odc(writer);
            return;
        case Packing::cpioBinary:
            archive_write_set_format_cpio_bin(writer);
            return;
        case Packing::zipDeflated:
            archive_write_set_format_zip(writer);
            archive_write_set_options(writer, "zip:compression=deflate");
            return;
        case Packing::zipStored:
            archive_write_set_format_zip(writer);
            archive_write_set_options(writer, "zip:compression=store");
            return;
        case Packing::sevenZip:
            archive_write_set_format_7zip(writer);
            return;
    }
}

}  // namespace

QByteArray containerOf(Packing packing, const std::vector<Member>& members, const char* options,
                       const char* passphrase) {
    const std::unique_ptr<archive, FreeWriter> owned(archive_write_new());
    archive* const writer = owned.get();
    setFormat(writer, packing);
    // The container ends where its last record does, not padded to tape
    // blocks.
    archive_write_set_bytes_per_block(writer, 0);
    if (options != nullptr && archive_write_set_options(writer, options) != ARCHIVE_OK) {
        failed(archive_error_string(writer));
    }
    if (passphrase != nullptr) {
        archive_write_set_passphrase(writer, passphrase);
    }
    QByteArray out;
    if (archive_write_open2(writer, &out, nullptr, &appendToArray, nullptr, nullptr) !=
        ARCHIVE_OK) {
        failed(archive_error_string(writer));
    }
    // Each file a distinct inode, as the cpio writers want, a hard link its
    // target's.
    std::vector<QByteArray> names;
    for (const Member& member : members) {
        const std::unique_ptr<archive_entry, FreeEntry> ownedEntry(archive_entry_new());
        archive_entry* const entry = ownedEntry.get();
        archive_entry_set_pathname(entry, member.name.constData());
        archive_entry_set_mtime(entry, 1700000000, 0);
        archive_entry_set_nlink(entry, 1);
        archive_entry_set_size(entry, 0);
        names.push_back(member.name);
        archive_entry_set_ino(entry, static_cast<la_int64_t>(names.size()));
        const QByteArray* data = nullptr;
        switch (member.kind) {
            case Member::Kind::file:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_perm(entry, 0644);
                archive_entry_set_size(entry, member.bytes.size());
                data = &member.bytes;
                break;
            case Member::Kind::directory:
                archive_entry_set_filetype(entry, AE_IFDIR);
                archive_entry_set_perm(entry, 0755);
                break;
            case Member::Kind::symbolicLink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_perm(entry, 0777);
                archive_entry_set_symlink(entry, member.target.constData());
                break;
            case Member::Kind::hardLink: {
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_perm(entry, 0644);
                archive_entry_set_hardlink(entry, member.target.constData());
                const auto target = std::find(names.begin(), names.end(), member.target);
                archive_entry_set_ino(entry, static_cast<la_int64_t>(target - names.begin() + 1));
                archive_entry_set_nlink(entry, 2);
                archive_entry_set_size(entry, 0);
                break;
            }
            case Member::Kind::fifo:
                archive_entry_set_filetype(entry, AE_IFIFO);
                archive_entry_set_perm(entry, 0644);
                break;
        }
        if (archive_write_header(writer, entry) < ARCHIVE_WARN) {
            failed((std::string(nameOf(packing)) + ": " + archive_error_string(writer)).c_str());
        }
        if (data != nullptr && !data->isEmpty() &&
            archive_write_data(writer, data->constData(), std::size_t(data->size())) !=
                data->size()) {
            failed(archive_error_string(writer));
        }
    }
    if (archive_write_close(writer) != ARCHIVE_OK) {
        failed(archive_error_string(writer));
    }
    return out;
}
