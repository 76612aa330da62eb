// Tells trailing data after lzip members and bzip2 streams as their tools tell it.
#include "decompress/trailingdata.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr unsigned char lzipMagic[] = {'L', 'Z', 'I', 'P'};

// lzip and plzip pass over what cannot be taken for a member's header: not
// a whole header that opens with the magic, nor bytes that look like one
// damaged, which they refuse (plzip 1.10, and lzip 1.23 when more than the
// header's six bytes follow, take two or three of the magic's four bytes
// in place for a damaged header), nor at the very end the first bytes of
// the magic, a header cut short.  `xz --format=lzip -d` passes over all of
// that but what opens with the whole magic: the bytes every one of them
// passes over are passed over.
bool isLzipTrailingData(const unsigned char* begin, const unsigned char* end) {
    const auto size = static_cast<std::size_t>(end - begin);
    const std::size_t looked = std::min(size, std::size(lzipMagic));
    if (size < trailingDataPeekBytes) {
        return !std::equal(begin, begin + looked, lzipMagic);
    }
    std::size_t matches = 0;
    for (std::size_t at = 0; at < std::size(lzipMagic); ++at) {
        matches += begin[at] == lzipMagic[at] ? 1 : 0;
    }
    return matches < 2;
}

// bzip2 takes what follows a stream for another stream until a byte of
// "BZh" and a level digit 1 to 9 does not match, which ends it with status
// 0 ("trailing garbage after EOF ignored"); the input ending before such a
// byte is a stream cut short.
bool isBzip2TrailingData(const unsigned char* begin, const unsigned char* end) {
    const auto size = static_cast<std::size_t>(end - begin);
    const auto opensStream = [](std::size_t at, unsigned char byte) {
        return at < 3 ? byte == "BZh"[at] : byte >= '1' && byte <= '9';
    };
    for (std::size_t at = 0; at < std::min<std::size_t>(size, 4); ++at) {
        if (!opensStream(at, begin[at])) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool isTrailingData(Compression format, const unsigned char* begin, const unsigned char* end,
                    bool inputEnded) {
    if (begin == end) {
        return false;
    }
    // Short of the bytes that decide, and more to come: the caller gives
    // them all first.
    if (!inputEnded && static_cast<std::size_t>(end - begin) < trailingDataPeekBytes) {
        return false;
    }
    switch (format) {
        case Compression::lzip:
            return isLzipTrailingData(begin, end);
        case Compression::bzip2:
            return isBzip2TrailingData(begin, end);
        case Compression::gzip:
        case Compression::zstd:
        case Compression::xz:
        case Compression::lz4:
        case Compression::lzma:
        case Compression::compress:
        case Compression::none:
            break;
    }
    return false;
}
