// Which archives are decoded in pieces on several threads, and on how many.
#include "decompress/parallel.h"

#include <algorithm>
#include <vector>

#include "decompress/bzip2blocks.h"
#include "decompress/decodermemory.h"
#include "decompress/piecedevice.h"
#include "decompress/pieces.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Whether an xz stream's first block says how long it is, which the
// threaded decoder needs to give it to a thread: xz writes the sizes when
// it compresses on several threads, and not on one.
bool xzBlocksHaveSizes(const Bytes& start) {
    constexpr std::size_t streamHeaderBytes = 12;
    constexpr unsigned char compressedSizeFlag = 0x40;
    constexpr unsigned char textSizeFlag = 0x80;
    return start.size() > streamHeaderBytes + 1 && start[streamHeaderBytes] != 0 &&
           (start[streamHeaderBytes + 1] & (compressedSizeFlag | textSizeFlag)) ==
               (compressedSizeFlag | textSizeFlag);
}

// Reads up to `bytes` of `source` raw, inside a transaction that the
// caller commits or rolls back.
Bytes readStart(QIODevice& source, std::size_t bytes) {
    const bool textMode = source.isTextModeEnabled();
    source.setTextModeEnabled(false);
    Bytes start(bytes);
    std::size_t got = 0;
    while (got < bytes) {
        const qint64 more = source.read(reinterpret_cast<char*>(start.data() + got),
                                        static_cast<qint64>(bytes - got));
        if (more <= 0) {
            break;
        }
        got += static_cast<std::size_t>(more);
    }
    start.resize(got);
    source.setTextModeEnabled(textMode);
    return start;
}

}  // namespace

std::unique_ptr<DecompressingDevice> openParallelDecompressed(QIODevice& source, Compression format,
                                                              unsigned threads,
                                                              const ParallelLimits& given,
                                                              TaskPool* pool) {
    if (threads == 0 || format == Compression::none) {
        return nullptr;
    }
    ParallelLimits limits = given;
    if (format == Compression::lzip) {
        limits.pieceBytes = limits.longPieceBytes;
        limits.compressedInFlightBytes = limits.longCompressedInFlightBytes;
    }
    const qint64 archiveBegin = source.isSequential() ? -1 : source.pos();
    source.startTransaction();
    Bytes start = readStart(source, limits.pieceBytes);
    bool worthIt = false;
    if (format == Compression::xz) {
        worthIt = xzBlocksHaveSizes(start);
    } else if (format == Compression::bzip2) {
        const Bzip2Piece first = Bzip2BlockFinder().find(start.data(), start.size());
        worthIt = first.bytes != 0 && first.ownBytes < start.size();
    } else {
        const bool allOfIt = start.size() < limits.pieceBytes;
        const std::size_t first =
            pieceLength(format, start.data(), start.data() + start.size(), allOfIt);
        worthIt = first != 0 && first < start.size();
        // Pieces whose decoders hold much are decoded few at a time (a
        // frame of `zstd --long=27` alone): the threads that could not hold
        // one count instead.
        if (worthIt) {
            const std::size_t holds = std::max<std::size_t>(
                decoderMemoryBytes(format, start.data(), start.data() + first), 1);
            threads = static_cast<unsigned>(
                std::clamp<std::size_t>(limits.decoderMemoryBytes / holds, 1, threads));
        }
    }
    if (!worthIt && format == Compression::gzip) {
        const unsigned chunkThreads =
            limits.gzipChunks.threads != 0 ? limits.gzipChunks.threads : threads;
        if (auto chunked = openChunkedGzip(source, start, chunkThreads, limits.gzipChunks)) {
            source.commitTransaction();
            return chunked;
        }
    }
    if (!worthIt) {
        source.rollbackTransaction();
        return nullptr;
    }
    source.commitTransaction();
    return makePieceDecompressor(source, format, threads, limits, std::move(start), archiveBegin,
                                 pool);
}

unsigned decompressingShare(Compression format, unsigned workers) {
    if (workers <= 1) {
        return 0;
    }
    // From the speeds of one thread on kjv100, in MB/s of text: it counts
    // about 400, and decodes bzip2 at about 30, xz's blocks and lzip's
    // members at about 90, gzip (igzip) at about 500 and zstd at about 900.  The counting gets
    // the whole workers it keeps busy when the decoders keep pace with it,
    // and the decoders the rest: the counting's share of a core besides.
    // With 2 workers that is both of them for bzip2 and xz, whose one
    // counting thread mostly waits, one for gzip and zstd; with 15, 14 for
    // bzip2, 13 for xz, 7 for gzip and 5 for zstd.
    constexpr unsigned countingPace = 400;
    unsigned decodingPace = 900;
    switch (format) {
        case Compression::bzip2:
            decodingPace = 30;
            break;
        case Compression::xz:
        case Compression::lzip:
            decodingPace = 90;
            break;
        case Compression::gzip:
            decodingPace = 500;
            break;
        case Compression::zstd:
        case Compression::lz4:
        case Compression::lzma:
        case Compression::compress:
        case Compression::none:
            break;
    }
    const unsigned counting = static_cast<unsigned>(std::uint64_t(workers) * decodingPace /
                                                    (decodingPace + countingPace));
    return std::clamp(workers - counting, 1u, workers);
}

unsigned decompressingThreads(const DecompressingDevice& text) {
    return pieceDecompressorThreads(text).value_or(chunkedGzipThreads(text));
}
