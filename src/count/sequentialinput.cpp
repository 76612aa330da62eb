// Reading a device in order, by its descriptor, up to its first end of file.
#include "count/sequentialinput.h"

#include <unistd.h>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "decompress/device.h"

SequentialInput::SequentialInput(QIODevice& wrapped)
    : device(wrapped), deviceTextMode(wrapped.isTextModeEnabled()) {
    if (auto* const file = qobject_cast<QFile*>(&wrapped)) {
        descriptor = file->handle();
    }
    device.setTextModeEnabled(false);
    QIODevice::OpenMode mode = QIODevice::ReadOnly | QIODevice::Unbuffered;
    if (deviceTextMode) {
        mode |= QIODevice::Text;
    }
    open(mode);
}

SequentialInput::~SequentialInput() { device.setTextModeEnabled(deviceTextMode); }

qint64 SequentialInput::readData(char* data, qint64 maxSize) {
    if (maxSize <= 0) {
        return 0;
    }
    // What Qt holds already is the input's next bytes, even after its end.
    const qint64 held = device.bytesAvailable();
    if (held > 0 && descriptor >= 0) {
        return device.read(data, std::min(held, maxSize));
    }
    if (ended || failed) {
        return failed ? -1 : 0;
    }
    qint64 got = 0;
    if (descriptor >= 0) {
        do {
            got = ::read(descriptor, data, static_cast<std::size_t>(maxSize));
        } while (got < 0 && errno == EINTR);
    } else {
        got = device.read(data, maxSize);
    }
    ended = got == 0;
    failed = got < 0;
    if (failed) {
        reason = descriptor >= 0 ? std::string(std::strerror(errno)) : readFailureOf(device);
        setErrorString(QString::fromStdString(reason));
    }
    return got;
}
