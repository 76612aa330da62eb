// Tells from their headers how much memory the decoders of zstd frames, gzip members, bzip2
// streams and lzip members take.
#include "decompress/decodermemory.h"

#include <zstd.h>

#include <algorithm>
#include <cstdint>

namespace {

// What libzstd holds besides a frame's window: its context, and a block
// (at most 128 KiB) of input and two of output around the window.
constexpr std::size_t zstdContextBytes = std::size_t(512) << 10;

constexpr std::size_t zstdFrameHeaderStart = 4;  // after the magic number

bool isSkippableFrame(const unsigned char* at) {
    return (at[0] & 0xf0) == 0x50 && at[1] == 0x2a && at[2] == 0x4d && at[3] == 0x18;
}

// The window a frame's header asks for: its window descriptor, or, in a
// frame of a single segment, its text, which is then its window.
std::uint64_t zstdWindowBytes(const unsigned char* frame, std::size_t length) {
    if (length <= zstdFrameHeaderStart + 1) {
        return 0;
    }
    constexpr unsigned char singleSegmentFlag = 0x20;
    const unsigned long long textBytes = ZSTD_getFrameContentSize(frame, length);
    const bool textKnown =
        textBytes != ZSTD_CONTENTSIZE_UNKNOWN && textBytes != ZSTD_CONTENTSIZE_ERROR;
    if ((frame[zstdFrameHeaderStart] & singleSegmentFlag) != 0) {
        return textKnown ? textBytes : 0;
    }
    const unsigned char descriptor = frame[zstdFrameHeaderStart + 1];
    const unsigned windowLog = 10 + (descriptor >> 3);
    const std::uint64_t base = std::uint64_t(1) << windowLog;
    const std::uint64_t window = base + (base / 8) * (descriptor & 7);
    return textKnown ? std::min<std::uint64_t>(window, textBytes) : window;
}

std::size_t zstdMemoryBytes(const unsigned char* begin, const unsigned char* end) {
    std::uint64_t most = 0;
    for (const unsigned char* frame = begin; frame < end;) {
        const auto left = static_cast<std::size_t>(end - frame);
        const std::size_t length = ZSTD_findFrameCompressedSize(frame, left);
        if (ZSTD_isError(length) != 0u || length == 0) {
            break;
        }
        if (!isSkippableFrame(frame)) {
            most = std::max(most, zstdWindowBytes(frame, length));
        }
        frame += length;
    }
    return static_cast<std::size_t>(most) + zstdContextBytes;
}

// libbz2 takes four bytes for each byte of the block size the stream's
// header gives (100 000 to 900 000), and 100 kB besides.
std::size_t bzip2MemoryBytes(const unsigned char* begin, const unsigned char* end) {
    constexpr std::size_t levelAt = 3;
    const unsigned level = end - begin > static_cast<std::ptrdiff_t>(levelAt) &&
                                   begin[levelAt] >= '1' && begin[levelAt] <= '9'
                               ? unsigned(begin[levelAt] - '0')
                               : 9;
    return std::size_t(100000) + 4 * std::size_t(100000) * level;
}

// An lzip member's dictionary, coded in its sixth byte as a power of two
// less some sixteenths of it, and liblzma's state besides; the largest
// dictionary the format allows when the header is not there whole.
std::size_t lzipMemoryBytes(const unsigned char* begin, const unsigned char* end) {
    constexpr std::size_t dictionaryAt = 5;
    constexpr std::size_t stateBytes = std::size_t(64) << 10;
    if (end - begin <= static_cast<std::ptrdiff_t>(dictionaryAt)) {
        return (std::size_t(512) << 20) + stateBytes;
    }
    const unsigned coded = begin[dictionaryAt];
    const std::size_t power = std::size_t(1) << std::min(coded & 0x1fu, 29u);
    return power - power / 16 * ((coded >> 5) & 7u) + stateBytes;
}

// igzip's and zlib's state, their 32 KiB window included, and room to spare.
constexpr std::size_t gzipMemoryBytes = std::size_t(128) << 10;

}  // namespace

std::size_t decoderMemoryBytes(Compression format, const unsigned char* begin,
                               const unsigned char* end) {
    switch (format) {
        case Compression::zstd:
            return zstdMemoryBytes(begin, end);
        case Compression::bzip2:
            return bzip2MemoryBytes(begin, end);
        case Compression::gzip:
            return gzipMemoryBytes;
        case Compression::lzip:
            return lzipMemoryBytes(begin, end);
        case Compression::xz:
        case Compression::lz4:
        case Compression::lzma:
        case Compression::compress:
        case Compression::none:
            break;
    }
    return 0;
}
