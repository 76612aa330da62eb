// The temporary file of a merge: made unlinked, written through a buffer.
#include "merge/spool.h"

#include <fcntl.h>
#include <unistd.h>
#include <QtGlobal>
#include <cerrno>
#include <cstdlib>

namespace {

constexpr std::size_t bufferBytes = std::size_t(1) << 20;

}  // namespace

Spool::~Spool() {
    if (fd >= 0) {
        close(fd);
    }
}

QByteArray Spool::folder() {
    const QByteArray setting = qgetenv("TMPDIR");
    return setting.isEmpty() ? QByteArray("/tmp") : setting;
}

bool Spool::create() {
    const QByteArray directory = folder();
    fd = open(directory.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without O_TMPFILE: a named file, unlinked at once.
        QByteArray name = directory + "/lexitally-merge-XXXXXX";
        // mkostemp writes the chosen name over the X's in place, so the unlink below gets the real
        // one.
        fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) {
            unlink(name.constData());
        }
    }
    if (fd < 0) {
        firstError = errno;
        return false;
    }
    return true;
}

void Spool::flush() {
    // An empty buffer makes no file, and a failed creation is not tried again.
    if (fd < 0 && firstError == 0 && !buffer.empty()) {
        create();
    }
    std::size_t written = 0;
    while (written < buffer.size() && firstError == 0) {
        const ssize_t wrote = ::write(fd, buffer.data() + written, buffer.size() - written);
        if (wrote < 0) {
            // An interrupted write is retried from the same offset; any other error ends the loop
            // through its firstError condition.
            if (errno != EINTR) {
                firstError = errno;
            }
            continue;
        }
        written += static_cast<std::size_t>(wrote);
    }
    // Cleared after a failure too, so that later writes don't pile up in memory.
    buffer.clear();
}

void Spool::write(std::string_view bytes) {
    if (buffer.capacity() < bufferBytes) {
        buffer.reserve(bufferBytes);
    }
    // A buffer filled to exactly 1,048,576 bytes waits; one byte more flushes it first.
    if (buffer.size() + bytes.size() > bufferBytes) {
        flush();
    }
    // Such bytes alone exceed the limit, so the flush above has already emptied the buffer and
    // assign overwrites nothing unsent.
    if (bytes.size() > bufferBytes) {
        buffer.assign(bytes);
        flush();
        return;
    }
    buffer.append(bytes);
}

bool Spool::finish() {
    flush();
    // No file and no error means nothing was written, which counts as success.
    if (firstError == 0 && fd >= 0 && lseek(fd, 0, SEEK_SET) != 0) {
        firstError = errno;
    }
    return firstError == 0;
}
