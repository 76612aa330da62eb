// Compressed input: which format the first bytes announce, and a device that gives the text.
#pragma once

#include <QIODevice>
#include <memory>

#include "decompress/device.h"
#include "decompress/format.h"
#include "decompress/gzipchunks.h"

class TaskPool;

// The text of `source`, an open device whose next bytes are an archive in
// `format` (not Compression::none).  `workers` is how many threads may
// decompress at once where the format has independent pieces; the device
// is read from one thread.  `gzipChunks` cuts a long gzip member.  Given
// `pool`, the pool of `workers` threads the text is counted on, independent
// pieces are decoded as its tasks, every worker taking whichever work
// there is; without it the format's share of the workers decode on
// threads of the device's own.
std::unique_ptr<DecompressingDevice> openDecompressed(QIODevice& source, Compression format,
                                                      unsigned workers,
                                                      const GzipChunkLimits& gzipChunks = {},
                                                      TaskPool* pool = nullptr);
