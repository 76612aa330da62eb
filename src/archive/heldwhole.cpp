// Copying a container read in order into a temporary file, or memory, where it can seek.
#include "archive/heldwhole.h"

#include <fcntl.h>
#include <unistd.h>
#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>

#include "decompress/device.h"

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

HeldWhole holdWhole(QIODevice& source, std::int64_t mostBytes) {
    const bool textMode = source.isTextModeEnabled();
    source.setTextModeEnabled(false);
    const int descriptor = openUnnamedFile();
    QByteArray inMemory;
    QByteArray chunk(static_cast<int>(chunkBytes), Qt::Uninitialized);
    std::int64_t held = 0;
    HeldWhole result;
    for (;;) {
        const qint64 got = source.read(chunk.data(), chunkBytes);
        if (got <= 0) {
            if (got < 0) {
                result.failure = readFailureOf(source);
            }
            break;
        }
        held += got;
        if (held > mostBytes) {
            result.tooLarge = true;
            break;
        }
        if (descriptor >= 0) {
            if (!writeAll(descriptor, chunk.constData(), got)) {
                result.failure = std::string("a temporary copy could not be written: ") +
                                 std::strerror(errno != 0 ? errno : ENOSPC);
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
    const bool sound = !result.tooLarge && result.failure.empty();
    if (descriptor < 0) {
        if (sound) {
            auto buffer = std::make_unique<QBuffer>();
            buffer->setData(inMemory);
            buffer->open(mode);
            result.device = std::move(buffer);
        }
        return result;
    }
    auto file = std::make_unique<QFile>();
    if (sound && ::lseek(descriptor, 0, SEEK_SET) == 0 &&
        file->open(descriptor, mode, QFileDevice::AutoCloseHandle)) {
        result.device = std::move(file);
        return result;
    }
    if (sound) {
        result.failure = std::string("a temporary copy could not be read: ") + std::strerror(errno);
    }
    ::close(descriptor);
    return result;
}
