// Archives of a text in each format, made through the compression libraries for the tests.
#pragma once

#include <QByteArray>
#include <vector>

struct gz_header_s;

#include "decompress/format.h"

// `text` through zlib's deflate at `level`; `windowBits` as deflateInit2
// takes it (-15 raw deflate, 16 + 15 a gzip member), with `header` for a
// gzip member's optional fields.
QByteArray deflated(const QByteArray& text, int level, int windowBits,
                    gz_header_s* header = nullptr);

// The formats read, in the order of the Compression enumeration.
inline constexpr Compression archiveFormats[] = {
    Compression::gzip, Compression::zstd, Compression::xz,   Compression::bzip2,
    Compression::lz4,  Compression::lzip, Compression::lzma, Compression::compress};

// Whether members of the format may follow one another in one archive: a
// .lzma file and a .Z file hold one stream.
bool holdsMembers(Compression format);
// Whether the format carries a checksum of the text: .lzma and .Z do not.
bool checksItsText(Compression format);
// Whether an archive of the format says where it ends, so that one cut
// short is told: .Z, a run of codes, does not.
bool marksItsEnd(Compression format);

// A file name's usual extension for the format (".gz" for gzip).
const char* extensionOf(Compression format);

// One member, frame or stream holding `text`, with its checksum: gzip's
// CRC-32, zstd's content checksum, xz's CRC-64, bzip2's CRCs, lz4's content
// and block checksums, lzip's CRC-32; .lzma with its end marker.
QByteArray archiveOf(Compression format, const QByteArray& text);

// `text` cut at `cuts` (offsets in order, repeats making empty members) and
// each piece made a member of its own, one after the other; one member,
// whatever the cuts, in a format that holds only one.
QByteArray archiveOf(Compression format, const QByteArray& text, const std::vector<int>& cuts);

// One bzip2 stream whose blocks hold `text` cut at `cuts` (offsets in
// order; an empty piece makes no block), each block as libbz2 makes it for
// that piece alone, at level 1: many blocks from a short text.  Pieces
// longer than 60 000 bytes are cut further, so that each fits in a block.
QByteArray bzip2InBlocks(const QByteArray& text, const std::vector<int>& cuts);

// xz blocks of `blockBytes` of text that say their sizes, as xz writes them
// on several threads: what liblzma's threaded decoder shares out.
QByteArray xzInBlocks(const QByteArray& text, std::size_t blockBytes);

// A gzip member of `text` whose header carries every optional field: an
// extra field (BGZF's, as bgzip writes it), a file name, a comment and the
// header's own CRC.
QByteArray gzipWithHeaderFields(const QByteArray& text);

// `archive`, one member of a format that checks its text, with a bit of its
// checksum of the text flipped, so that only the check can tell.
QByteArray withBadChecksum(Compression format, QByteArray archive);

// The containers of files the tests write through libarchive, in the
// variants the program must tell apart.
enum class Packing {
    ustar,
    pax,
    gnuTar,
    v7Tar,
    cpioNewc,
    cpioOdc,
    cpioBinary,
    zipDeflated,
    zipStored,
    sevenZip,
};

inline constexpr Packing packings[] = {
    Packing::ustar,     Packing::pax,      Packing::gnuTar,     Packing::v7Tar,
    Packing::cpioNewc,  Packing::cpioOdc,  Packing::cpioBinary, Packing::zipDeflated,
    Packing::zipStored, Packing::sevenZip,
};

// A name for the packing, for test names and traces ("ustar", "zip stored").
const char* nameOf(Packing packing);

// One entry of a container.  A hard link's `target` is the name of the file
// it links to; a symbolic link's is what it points at.
struct Member {
    enum class Kind { file, directory, symbolicLink, hardLink, fifo };
    QByteArray name;
    QByteArray bytes;
    Kind kind = Kind::file;
    QByteArray target = {};
};

// The members written in order into a container of the packing.  The
// options go to libarchive's writer as they are ("zip:encryption=zipcrypt"
// with a passphrase), for the cases that need more than the packing.
QByteArray containerOf(Packing packing, const std::vector<Member>& members,
                       const char* options = nullptr, const char* passphrase = nullptr);
