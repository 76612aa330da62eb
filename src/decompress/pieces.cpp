// Finds the pieces of zstd, gzip, bzip2 and lzip archives that can be decoded apart from one
// another.
#include "decompress/pieces.h"

#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

constexpr std::array<unsigned char, 6> bzip2BlockMagic{0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
constexpr std::array<unsigned char, 6> bzip2EndMagic{0x17, 0x72, 0x45, 0x38, 0x50, 0x90};
constexpr std::size_t bzip2HeaderBytes = 10;

bool opensBzip2Stream(const unsigned char* at, const unsigned char* end) {
    if (end - at < static_cast<std::ptrdiff_t>(bzip2HeaderBytes) || at[0] != 'B' || at[1] != 'Z' ||
        at[2] != 'h' || at[3] < '1' || at[3] > '9') {
        return false;
    }
    return std::equal(bzip2BlockMagic.begin(), bzip2BlockMagic.end(), at + 4) ||
           std::equal(bzip2EndMagic.begin(), bzip2EndMagic.end(), at + 4);
}

// A member's fixed header: the magic, deflate, no reserved flag, an extra
// compression flag deflate defines and an operating system of the list.
constexpr std::size_t gzipHeaderBytes = 10;

bool opensGzipMember(const unsigned char* at, const unsigned char* end) {
    if (end - at < static_cast<std::ptrdiff_t>(gzipHeaderBytes) || at[0] != 0x1f || at[1] != 0x8b ||
        at[2] != 8 || (at[3] & 0xe0) != 0) {
        return false;
    }
    const unsigned char extraFlags = at[8];
    const unsigned char system = at[9];
    return (extraFlags == 0 || extraFlags == 2 || extraFlags == 4) &&
           (system <= 13 || system == 255);
}

// The whole length of a BGZF block (its BC field holds it less one), or 0
// when the member carries no such field.
std::size_t bgzfBlockLength(const unsigned char* begin, const unsigned char* end) {
    constexpr unsigned char extraFlag = 4;
    if ((begin[3] & extraFlag) == 0 || end - begin < 12) {
        return 0;
    }
    const std::size_t extraBytes = std::size_t(begin[10]) | std::size_t(begin[11]) << 8;
    const unsigned char* field = begin + 12;
    const unsigned char* const fieldsEnd = field + extraBytes;
    if (end < fieldsEnd) {
        return 0;
    }
    while (fieldsEnd - field >= 4) {
        const std::size_t fieldBytes = std::size_t(field[2]) | std::size_t(field[3]) << 8;
        if (field[0] == 'B' && field[1] == 'C' && fieldBytes == 2 && fieldsEnd - field >= 6) {
            return (std::size_t(field[4]) | std::size_t(field[5]) << 8) + 1;
        }
        field += 4 + fieldBytes;
    }
    return 0;
}

// Where the next header that `opens` accepts starts after `from`, or `end`.
template <typename Opens>
const unsigned char* nextHeader(const unsigned char* from, const unsigned char* end,
                                unsigned char first, Opens opens) {
    for (const unsigned char* at = from; at < end; ++at) {
        at = std::find(at, end, first);
        if (at == end || opens(at, end)) {
            return at;
        }
    }
    return end;
}

// A piece that runs to the next header, or to the end of the input.
std::size_t lengthToNextHeader(const unsigned char* begin, const unsigned char* next,
                               const unsigned char* end, bool inputEnded) {
    if (next < end || inputEnded) {
        return static_cast<std::size_t>(next - begin);
    }
    return 0;
}

bool isSkippableFrame(const unsigned char* at) {
    return (at[0] & 0xf0) == 0x50 && at[1] == 0x2a && at[2] == 0x4d && at[3] == 0x18;
}

// A frame, with the skippable frames before it (pzstd writes one before
// each frame): a skippable frame holds no text to be worth a piece itself.
std::size_t zstdPieceLength(const unsigned char* begin, const unsigned char* end) {
    std::size_t length = 0;
    while (length < static_cast<std::size_t>(end - begin)) {
        const std::size_t frame = ZSTD_findFrameCompressedSize(
            begin + length, static_cast<std::size_t>(end - begin) - length);
        if (ZSTD_isError(frame) != 0u) {
            break;
        }
        const bool skippable = isSkippableFrame(begin + length);
        length += frame;
        if (!skippable) {
            return length;
        }
    }
    // Skippable frames alone, at the end of the archive; or none at all.
    return length == static_cast<std::size_t>(end - begin) ? length : 0;
}

std::size_t gzipPieceLength(const unsigned char* begin, const unsigned char* end, bool inputEnded) {
    if (!opensGzipMember(begin, end)) {
        return 0;
    }
    if (const std::size_t block = bgzfBlockLength(begin, end); block != 0) {
        return block <= static_cast<std::size_t>(end - begin) ? block : 0;
    }
    // No member is shorter than its header and its 8-byte trailer.
    constexpr std::size_t shortestMember = gzipHeaderBytes + 8;
    const unsigned char* const from =
        begin + std::min(shortestMember, static_cast<std::size_t>(end - begin));
    return lengthToNextHeader(begin, nextHeader(from, end, 0x1f, opensGzipMember), end, inputEnded);
}

std::size_t bzip2PieceLength(const unsigned char* begin, const unsigned char* end,
                             bool inputEnded) {
    if (!opensBzip2Stream(begin, end)) {
        return 0;
    }
    return lengthToNextHeader(
        begin, nextHeader(begin + bzip2HeaderBytes, end, 'B', opensBzip2Stream), end, inputEnded);
}

// An lzip member's header: "LZIP", a version lzip has written and a
// dictionary size it can have, as compressionOf tells the format.
constexpr std::size_t lzipHeaderBytes = 6;

bool opensLzipMember(const unsigned char* at, const unsigned char* end) {
    return end - at >= static_cast<std::ptrdiff_t>(lzipHeaderBytes + 1) && at[0] == 'L' &&
           at[1] == 'Z' && at[2] == 'I' && at[3] == 'P' &&
           compressionOf(at, end) == Compression::lzip;
}

// A member of version 1 (all lzip has written since 1.4) ends with its own
// length, 8 bytes little-endian: the next member is taken to start where
// the 8 bytes before a header give the distance back to this one.  Version
// 0 says no such thing, and its members run to the next header.
std::size_t lzipPieceLength(const unsigned char* begin, const unsigned char* end, bool inputEnded) {
    if (!opensLzipMember(begin, end)) {
        return 0;
    }
    constexpr std::size_t trailerBytes = 20;  // CRC-32, text size, member size
    const bool sized = begin[4] == 1;
    const auto endsMember = [begin, sized](const unsigned char* at, const unsigned char* last) {
        if (!opensLzipMember(at, last)) {
            return false;
        }
        if (!sized) {
            return true;
        }
        std::uint64_t length = 0;
        for (int i = 7; i >= 0; --i) {
            length = length << 8 | at[i - 8];
        }
        return length == static_cast<std::uint64_t>(at - begin);
    };
    const unsigned char* const from =
        begin + std::min(lzipHeaderBytes + trailerBytes, static_cast<std::size_t>(end - begin));
    return lengthToNextHeader(begin, nextHeader(from, end, 'L', endsMember), end, inputEnded);
}

}  // namespace

std::size_t pieceLength(Compression format, const unsigned char* begin, const unsigned char* end,
                        bool inputEnded) {
    switch (format) {
        case Compression::zstd:
            return zstdPieceLength(begin, end);
        case Compression::gzip:
            return gzipPieceLength(begin, end, inputEnded);
        case Compression::bzip2:
            return bzip2PieceLength(begin, end, inputEnded);
        case Compression::lzip:
            return lzipPieceLength(begin, end, inputEnded);
        case Compression::xz:
        case Compression::lz4:
        case Compression::lzma:
        case Compression::compress:
        case Compression::none:
            break;
    }
    return 0;
}
