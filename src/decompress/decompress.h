// Compressed input: which format the first bytes announce, and a device that gives the text.
#pragma once

#include <QIODevice>
#include <cstddef>
#include <memory>

enum class Compression { none, gzip, zstd, xz, bzip2 };

// How many bytes from the start of the input compressionOf looks at, at
// most: enough for bzip2's whole header and for the zstd frame that follows
// the small skippable frame pzstd writes first.
inline constexpr std::size_t compressionPeekBytes = 16;

// The format the input's first bytes announce, from [begin, end) (give it
// up to compressionPeekBytes; fewer when the input is shorter).  gzip, xz
// and a zstd frame open with bytes that no UTF-8 text can open with;
// bzip2's "BZh" and level digit could be text, so the block magic, or the
// end-of-stream magic of an empty stream, must follow them, and a zstd
// skippable frame counts only when a zstd frame follows it within the bytes
// given.  Anything else is text.
Compression compressionOf(const unsigned char* begin, const unsigned char* end);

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

// The text of `source`, an open device whose next bytes are an archive in
// `format` (not Compression::none).  `workers` is how many threads may
// decompress at once where the format has independent pieces; the device
// is read from one thread.
std::unique_ptr<DecompressingDevice> openDecompressed(QIODevice& source, Compression format,
                                                      unsigned workers);
