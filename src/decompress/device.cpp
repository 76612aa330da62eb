// The decompressing device's side that every decoder shares: the source's mode, the failure.
#include "decompress/device.h"

DecompressingDevice::DecompressingDevice(QIODevice& source)
    : source(source), sourceTextMode(source.isTextModeEnabled()) {
    source.setTextModeEnabled(false);
    open(sourceTextMode ? QIODevice::ReadOnly | QIODevice::Text : QIODevice::ReadOnly);
}

DecompressingDevice::~DecompressingDevice() { source.setTextModeEnabled(sourceTextMode); }

bool DecompressingDevice::atEnd() const {
    return (ended || failedToDecode) && QIODevice::bytesAvailable() == 0;
}

qint64 DecompressingDevice::readData(char* into, qint64 maxSize) {
    if (failedToDecode) {
        return -1;
    }
    const qint64 got = decode(into, maxSize);
    failedToDecode = got < 0;
    ended = got == 0;
    return got;
}

qint64 DecompressingDevice::writeData(const char*, qint64) { return -1; }
