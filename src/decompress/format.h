// Which compressed format, if any, the first bytes of an input announce.
#pragma once

#include <cstddef>

enum class Compression { none, gzip, zstd, xz, bzip2, lz4, lzip, lzma, compress };

// How many bytes from the start of the input are looked at first: enough
// for bzip2's whole header, for the longest lz4 frame header, and for the
// zstd frame that follows the small skippable frame pzstd writes first.
inline constexpr std::size_t compressionPeekBytes = 32;

// How far skippable frames are followed to the frame they stand before, at
// most: further than any a compressor writes, and little to hold while the
// format is told.
inline constexpr std::size_t compressionPeekLimit = std::size_t(1) << 20;

// The format the input's first bytes announce, from [begin, end) (as many
// as compressionBytesWanted asks for; fewer when the input is shorter).
// gzip, xz, .Z and a zstd frame open with bytes that no UTF-8 text can
// open with.  The others could be text, so more must check out: bzip2's
// "BZh" and level digit need the block magic, or the end-of-stream magic of
// an empty stream, after them; an lz4 frame's header its own checksum;
// lzip's "LZIP" a version and a dictionary size it can have; a .lzma
// stream, which has no magic, a properties byte, a dictionary size and a
// text size as its encoders write them.  Skippable frames (of zstd and lz4
// alike) count only when a zstd or lz4 frame follows them within the bytes
// given.  Anything else is text.
Compression compressionOf(const unsigned char* begin, const unsigned char* end);

// How many first bytes compressionOf wants to see, given the first ones in
// [begin, end): compressionPeekBytes, or more when skippable frames lead to
// a frame further on; never more than compressionPeekLimit.  An input
// shorter than that is given whole.
std::size_t compressionBytesWanted(const unsigned char* begin, const unsigned char* end);
