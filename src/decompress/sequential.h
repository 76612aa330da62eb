// Decompressing in order with one decoder, on the reading thread or a thread of its own.
#pragma once

#include <QIODevice>
#include <memory>

#include "decompress/device.h"
#include "decompress/format.h"

// The device that reads `source` in order and decodes it with one decoder:
// on the thread that reads the device, or with `decodeAhead` on a thread of
// its own while the reader goes on with what it has been given.
std::unique_ptr<DecompressingDevice> openSequentialDecompressed(QIODevice& source,
                                                                Compression format,
                                                                bool decodeAhead);
