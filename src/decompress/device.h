// The device that gives the text an archive holds, whatever decodes it.
#pragma once

#include <QIODevice>
#include <cstdint>
#include <string>

#include "decompress/format.h"

// A read-only, sequential device that gives the text an archive holds.
// Members, frames or streams that follow one another decode as the
// concatenation of their texts, as zcat gives them.  A damaged or truncated
// archive, trailing bytes that are not another member, or a read of the
// source that fails make a read return -1 from then on, and failed() says
// so, and failure() why, in the words of a message to the user ("damaged
// at byte 18432 (gzip: invalid block type)"), which is also the device's
// errorString() for readers that know it only as a QIODevice: what was read
// before is not the whole text.  Memory stays bounded whatever the archive
// inflates to.
//
// The source is read raw while the device lives (its text mode is turned
// off, then back on when the device goes); the device itself is opened in
// text mode when the source was, so that carriage returns are dropped from
// the text, not from the compressed bytes.
class DecompressingDevice : public QIODevice {
public:
    ~DecompressingDevice() override;
    DecompressingDevice(const DecompressingDevice&) = delete;
    DecompressingDevice& operator=(const DecompressingDevice&) = delete;

    bool failed() const { return !failureReason.empty(); }
    const std::string& failure() const { return failureReason; }
    bool isSequential() const override { return true; }
    bool atEnd() const override;

protected:
    explicit DecompressingDevice(QIODevice& source);

    // Writes up to `maxSize` bytes of text to `into`: how many, 0 once the
    // text has ended, or -1 when the archive or the source failed, as
    // fail() returns it, having said why.  Called again after 0, it gives 0
    // again.
    virtual qint64 decode(char* into, qint64 maxSize) = 0;

    // Says why the text cannot go on, once: the first reason stays, for it
    // is where the failure was found.  Gives -1, for decode to return.
    qint64 fail(const std::string& reason);

    QIODevice& source;

private:
    qint64 readData(char* into, qint64 maxSize) final;
    qint64 writeData(const char* data, qint64 size) final;

    const bool sourceTextMode;
    std::string failureReason;
    bool ended = false;
};

// Why an archive's text failed where the decoder stopped, `offset` bytes
// into the compressed bytes (the damage is in byte `offset`, counting from
// 1, or the data ends there): "damaged at byte 18432 (gzip: invalid block
// type)", `problem` being the library's own words.  Where the decoder does
// not say how far it got, `offset` is where the member that holds the
// damage starts: "damaged after byte 18432 (...)", or "damaged (...)" in
// the first.
std::string damagedAt(std::uint64_t offset, Compression format, const char* problem,
                      bool placeKnown = true);

// What a decoder says of an archive that ends before its end.
inline constexpr const char* endsTooSoon = "unexpected end of input";

// Why a read of `device` failed, as the device said (QFile gives the
// system's strerror, ours their own reasons).
std::string readFailureOf(const QIODevice& device);
