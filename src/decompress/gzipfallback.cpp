// The gzip decoders of a build without ISA-L: zlib's.
#include "decompress/decoders.h"
#include "decompress/inflate.h"
#include "decompress/streamdecoder.h"

// Passes decoding straight on to the zlib versions, arguments unchanged; gzipdecoder.cpp defines
// makeGzipDecoder as well, so a program can link only one of the two files.
std::unique_ptr<StreamDecoder> makeGzipDecoder() { return makeZlibGzipDecoder(); }

// Empty because the functions here call the zlib versions directly and keep no state that must be
// set up first.
void loadGzipLibrary() {}
KnownStretch inflateKnown(DeflateBytes in, std::uint64_t startBit, std::uint64_t stopBit,
                          std::vector<unsigned char>& text, std::size_t maxTextBytes) {
    return inflateKnownWithZlib(in, startBit, stopBit, text, maxTextBytes);
}

std::unique_ptr<StreamingInflater> makeStreamingInflater(unsigned bitsTaken,
                                                         const std::vector<unsigned char>& window) {
    return makeZlibStreamingInflater(bitsTaken, window);
}
