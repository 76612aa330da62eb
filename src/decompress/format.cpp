// Tells a compressed input by its first bytes.
#include "decompress/format.h"

#include <lz4frame.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "decompress/libraries.h"

namespace {

bool holdsAt(const unsigned char* begin, const unsigned char* end, std::size_t at,
             std::initializer_list<unsigned char> magic) {
    return static_cast<std::size_t>(end - begin) >= at + magic.size() &&
           std::equal(magic.begin(), magic.end(), begin + at);
}

std::uint32_t littleEndian32(const unsigned char* at) {
    return std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16 |
           std::uint32_t(at[3]) << 24;
}

bool isZstdFrame(const unsigned char* begin, const unsigned char* end, std::size_t at) {
    return holdsAt(begin, end, at, {0x28, 0xb5, 0x2f, 0xfd});
}

struct FreeLz4Context {
    void operator()(LZ4F_dctx* context) const { LZ4F_freeDecompressionContext(context); }
};

// An lz4 frame's magic, then a header that liblz4 takes: its version, no
// reserved bit, a block size it knows, and the checksum of the header.
bool isLz4Frame(const unsigned char* begin, const unsigned char* end, std::size_t at) {
    if (!holdsAt(begin, end, at, {0x04, 0x22, 0x4d, 0x18})) {
        return false;
    }
    // Only liblz4 tells a frame's header: a run that meets the magic needs
    // the library (LibraryMissing when the system lacks it).
    liblz4().load();
    const auto left = static_cast<std::size_t>(end - begin) - at;
    if (left < LZ4F_MIN_SIZE_TO_KNOW_HEADER_LENGTH) {
        return false;
    }
    const std::size_t headerBytes = LZ4F_headerSize(begin + at, left);
    if (LZ4F_isError(headerBytes) != 0u || headerBytes > left) {
        return false;
    }
    LZ4F_dctx* made = nullptr;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&made, LZ4F_VERSION)) != 0u) {
        return false;
    }
    const std::unique_ptr<LZ4F_dctx, FreeLz4Context> context(made);
    LZ4F_frameInfo_t info{};
    std::size_t taken = headerBytes;
    return LZ4F_isError(LZ4F_getFrameInfo(context.get(), &info, begin + at, &taken)) == 0u;
}

// A skippable frame's magic is 0x184d2a50 to 0x184d2a5f, little-endian, and
// a 32-bit little-endian size of what it holds follows it: zstd and lz4
// share them.
constexpr std::size_t skippableHeaderBytes = 8;

bool isSkippableFrame(const unsigned char* begin, const unsigned char* end, std::size_t at) {
    return static_cast<std::size_t>(end - begin) >= at + skippableHeaderBytes &&
           (begin[at] & 0xf0) == 0x50 && holdsAt(begin, end, at + 1, {0x2a, 0x4d, 0x18});
}

// Where the frame after the skippable frames that open the input starts (0
// when none opens it), as far as the bytes given and the limit show.
std::size_t pastSkippableFrames(const unsigned char* begin, const unsigned char* end) {
    std::size_t at = 0;
    while (isSkippableFrame(begin, end, at)) {
        const std::size_t next = at + skippableHeaderBytes + littleEndian32(begin + at + 4);
        if (next > compressionPeekLimit) {
            break;
        }
        at = next;
    }
    return at;
}

bool isBzip2Stream(const unsigned char* begin, const unsigned char* end) {
    if (!holdsAt(begin, end, 0, {'B', 'Z', 'h'}) || end - begin < 4 || begin[3] < '1' ||
        begin[3] > '9') {
        return false;
    }
    return holdsAt(begin, end, 4, {0x31, 0x41, 0x59, 0x26, 0x53, 0x59}) ||  // a block
           holdsAt(begin, end, 4, {0x17, 0x72, 0x45, 0x38, 0x50, 0x90});    // no block: empty
}

// "LZIP", a version lzip has written (0 by lzip 1.3 and older, 1 since), a
// dictionary size of 4 KiB to 512 MiB (the power of two in the low five
// bits, less sixteenths of it in the high three), and the LZMA data, whose
// range coder always opens with a zero byte.
bool isLzipMember(const unsigned char* begin, const unsigned char* end) {
    if (!holdsAt(begin, end, 0, {'L', 'Z', 'I', 'P'}) || end - begin < 7 || begin[4] > 1 ||
        begin[6] != 0) {
        return false;
    }
    const unsigned power = begin[5] & 0x1f;
    const std::uint32_t base = std::uint32_t(1) << std::min(power, 31u);
    const std::uint32_t size = base - (base / 16) * (begin[5] >> 5);
    return power >= 12 && power <= 29 && size >= (std::uint32_t(1) << 12);
}

// The xz tools' and the LZMA SDK's 13-byte header, much as xz itself tells
// it when it guesses a file's format: a properties byte (lc, lp and pb in
// range, lc + lp at most 4 as liblzma wants), a dictionary size that is 2^n
// or 2^n + 2^(n-1) (what the encoders write) from 4 KiB to 1.5 GiB, the
// most they write, a text size under 256 GiB or unknown (all ones); then
// the range coder's zero byte.  (xz also takes a dictionary size of all
// ones, 4 GiB, which would have liblzma set aside 4 GiB for the bytes of
// whatever text starts so.)
bool isLzmaStream(const unsigned char* begin, const unsigned char* end) {
    constexpr std::size_t headerBytes = 13;
    if (static_cast<std::size_t>(end - begin) < headerBytes + 1 || begin[headerBytes] != 0) {
        return false;
    }
    const unsigned properties = begin[0];
    const unsigned literalContext = properties % 9;
    const unsigned literalPosition = properties / 9 % 5;
    if (properties >= 9 * 5 * 5 || literalContext + literalPosition > 4) {
        return false;
    }
    const std::uint32_t dictionary = littleEndian32(begin + 1);
    std::uint32_t power = 1;  // the highest power of two in it
    while (power <= dictionary / 2) {
        power *= 2;
    }
    if (dictionary < (std::uint32_t(1) << 12) || dictionary > (std::uint32_t(3) << 29) ||
        (dictionary != power && dictionary != power + power / 2)) {
        return false;
    }
    const std::uint64_t textSize =
        std::uint64_t(littleEndian32(begin + 5)) | std::uint64_t(littleEndian32(begin + 9)) << 32;
    return textSize == UINT64_MAX || textSize < (std::uint64_t(1) << 38);
}

// compress's "1f 9d", then a flags byte: codes of at most 9 to 16 bits in
// the low five bits, no reserved bit, the block mode bit as it may be.
bool isCompressStream(const unsigned char* begin, const unsigned char* end) {
    if (!holdsAt(begin, end, 0, {0x1f, 0x9d}) || end - begin < 3) {
        return false;
    }
    const unsigned maxBits = begin[2] & 0x1f;
    return (begin[2] & 0x60) == 0 && maxBits >= 9 && maxBits <= 16;
}

}  // namespace

Compression compressionOf(const unsigned char* begin, const unsigned char* end) {
    if (holdsAt(begin, end, 0, {0x1f, 0x8b})) {
        return Compression::gzip;
    }
    if (isCompressStream(begin, end)) {
        return Compression::compress;
    }
    const std::size_t frame = pastSkippableFrames(begin, end);
    if (isZstdFrame(begin, end, frame)) {
        return Compression::zstd;
    }
    if (isLz4Frame(begin, end, frame)) {
        return Compression::lz4;
    }
    if (holdsAt(begin, end, 0, {0xfd, '7', 'z', 'X', 'Z', 0x00})) {
        return Compression::xz;
    }
    if (isBzip2Stream(begin, end)) {
        return Compression::bzip2;
    }
    if (isLzipMember(begin, end)) {
        return Compression::lzip;
    }
    if (isLzmaStream(begin, end)) {
        return Compression::lzma;
    }
    return Compression::none;
}

std::size_t compressionBytesWanted(const unsigned char* begin, const unsigned char* end) {
    const std::size_t frame = pastSkippableFrames(begin, end);
    if (frame == 0) {
        return compressionPeekBytes;
    }
    // The frame's header, or the next skippable frame's.
    return std::clamp<std::size_t>(frame + LZ4F_HEADER_SIZE_MAX, compressionPeekBytes,
                                   compressionPeekLimit);
}
