// Compressed input: which format the first bytes announce, and a device that gives the text.
#pragma once

#include <QIODevice>
#include <memory>

#include "decompress/device.h"
#include "decompress/format.h"
#include "decompress/gzipchunks.h"

// The text of `source`, an open device whose next bytes are an archive in
// `format` (not Compression::none).  `workers` is how many threads may
// decompress at once where the format has independent pieces; the device
// is read from one thread.  `gzipChunks` cuts a long gzip member.
std::unique_ptr<DecompressingDevice> openDecompressed(QIODevice& source, Compression format,
                                                      unsigned workers,
                                                      const GzipChunkLimits& gzipChunks = {});
