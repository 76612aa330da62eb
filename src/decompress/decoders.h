// The decoders of the four formats, each over its library.
#pragma once

#include <memory>

class StreamDecoder;  // decompress/streamdecoder.h

// gzip members through ISA-L's igzip, which checks each member's CRC and
// length: about three times as fast as zlib on the same stream, and unlike
// libdeflate it streams (see README.md).
std::unique_ptr<StreamDecoder> makeGzipDecoder();
// zstd frames, skippable frames among them, through libzstd.
std::unique_ptr<StreamDecoder> makeZstdDecoder();
// xz streams and the padding between them, through liblzma.
std::unique_ptr<StreamDecoder> makeXzDecoder();
// bzip2 streams through libbz2.
std::unique_ptr<StreamDecoder> makeBzip2Decoder();
