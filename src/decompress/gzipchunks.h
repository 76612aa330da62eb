// One long gzip member decoded on several threads, a chunk of its compressed bytes each.
#pragma once

#include <QIODevice>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "decompress/device.h"

// How a long member is cut; the defaults are the program's, tests make them
// tiny to cut often.
struct GzipChunkLimits {
    // The compressed bytes in which a thread looks for a block to start at,
    // and from which it decodes on to the first block boundary past them.
    std::size_t chunkBytes = std::size_t(1) << 20;
    // How far past its chunk a thread's decoding may read: a block longer
    // than this makes the next chunk be decoded on the reading thread.
    std::size_t overrunBytes = std::size_t(1) << 18;
    // The most text one chunk may decode to (held as 16-bit symbols while
    // the window is unknown, so twice this in memory); past it, the chunk
    // is decoded a block at a time on the reading thread.  Eight times the
    // chunk: text compresses by three to five.
    std::size_t chunkTextBytes = std::size_t(8) << 20;
    // The compressed bytes a thread may decode from block starts that fail
    // (found by chance, or planted), each start counted as 4 KiB more,
    // before it leaves its chunk to the reading thread: what a chunk costs
    // is bounded by its bytes, whatever they hold.
    std::size_t searchBytes = std::size_t(2) << 20;
    // Chunks handed to the threads and not yet handed on, beyond one for
    // each thread.
    std::size_t spareChunks = 2;
    // Whether the reading thread takes back a chunk no thread has begun
    // when its text is wanted, and decodes it itself with the window known
    // (tests turn it off to see the threads' work whatever the timing).
    bool takeBack = true;
    // The fewest threads worth cutting a member for.
    unsigned fewestThreads = 4;
    // The threads that decode a long member, when not 0, rather than the
    // share of the workers that decodes independent pieces.
    unsigned threads = 0;
};

// How many of a run's `workers` decode a long gzip member: our decoder
// gives about 280 MB/s of text a thread and the counting takes 400 to 500,
// so three in five decode and the rest count.
unsigned chunkedGzipShare(unsigned workers);

// The text of `source`, a gzip archive whose first bytes `start` (already
// read from it) hold the header of a member too long to be one piece:
// that member decoded on up to `threads` threads besides the reading one,
// the rest of the archive after it in order.  Nothing when it would not
// help (a member shorter than two chunks, a header that is not whole).
//
// The text, and where it fails, are exactly what decoding in order gives:
// a chunk is taken only where the one before it ended, the member's CRC-32
// and length are checked, and whatever is in doubt is decoded in order.
std::unique_ptr<DecompressingDevice> openChunkedGzip(QIODevice& source,
                                                     std::vector<unsigned char>& start,
                                                     unsigned threads,
                                                     const GzipChunkLimits& limits);

// The threads a device of openChunkedGzip decodes on besides the reading
// one; 0 for any other device.
unsigned chunkedGzipThreads(const DecompressingDevice& text);

// How a device of openChunkedGzip has gone so far: the chunks whose text
// it took, the times it decoded on itself in order (and of those, the
// chunks it took back from the threads before any began), whether it decodes the
// rest of the member in order because its text compresses too well for
// chunks, whether it gave the rest of the member to the gzip library
// streaming, and the
// compressed bytes its threads decoded from block starts that failed.
struct ChunkedGzipProgress {
    std::size_t chunksTaken = 0;
    std::size_t blocksInOrder = 0;
    std::size_t chunksInOrder = 0;
    bool inOrder = false;
    bool libraryDecodes = false;
    std::uint64_t bytesInVain = 0;
};
ChunkedGzipProgress chunkedGzipProgress(const DecompressingDevice& text);
