// An unlinked temporary file that holds a report until every input has been
// read cleanly, so that a late fault leaves nothing on standard output.
#pragma once

#include <QByteArray>
#include <string>
#include <string_view>

class Spool {
public:
    Spool() = default;
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;
    ~Spool();

    // Makes the file in the temporary folder (TMPDIR, else /tmp),
    // unlinked from the start, so that it goes with the process
    // however that ends.  false on failure, with error() set.
    bool create();

    // Appends bytes, through a buffer; the file is made by the first
    // write that needs it (see create), and a failure kept for finish().
    void write(std::string_view bytes);

    // Writes out the buffer and goes back to the start: false when any
    // write failed (a full disk) or the file could not be made, with
    // error() set.
    bool finish();

    // The file's descriptor, to be read from the start after finish(); -1
    // when nothing was written.
    int descriptor() const { return fd; }
    int error() const { return firstError; }
    // The folder the file is made in, for messages.
    static QByteArray folder();

private:
    void flush();

    int fd = -1;
    std::string buffer;
    int firstError = 0;
};
