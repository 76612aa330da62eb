// Chooses how an archive is decompressed.
#include "decompress/decompress.h"

#include "decompress/sequential.h"

std::unique_ptr<DecompressingDevice> openDecompressed(QIODevice& source, Compression format,
                                                      unsigned /*workers*/) {
    return openSequentialDecompressed(source, format);
}
