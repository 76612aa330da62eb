// The decompressing device's side that every decoder shares: the source's mode, the failure.
#include "decompress/device.h"

DecompressingDevice::DecompressingDevice(QIODevice& compressed)
    : source(compressed), sourceTextMode(compressed.isTextModeEnabled()) {
    compressed.setTextModeEnabled(false);
    open(sourceTextMode ? QIODevice::ReadOnly | QIODevice::Text : QIODevice::ReadOnly);
}

DecompressingDevice::~DecompressingDevice() { source.setTextModeEnabled(sourceTextMode); }

bool DecompressingDevice::atEnd() const {
    return (ended || failed()) && QIODevice::bytesAvailable() == 0;
}

qint64 DecompressingDevice::fail(const std::string& reason) {
    if (failureReason.empty()) {
        failureReason = reason;
        setErrorString(QString::fromStdString(reason));
    }
    return -1;
}

qint64 DecompressingDevice::readData(char* into, qint64 maxSize) {
    if (failed()) {
        return -1;
    }
    const qint64 got = decode(into, maxSize);
    if (got < 0 && !failed()) {
        // Every decoder says why; this is for one that forgot.
        fail("the compressed data could not be decoded");
    }
    ended = got == 0;
    return got;
}

qint64 DecompressingDevice::writeData(const char*, qint64) { return -1; }

namespace {

const char* nameOf(Compression format) {
    switch (format) {
        case Compression::gzip:
            return "gzip";
        case Compression::zstd:
            return "zstd";
        case Compression::xz:
            return "xz";
        case Compression::bzip2:
            return "bzip2";
        case Compression::lz4:
            return "lz4";
        case Compression::lzip:
            return "lzip";
        case Compression::lzma:
            return "lzma";
        case Compression::compress:
            return "compress";
        case Compression::none:
            break;
    }
    return "text";
}

}  // namespace

std::string damagedAt(std::uint64_t offset, Compression format, const char* problem,
                      bool placeKnown) {
    const std::string place = placeKnown   ? " at byte " + std::to_string(offset)
                              : offset > 0 ? " after byte " + std::to_string(offset)
                                           : std::string();
    return "damaged" + place + " (" + nameOf(format) + ": " +
           (problem != nullptr && *problem != '\0' ? problem : "invalid data") + ")";
}

std::string readFailureOf(const QIODevice& device) {
    const QByteArray said = device.errorString().toUtf8();
    return said.isEmpty() ? std::string("read error") : said.toStdString();
}
