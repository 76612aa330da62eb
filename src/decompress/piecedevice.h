// The device that decodes the independent pieces of an archive as tasks of a pool, found as it
// reads, and hands their text on in order.
#pragma once

#include <QIODevice>
#include <memory>
#include <optional>
#include <vector>

#include "decompress/device.h"
#include "decompress/format.h"
#include "decompress/parallellimits.h"

class TaskPool;

// The text of `source`, an archive in `format` whose first bytes
// (`readAhead`, already read from it) open a piece that another follows,
// decoded as openParallelDecompressed (decompress/parallel.h) says.  `archiveBegin` is where the
// archive starts in `source`, or -1 when it cannot seek.
std::unique_ptr<DecompressingDevice> makePieceDecompressor(QIODevice& source, Compression format,
                                                           unsigned threads,
                                                           const ParallelLimits& limits,
                                                           std::vector<unsigned char> readAhead,
                                                           qint64 archiveBegin, TaskPool* pool);

// The threads `text` runs that the counting must leave it, when it is such
// a device.
std::optional<unsigned> pieceDecompressorThreads(const DecompressingDevice& text);
