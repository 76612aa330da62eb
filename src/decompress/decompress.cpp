// Chooses how an archive is decompressed.
#include "decompress/decompress.h"

#include "decompress/parallel.h"
#include "decompress/streamdecoder.h"

std::unique_ptr<DecompressingDevice> openDecompressed(QIODevice& source, Compression format,
                                                      unsigned workers,
                                                      const GzipChunkLimits& gzipChunks) {
    ParallelLimits limits;
    limits.gzipChunks = gzipChunks;
    limits.gzipChunks.threads = chunkedGzipShare(workers);
    if (auto parallel =
            openParallelDecompressed(source, format, decompressingShare(format, workers), limits)) {
        return parallel;
    }
    return openSequentialDecompressed(source, format);
}
