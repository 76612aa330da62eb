// The gzip decoder of a build without ISA-L: zlib's.
#include "decompress/decoders.h"
#include "decompress/streamdecoder.h"

std::unique_ptr<StreamDecoder> makeGzipDecoder() { return makeZlibGzipDecoder(); }

void loadGzipLibrary() {}
