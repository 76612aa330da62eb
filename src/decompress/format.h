// Which compressed format, if any, the first bytes of an input announce.
#pragma once

#include <cstddef>

enum class Compression { none, gzip, zstd, xz, bzip2 };

// How many bytes from the start of the input compressionOf looks at, at
// most: enough for bzip2's whole header and for the zstd frame that follows
// the small skippable frame pzstd writes first.
inline constexpr std::size_t compressionPeekBytes = 16;

// The format the input's first bytes announce, from [begin, end) (give it
// up to compressionPeekBytes; fewer when the input is shorter).  gzip, xz
// and a zstd frame open with bytes that no UTF-8 text can open with;
// bzip2's "BZh" and level digit could be text, so the block magic, or the
// end-of-stream magic of an empty stream, must follow them, and a zstd
// skippable frame counts only when a zstd frame follows it within the bytes
// given.  Anything else is text.
Compression compressionOf(const unsigned char* begin, const unsigned char* end);
