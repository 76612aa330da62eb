// A stretch of a file, read by the file's descriptor: how a member stored
// as it is in a container on disk is handed on.
#pragma once

#include <QIODevice>
#include <cstdint>

// The bytes [offset, offset + size) of the file open on `descriptor`, as a
// device that can seek, read with pread(2), so that the counters of a
// file's ranges can read its places from several threads through the
// descriptor.  The descriptor stays its owner's and must outlive the
// window.  Opened read-only, in text mode when asked; one made `inOrder`
// says it is sequential, for a reader that must take it so.
class FileWindow : public QIODevice {
public:
    FileWindow(int descriptor, std::int64_t offset, std::int64_t size, bool textMode,
               bool inOrder = false);

    bool isSequential() const override { return sequential; }
    qint64 size() const override { return length; }
    bool seek(qint64 position) override;

    int descriptor() const { return file; }
    // Where the window starts in the file.
    std::int64_t offset() const { return start; }

protected:
    qint64 readData(char* into, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const int file;
    const std::int64_t start;
    const std::int64_t length;
    const bool sequential;
    std::int64_t next = 0;
};
