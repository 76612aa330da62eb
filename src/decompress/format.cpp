// Tells a compressed input by its first bytes.
#include "decompress/format.h"

#include <algorithm>
#include <initializer_list>

namespace {

bool holdsAt(const unsigned char* begin, const unsigned char* end, std::size_t at,
             std::initializer_list<unsigned char> magic) {
    return static_cast<std::size_t>(end - begin) >= at + magic.size() &&
           std::equal(magic.begin(), magic.end(), begin + at);
}

bool isZstdFrame(const unsigned char* begin, const unsigned char* end, std::size_t at) {
    return holdsAt(begin, end, at, {0x28, 0xb5, 0x2f, 0xfd});
}

// A skippable frame's magic is 0x184d2a50 to 0x184d2a5f, little-endian, and
// a 32-bit little-endian size of what it holds follows it.
bool isSkippableThenZstdFrame(const unsigned char* begin, const unsigned char* end) {
    if (end - begin < 8 || (begin[0] & 0xf0) != 0x50 ||
        !holdsAt(begin, end, 1, {0x2a, 0x4d, 0x18})) {
        return false;
    }
    const std::size_t size = std::size_t(begin[4]) | std::size_t(begin[5]) << 8 |
                             std::size_t(begin[6]) << 16 | std::size_t(begin[7]) << 24;
    return isZstdFrame(begin, end, 8 + size);
}

bool isBzip2Stream(const unsigned char* begin, const unsigned char* end) {
    if (!holdsAt(begin, end, 0, {'B', 'Z', 'h'}) || end - begin < 4 || begin[3] < '1' ||
        begin[3] > '9') {
        return false;
    }
    return holdsAt(begin, end, 4, {0x31, 0x41, 0x59, 0x26, 0x53, 0x59}) ||  // a block
           holdsAt(begin, end, 4, {0x17, 0x72, 0x45, 0x38, 0x50, 0x90});    // no block: empty
}

}  // namespace

Compression compressionOf(const unsigned char* begin, const unsigned char* end) {
    if (holdsAt(begin, end, 0, {0x1f, 0x8b})) {
        return Compression::gzip;
    }
    if (isZstdFrame(begin, end, 0) || isSkippableThenZstdFrame(begin, end)) {
        return Compression::zstd;
    }
    if (holdsAt(begin, end, 0, {0xfd, '7', 'z', 'X', 'Z', 0x00})) {
        return Compression::xz;
    }
    if (isBzip2Stream(begin, end)) {
        return Compression::bzip2;
    }
    return Compression::none;
}
