// Chooses how an archive is decompressed.
#include "decompress/decompress.h"

#include "decompress/decoders.h"
#include "decompress/libraries.h"
#include "decompress/parallel.h"
#include "decompress/streamdecoder.h"

namespace {

// Loads the library that decodes `format` where it is one loaded at first
// use: here, on the thread that opens the archive, before any decoder runs,
// so that a library the system lacks ends the run with one message rather
// than a failure in each decoder.
void loadLibraryOf(Compression format) {
    switch (format) {
        case Compression::gzip:
            loadGzipLibrary();
            return;
        case Compression::xz:
        case Compression::lzip:
        case Compression::lzma:
            liblzma().load();
            return;
        case Compression::bzip2:
            libbz2().load();
            return;
        case Compression::lz4:
            liblz4().load();
            return;
        case Compression::zstd:
        case Compression::compress:
        case Compression::none:
            return;
    }
}

}  // namespace

std::unique_ptr<DecompressingDevice> openDecompressed(QIODevice& source, Compression format,
                                                      unsigned workers,
                                                      const GzipChunkLimits& gzipChunks,
                                                      TaskPool* pool) {
    loadLibraryOf(format);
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
