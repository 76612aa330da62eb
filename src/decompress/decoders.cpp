// Picks the decoder of a format.
#include "decompress/decoders.h"

std::unique_ptr<StreamDecoder> makeStreamDecoder(Compression format) {
    switch (format) {
        case Compression::gzip:
            return makeGzipDecoder();
        case Compression::zstd:
            return makeZstdDecoder();
        case Compression::xz:
            return makeXzDecoder();
        case Compression::bzip2:
            return makeBzip2Decoder();
        case Compression::none:
            break;
    }
    return nullptr;
}
