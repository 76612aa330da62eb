// Decompression on several threads, where an archive has pieces that decode apart from one another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "decompress/device.h"
#include "decompress/format.h"
#include "decompress/parallellimits.h"
#include "decompress/streamdecoder.h"

class TaskPool;

// The text of `source`, an archive in `format`, decoded as tasks of `pool`
// (the counting's, so that a worker with no piece to decode counts, and
// the other way round), or of a pool of `threads` threads of the device's
// own when none is given, at most `threads` pieces at once; the thread that
// reads the device does the pool's tasks while its text is not there (fewer when
// the first piece's decoder would hold more than a share of
// `limits.decoderMemoryBytes`: decompressingThreads says how many), or nothing
// when that would not help: when `threads` is 0, or the archive's first
// bytes hold no piece that a thread could take on its own with another
// after it (one zstd frame, one bzip2 stream of one block, one lzip member,
// one short gzip member).  A long gzip member is cut into chunks (see
// gzipchunks.h); xz is given to liblzma's threaded decoder.  The text, and where it fails, are
// exactly what the one-threaded device gives.
//
// The bytes looked at to decide are given back to `source` when nothing is
// returned.
std::unique_ptr<DecompressingDevice> openParallelDecompressed(QIODevice& source, Compression format,
                                                              unsigned threads,
                                                              const ParallelLimits& limits = {},
                                                              TaskPool* pool = nullptr);

// How many of a run's `workers` decompress a format where its pieces allow
// it, so that they and the counting workers (at least one, what is left of
// the workers) keep up with one another; 0 for one worker.  A format that
// decodes far slower than it is counted gets every worker, and its one
// counting thread takes the time the decoders leave.
unsigned decompressingShare(Compression format, unsigned workers);

// The threads `text` may decompress on besides the thread that reads it and
// the pool it shares with the counting: those the counting must leave it.
unsigned decompressingThreads(const DecompressingDevice& text);
