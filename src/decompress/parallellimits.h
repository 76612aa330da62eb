// How the decoding of an archive in pieces on several threads cuts its work and bounds its memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decompress/gzipchunks.h"

// The memory xz's threaded decoder may take for its threads' blocks and
// dictionaries before it takes fewer threads: with what the counting holds
// besides, a run stays within 256 MiB of the plain text's (a block of
// 24 MiB, as `xz -T0 -6` writes them, takes about 33 MiB: six at once).
inline constexpr std::uint64_t xzThreadingMemoryBytes = std::uint64_t(224) << 20;

// How the parallel device cuts its work and bounds its memory; the
// defaults are the program's, tests make them tiny to cut often.
struct ParallelLimits {
    // The longest member handed to a thread; a longer one is decoded in
    // order on the reading thread.  Also how far the archive is read ahead.
    std::size_t pieceBytes = std::size_t(4) << 20;
    // Short members that follow one another go to a thread together, until
    // they are this long, so that handing them over costs little.
    std::size_t groupBytes = std::size_t(1) << 18;
    // lzip members instead: plzip writes them 16 MiB of text long at its
    // default and 64 MiB at -9, over 4 MiB compressed for a text of many
    // words, and they are found whole only when read this far ahead.  Their
    // compressed bytes in flight may then reach `longCompressedInFlightBytes`.
    std::size_t longPieceBytes = std::size_t(32) << 20;
    std::size_t longCompressedInFlightBytes = std::size_t(64) << 20;
    // The compressed bytes handed to the threads and not yet decoded and
    // handed on, at most (the first piece is always let in).
    std::size_t compressedInFlightBytes = std::size_t(16) << 20;
    // Pieces handed to the threads and not yet handed on, at most, beyond
    // one for each thread.
    std::size_t spareInFlight = 2;
    // Text is handed on in chunks of this many bytes.  The threads hold at
    // most `textInFlightBytes` of it that has not been read; the thread of
    // the first piece may always add `chunksAhead` chunks, so that the
    // text goes on when the others have filled it.
    std::size_t chunkBytes = std::size_t(1) << 18;
    std::size_t textInFlightBytes = std::size_t(32) << 20;
    std::size_t chunksAhead = 4;
    // What the threads' decoders may hold together, their windows above
    // all (decompress/decodermemory.h).  The first piece is always let in:
    // no other is taken before it, so a window larger than this (a zstd
    // frame's is up to 128 MiB) is decoded alone.  With the compressed
    // bytes and the text in flight, a run stays within 256 MiB of what the
    // plain text takes.
    std::size_t decoderMemoryBytes = std::size_t(160) << 20;
    // How a gzip member too long to be a piece is cut into chunks.
    GzipChunkLimits gzipChunks;
};
