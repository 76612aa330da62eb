// The decoders of the formats, each over its library or, for .Z, its own.
#pragma once

#include <memory>

class StreamDecoder;  // decompress/streamdecoder.h

// gzip members through ISA-L's igzip, which checks each member's CRC and
// length: about three times as fast as zlib on the same stream, and unlike
// libdeflate it streams (see README.md).  A build for a system without
// ISA-L (Debian builds it for some architectures only) takes zlib's.
std::unique_ptr<StreamDecoder> makeGzipDecoder();
// gzip members through zlib, which checks the same: the decoder of builds
// without ISA-L, built in every build so that it is tested in every one.
std::unique_ptr<StreamDecoder> makeZlibGzipDecoder();
// zstd frames, skippable frames among them, through libzstd.
std::unique_ptr<StreamDecoder> makeZstdDecoder();
// xz streams and the padding between them, through liblzma.
std::unique_ptr<StreamDecoder> makeXzDecoder();
// bzip2 streams through libbz2.
std::unique_ptr<StreamDecoder> makeBzip2Decoder();
// lz4 frames, skippable frames among them, through liblz4's frame API.
std::unique_ptr<StreamDecoder> makeLz4Decoder();
// lzip members through liblzma, which checks each one's CRC-32 and sizes.
std::unique_ptr<StreamDecoder> makeLzipDecoder();
// One .lzma stream (the xz tools' older format) through liblzma; the
// format has no second one, so any byte after it is damage.
std::unique_ptr<StreamDecoder> makeLzmaDecoder();
// compress's .Z, which ends only at the end of the input.
std::unique_ptr<StreamDecoder> makeCompressDecoder();

// What libbz2's result code `result` (BZ_DATA_ERROR, ...) says is wrong.
const char* bzip2Problem(int result);
// What liblzma's `result` (an lzma_ret: LZMA_DATA_ERROR, ...) says is wrong,
// in the words of the xz tools.
const char* lzmaProblem(int result);
