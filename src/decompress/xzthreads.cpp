// Decodes xz streams with liblzma's multi-threaded decoder, which gives the blocks to threads of
// its own.
#include <lzma.h>

#include <cstdint>
#include <new>

#include "decompress/parallel.h"

namespace {

class ThreadedXzDecoder final : public StreamDecoder {
public:
    explicit ThreadedXzDecoder(unsigned threadCount) : threads(threadCount) { start(); }
    ~ThreadedXzDecoder() override { lzma_end(&stream); }
    ThreadedXzDecoder(const ThreadedXzDecoder&) = delete;
    ThreadedXzDecoder& operator=(const ThreadedXzDecoder&) = delete;

    DecodeStep decode(const unsigned char* in, std::size_t inSize, unsigned char* out,
                      std::size_t outSize, bool inputEnded) override {
        stream.next_in = in;
        stream.avail_in = inSize;
        stream.next_out = out;
        stream.avail_out = outSize;
        // Concatenated streams end only when the input is known to end.
        const lzma_ret result = lzma_code(&stream, inputEnded ? LZMA_FINISH : LZMA_RUN);
        DecodeStep step;
        step.consumed = inSize - stream.avail_in;
        step.produced = outSize - stream.avail_out;
        if (result == LZMA_STREAM_END) {
            step.state = DecodeStep::State::memberEnded;
        } else if (result != LZMA_OK) {
            step.state = DecodeStep::State::damaged;
        }
        return step;
    }

    // As for the one-threaded decoder: bytes after the end are refused.
    void startMember() override {
        lzma_end(&stream);
        start();
    }

private:
    void start() {
        stream = LZMA_STREAM_INIT;
        lzma_mt options{};
        options.flags = LZMA_CONCATENATED;
        options.threads = threads;
        // Each thread holds a whole block in and out besides its
        // dictionary; past this the decoder takes fewer threads, and past
        // what one thread needs it decodes on the calling thread alone, as
        // the one-threaded decoder does, so memory never follows the size
        // of the text.
        options.memlimit_threading = xzThreadingMemoryBytes;
        options.memlimit_stop = UINT64_MAX;
        // No timeout: lzma_code returns once it has taken the input or
        // filled the output, as the one-threaded decoder does.
        options.timeout = 0;
        if (lzma_stream_decoder_mt(&stream, &options) != LZMA_OK) {
            throw std::bad_alloc();
        }
    }

    const unsigned threads;
    lzma_stream stream = LZMA_STREAM_INIT;
};

}  // namespace

std::unique_ptr<StreamDecoder> makeThreadedXzDecoder(unsigned threads) {
    return std::make_unique<ThreadedXzDecoder>(threads);
}
