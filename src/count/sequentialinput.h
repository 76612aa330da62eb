// Reading a device in order that ends at its first end of file.
#pragma once

#include <QIODevice>
#include <string>

// A device read in order (a pipe, a terminal, a /proc file), wrapped so that
// its first read of 0 bytes is the end of the input for every reader after
// it.  A terminal gives one such read for each Ctrl-D, and Qt's file engine
// reads on past a short read until its buffer is full or a read gives 0: a
// line typed and Ctrl-D pressed once would not end the run.  The wrapped
// file's descriptor is read with read(2) directly, after any bytes Qt holds
// in its buffer (those put back with ungetChar); other devices through
// their own read().  Opened unbuffered, read-only, for the run's length.
class SequentialInput : public QIODevice {
public:
    // Takes over the device's text mode, which it reads without.
    explicit SequentialInput(QIODevice& device);
    ~SequentialInput() override;
    SequentialInput(const SequentialInput&) = delete;
    SequentialInput& operator=(const SequentialInput&) = delete;

    bool isSequential() const override { return true; }
    // Whether a read of the device failed, and why (the system's words for
    // a descriptor's errno, which Qt's own error state never hears of since
    // the descriptor is read past Qt; else the device's errorString); the
    // reason is this device's errorString() too.
    bool readFailed() const { return failed; }
    const std::string& failure() const { return reason; }
    // Whether its bytes come from the kernel, by the file's descriptor,
    // rather than from a device of this process (a file of a container).
    bool readsDescriptor() const { return descriptor >= 0; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QIODevice& device;
    const bool deviceTextMode;
    int descriptor = -1;
    bool ended = false;
    bool failed = false;
    std::string reason;
};
