// Decodes an archive in order with its format's decoder, on the reader's thread or its own.
#include "decompress/streamdecoder.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <vector>

#include "decompress/decoders.h"
#include "threads/taskpool.h"

namespace {

// The compressed bytes read from the source at a time.
constexpr std::size_t sourceChunkBytes = std::size_t(1) << 18;

// Reads the source and runs the decoder over it, member after member.
class DecodingLoop {
public:
    DecodingLoop(QIODevice& compressed, Compression format)
        : source(compressed), decoder(makeStreamDecoder(format)), input(sourceChunkBytes) {}

    // As DecompressingDevice::decode; `into` is filled unless the text ends.
    qint64 decode(char* into, qint64 maxSize);

private:
    bool refill();

    QIODevice& source;
    std::unique_ptr<StreamDecoder> decoder;
    std::vector<unsigned char> input;
    std::size_t inputBegin = 0;
    std::size_t inputEnd = 0;
    bool sourceEnded = false;
    // The last member ended; the input ends here or another member follows.
    bool betweenMembers = false;
};

// Reads the next compressed bytes once those read before are decoded;
// false when the source failed.
bool DecodingLoop::refill() {
    if (inputBegin < inputEnd || sourceEnded) {
        return true;
    }
    const qint64 got =
        source.read(reinterpret_cast<char*>(input.data()), static_cast<qint64>(input.size()));
    if (got < 0) {
        return false;
    }
    inputBegin = 0;
    inputEnd = static_cast<std::size_t>(got);
    sourceEnded = got == 0;
    return true;
}

qint64 DecodingLoop::decode(char* into, qint64 maxSize) {
    auto* const out = reinterpret_cast<unsigned char*>(into);
    const auto outSize = static_cast<std::size_t>(maxSize);
    std::size_t produced = 0;
    while (produced < outSize) {
        if (!refill()) {
            return -1;
        }
        const bool inputLeft = inputBegin < inputEnd;
        if (betweenMembers) {
            if (!inputLeft) {
                break;  // the source ended after a whole member: the end of the text
            }
            decoder->startMember();
            betweenMembers = false;
        }
        const DecodeStep step = decoder->decode(input.data() + inputBegin, inputEnd - inputBegin,
                                                out + produced, outSize - produced, sourceEnded);
        inputBegin += step.consumed;
        produced += step.produced;
        if (step.state == DecodeStep::State::damaged) {
            return -1;
        }
        if (step.state == DecodeStep::State::memberEnded) {
            betweenMembers = true;
            continue;
        }
        // A decoder that takes nothing and gives nothing, with input and
        // space before it, is at the end of what it was given: an archive
        // cut short, or one it will never get past.
        if (step.consumed == 0 && step.produced == 0) {
            return -1;
        }
    }
    return static_cast<qint64>(produced);
}

// Decodes on the thread that reads the device.
class InlineDecompressor final : public DecompressingDevice {
public:
    InlineDecompressor(QIODevice& compressed, Compression format)
        : DecompressingDevice(compressed), loop(compressed, format) {}

private:
    qint64 decode(char* into, qint64 maxSize) override { return loop.decode(into, maxSize); }

    DecodingLoop loop;
};

// The text decoded at a time by the decoding thread, and how many of them
// it may be ahead of the reader: 1 MiB in all, in the caches of both.
constexpr std::size_t chunkBytes = std::size_t(1) << 18;
constexpr int chunksAhead = 4;

// Decodes on a thread of its own, a few chunks ahead of the thread that
// reads the device, so that the decoding and whatever the reader does with
// the text (cutting it into blocks for the counting workers) run at once
// rather than by turns.  The decoding thread alone touches the source and
// the decoder once it has started; the chunks go between the two threads
// under one mutex.  Where the system refuses the thread, the reader decodes
// itself.
class ReadAheadDecompressor final : public DecompressingDevice {
public:
    ReadAheadDecompressor(QIODevice& compressed, Compression format)
        : DecompressingDevice(compressed), loop(compressed, format) {
        for (int i = 0; i < chunksAhead; ++i) {
            spare.emplace_back(chunkBytes);
        }
        // A pool starts its threads as it is given work: this one is
        // started for the decoding, and when the system refuses it the
        // pool's count stays at 1 (the reader alone).
        pool.startThreadFor([this] { decodeAhead(); });
    }

    ~ReadAheadDecompressor() override {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        chunkFreed.notify_one();
        pool.wait();
    }
    ReadAheadDecompressor(const ReadAheadDecompressor&) = delete;
    ReadAheadDecompressor& operator=(const ReadAheadDecompressor&) = delete;

private:
    struct Chunk {
        std::vector<char> bytes;
        qint64 size = 0;  // as decode gives it: 0 at the end, -1 on a failure
    };

    qint64 decode(char* into, qint64 maxSize) override;
    void decodeAhead();

    DecodingLoop loop;
    std::mutex mutex;
    std::condition_variable chunkReady;  // the reader waits on it
    std::condition_variable chunkFreed;  // the decoding thread waits on it
    std::deque<Chunk> ready;
    std::vector<std::vector<char>> spare;
    std::exception_ptr failure;  // what the decoding thread threw
    bool stopping = false;
    // The reader's side: the chunk it reads from, how far, and the end once
    // it has come.
    Chunk current;
    qint64 taken = 0;
    bool ended = false;
    TaskPool pool{2};  // last: its thread ends before the rest goes
};

void ReadAheadDecompressor::decodeAhead() {
    try {
        for (;;) {
            Chunk chunk;
            {
                std::unique_lock<std::mutex> lock(mutex);
                chunkFreed.wait(lock, [this] { return stopping || !spare.empty(); });
                if (stopping) {
                    return;
                }
                chunk.bytes = std::move(spare.back());
                spare.pop_back();
            }
            chunk.size = loop.decode(chunk.bytes.data(), static_cast<qint64>(chunk.bytes.size()));
            const bool last = chunk.size <= 0;
            {
                const std::lock_guard<std::mutex> lock(mutex);
                ready.push_back(std::move(chunk));
            }
            chunkReady.notify_one();
            if (last) {
                return;
            }
        }
    } catch (...) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            failure = std::current_exception();
        }
        chunkReady.notify_one();
    }
}

qint64 ReadAheadDecompressor::decode(char* into, qint64 maxSize) {
    if (pool.threadCount() == 1) {
        return loop.decode(into, maxSize);
    }
    if (ended) {
        return current.size;
    }
    if (taken == current.size) {
        std::unique_lock<std::mutex> lock(mutex);
        if (!current.bytes.empty()) {
            spare.push_back(std::move(current.bytes));
            chunkFreed.notify_one();
        }
        chunkReady.wait(lock, [this] { return failure || !ready.empty(); });
        if (failure) {
            std::rethrow_exception(failure);
        }
        current = std::move(ready.front());
        ready.pop_front();
        taken = 0;
        if (current.size <= 0) {
            ended = true;
            return current.size;
        }
    }
    const qint64 size = std::min(maxSize, current.size - taken);
    std::copy(current.bytes.data() + taken, current.bytes.data() + taken + size, into);
    taken += size;
    return size;
}

}  // namespace

std::unique_ptr<StreamDecoder> makeStreamDecoder(Compression format) {
    switch (format) {
        case Compression::gzip:
            return makeGzipDecoder();
        case Compression::zstd:
            return makeZstdDecoder();
        case Compression::xz:
            return makeXzDecoder();
        case Compression::bzip2:
            return makeBzip2Decoder();
        case Compression::lz4:
            return makeLz4Decoder();
        case Compression::lzip:
            return makeLzipDecoder();
        case Compression::lzma:
            return makeLzmaDecoder();
        case Compression::compress:
            return makeCompressDecoder();
        case Compression::none:
            break;
    }
    return nullptr;
}

std::unique_ptr<DecompressingDevice> openSequentialDecompressed(QIODevice& source,
                                                                Compression format,
                                                                bool decodeAhead) {
    if (decodeAhead) {
        return std::make_unique<ReadAheadDecompressor>(source, format);
    }
    return std::make_unique<InlineDecompressor>(source, format);
}
