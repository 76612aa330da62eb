// Where the independent pieces of an archive begin and end, told from the compressed bytes alone.
#pragma once

#include <cstddef>

#include "decompress/format.h"

// The length of the piece (a zstd frame, a gzip member or BGZF block, a
// bzip2 stream, an lzip member) that opens [begin, end), which holds the next bytes of the
// archive: all of them that are left when `inputEnded`, else enough to hold
// any piece worth handing to a thread of its own.  0 when no piece can be
// told there: the bytes open no piece of the format, or its end lies beyond
// `end`.
//
// zstd frames and BGZF blocks give their own lengths.  A gzip member, a
// bzip2 stream or an lzip member (whose trailer gives its length, checked
// against the header's place) is taken to end where the next one's header
// starts, which compressed bytes can hold by chance: a piece that does not decode to its
// very end is then decoded again in order with what follows it.
std::size_t pieceLength(Compression format, const unsigned char* begin, const unsigned char* end,
                        bool inputEnded);
