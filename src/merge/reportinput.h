// One report to merge, read a line at a time: a file or standard input,
// decompressed when its first bytes announce an archive.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "decompress/device.h"

class ReportInput {
public:
    ReportInput() = default;
    ReportInput(const ReportInput&) = delete;
    ReportInput& operator=(const ReportInput&) = delete;
    ~ReportInput();

    // Opens the report named by the bytes `nativePath`, standard input for
    // "-", and looks at its first bytes for a compressed format, which
    // `workers` threads may decompress.  On failure returns the errno that
    // says why (EISDIR for a folder) and the input stays closed.
    int open(const QByteArray& nativePath, unsigned workers);

    // The same for an open descriptor, closed with the input when `owned`.
    int openDescriptor(int descriptor, bool owned, unsigned workers);

    // Reads bytes [begin, end) of a regular file by `descriptor` (which
    // stays open, and may be read by other inputs at once), as the lines
    // of a part of a report that starts at a line, through a buffer of
    // `bufferBytes`: no decompression.
    void openRange(int descriptor, std::int64_t begin, std::int64_t end, std::size_t bufferBytes);

    // The next line, without its line feed (a last line may lack one), into
    // `line`: false at the end of the report or when reading it failed
    // (readFailed).  `keep`, a view of an earlier line of this input (or
    // empty), stays valid: should the buffer move, `keep` is moved with it.
    // A line stays valid until the next call, or longer as its `keep`.
    bool nextLine(std::string_view& line, std::string_view& keep);

    // A regular file read as it is, not decompressed: one whose parts may
    // be read apart (openRange) by its descriptor, of `size` bytes.
    bool isPlainFile() const;
    int fileDescriptor() const { return static_cast<int>(file.handle()); }
    std::int64_t fileSize() const { return file.size(); }

    bool readFailed() const { return failed; }
    // The number of the line nextLine gave last, from 1.
    std::int64_t lineNumber() const { return lines; }

private:
    // Reads more after the bytes from `from` on, which move to the front
    // with `keep`; false at the end or on a failure.
    bool refill(const char*& from, std::string_view& keep);
    // Up to `most` bytes from the device or the range: -1 on a failure.
    qint64 readMore(char* into, qint64 most);

    QFile file;
    std::unique_ptr<DecompressingDevice> decompressed;
    QIODevice* device = nullptr;
    // Without a device, the range of the file read by pread.
    int rangeDescriptor = -1;
    std::int64_t rangeNext = 0;
    std::int64_t rangeEnd = 0;
    std::vector<char> buffer;
    std::size_t filled = 0;    // bytes of the buffer that hold text
    std::size_t consumed = 0;  // bytes given out as lines
    std::int64_t lines = 0;
    bool ended = false;
    bool failed = false;
};
