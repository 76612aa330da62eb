// Copying a container read in order into a temporary file, or memory, where it can seek.
#include "archive/heldwhole.h"

#include <fcntl.h>
#include <unistd.h>
#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <cerrno>

namespace {

constexpr qint64 chunkBytes = 1 << 20;

// An unnamed file, which no other process sees and which goes when its
// last descriptor closes, in the folder for temporary files; -1 where the
// system or the folder makes none.
int openUnnamedFile() {
    const QByteArray folder = QFile::encodeName(QDir::tempPath());
    return ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

bool writeAll(int descriptor, const char* bytes, qint64 size) {
    while (size > 0) {
        const ssize_t written = ::write(descriptor, bytes, static_cast<std::size_t>(size));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        size -= written;
    }
    return true;
}

}  // namespace

std::unique_ptr<QIODevice> holdWhole(QIODevice& source, std::int64_t mostBytes) {
    const bool textMode = source.isTextModeEnabled();
    source.setTextModeEnabled(false);
    const int descriptor = openUnnamedFile();
    QByteArray inMemory;
    QByteArray chunk(static_cast<int>(chunkBytes), Qt::Uninitialized);
    std::int64_t held = 0;
    bool sound = true;
    for (;;) {
        const qint64 got = source.read(chunk.data(), chunkBytes);
        if (got <= 0) {
            sound = got == 0;
            break;
        }
        held += got;
        if (held > mostBytes) {
            sound = false;
            break;
        }
        if (descriptor >= 0) {
            sound = writeAll(descriptor, chunk.constData(), got);
            if (!sound) {
                break;
            }
        } else {
            inMemory.append(chunk.constData(), static_cast<int>(got));
        }
    }
    source.setTextModeEnabled(textMode);
    QIODevice::OpenMode mode = QIODevice::ReadOnly;
    if (textMode) {
        mode |= QIODevice::Text;
    }
    if (descriptor < 0) {
        if (!sound) {
            return nullptr;
        }
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(inMemory);
        buffer->open(mode);
        return buffer;
    }
    auto file = std::make_unique<QFile>();
    if (!sound || ::lseek(descriptor, 0, SEEK_SET) != 0 ||
        !file->open(descriptor, mode, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return nullptr;
    }
    return file;
}
