// Decompressing in order on the calling thread, with one decoder.
#pragma once

#include <QIODevice>
#include <memory>

#include "decompress/device.h"
#include "decompress/format.h"

// The device that reads `source` in order and decodes it with one decoder
// on the calling thread.
std::unique_ptr<DecompressingDevice> openSequentialDecompressed(QIODevice& source,
                                                                Compression format);
