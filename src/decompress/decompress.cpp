// Chooses how an archive is decompressed.
#include "decompress/decompress.h"

#include "decompress/parallel.h"
#include "decompress/streamdecoder.h"

std::unique_ptr<DecompressingDevice> openDecompressed(QIODevice& source, Compression format,
                                                      unsigned workers,
                                                      const GzipChunkLimits& gzipChunks,
                                                      TaskPool* pool) {
    ParallelLimits limits;
    limits.gzipChunks = gzipChunks;
    limits.gzipChunks.threads = chunkedGzipShare(workers);
    // liblzma's threaded decoder runs threads of its own, its share of the
    // workers; they wait while their text is not read, as a pipe's
    // decompressor does, and the counting takes every worker.
    const bool onPool = pool != nullptr && workers > 1;
    const unsigned threads =
        onPool && format != Compression::xz ? workers : decompressingShare(format, workers);
    if (auto parallel =
            openParallelDecompressed(source, format, threads, limits, onPool ? pool : nullptr)) {
        return parallel;
    }
    return openSequentialDecompressed(source, format);
}
