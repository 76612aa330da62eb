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

    // The next line, without its line feed (a last line may lack one), into
    // `line`: false at the end of the report or when reading it failed
    // (readFailed).  `keep`, a view of an earlier line of this input (or
    // empty), stays valid: should the buffer move, `keep` is moved with it.
    // A line stays valid until the next call, or longer as its `keep`.
    bool nextLine(std::string_view& line, std::string_view& keep);

    bool readFailed() const { return failed; }
    // The number of the line nextLine gave last, from 1.
    std::int64_t lineNumber() const { return lines; }

private:
    // Reads more after the bytes from `from` on, which move to the front
    // with `keep`; false at the end or on a failure.
    bool refill(const char*& from, std::string_view& keep);

    QFile file;
    std::unique_ptr<DecompressingDevice> decompressed;
    QIODevice* device = nullptr;
    std::vector<char> buffer;
    std::size_t filled = 0;    // bytes of the buffer that hold text
    std::size_t consumed = 0;  // bytes given out as lines
    std::int64_t lines = 0;
    bool ended = false;
    bool failed = false;
};
