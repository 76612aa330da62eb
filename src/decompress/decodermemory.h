// What a decoder holds in memory while it decodes a piece, told from the piece's compressed bytes.
#pragma once

#include <cstddef>

#include "decompress/format.h"

// The memory a decoder of `format` takes to decode the members that fill
// [begin, end), one after another: the largest any of them asks for, its
// window or dictionary and the buffers around it.  A zstd frame asks for
// its window (up to 128 MiB, `zstd --long=27`) or, where its header gives
// a smaller text, room for that text; a bzip2 stream for four bytes for
// each byte of its block size; a gzip member for its 32 KiB window and the
// decoder's tables.
std::size_t decoderMemoryBytes(Compression format, const unsigned char* begin,
                               const unsigned char* end);
