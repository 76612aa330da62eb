// Chooses how an archive is decompressed.
#include "decompress/decompress.h"

#include "decompress/parallel.h"
#include "decompress/streamdecoder.h"

std::unique_ptr<DecompressingDevice> openDecompressed(QIODevice& source, Compression format,
                                                      unsigned workers) {
    if (auto parallel =
            openParallelDecompressed(source, format, decompressingShare(format, workers))) {
        return parallel;
    }
    return openSequentialDecompressed(source, format);
}
