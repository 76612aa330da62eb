// The device that gives the text an archive holds, whatever decodes it.
#pragma once

#include <QIODevice>

// A read-only, sequential device that gives the text an archive holds.
// Members, frames or streams that follow one another decode as the
// concatenation of their texts, as zcat gives them.  A damaged or truncated
// archive, trailing bytes that are not another member, or a read of the
// source that fails make a read return -1 from then on, and failed() says
// so: what was read before is not the whole text.  Memory stays bounded
// whatever the archive inflates to.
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

    bool failed() const { return failedToDecode; }
    bool isSequential() const override { return true; }
    bool atEnd() const override;

protected:
    explicit DecompressingDevice(QIODevice& source);

    // Writes up to `maxSize` bytes of text to `into`: how many, 0 once the
    // text has ended, or -1 when the archive or the source failed.  Called
    // again after 0, it gives 0 again.
    virtual qint64 decode(char* into, qint64 maxSize) = 0;

    QIODevice& source;

private:
    qint64 readData(char* into, qint64 maxSize) final;
    qint64 writeData(const char* data, qint64 size) final;

    const bool sourceTextMode;
    bool failedToDecode = false;
    bool ended = false;
};
