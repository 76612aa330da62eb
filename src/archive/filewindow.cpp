// Reading a stretch of a file by its descriptor.
#include "archive/filewindow.h"

#include <unistd.h>
#include <algorithm>
#include <cerrno>

FileWindow::FileWindow(int descriptor, std::int64_t offset, std::int64_t size, bool textMode,
                       bool inOrder)
    : file(descriptor), start(offset), length(size), sequential(inOrder) {
    QIODevice::OpenMode mode = QIODevice::ReadOnly | QIODevice::Unbuffered;
    if (textMode) {
        mode |= QIODevice::Text;
    }
    open(mode);
}

bool FileWindow::seek(qint64 position) {
    if (position < 0 || position > length || !QIODevice::seek(position)) {
        return false;
    }
    next = position;
    return true;
}

qint64 FileWindow::readData(char* into, qint64 maxSize) {
    const std::int64_t wanted = std::min<std::int64_t>(maxSize, length - next);
    if (wanted <= 0) {
        return 0;
    }
    ssize_t got = 0;
    do {
        got = pread(file, into, static_cast<std::size_t>(wanted), static_cast<off_t>(start + next));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        return -1;
    }
    // A file that ends before the window does was cut short while it was
    // read: the member is not all there.
    if (got == 0) {
        return -1;
    }
    next += got;
    return got;
}
