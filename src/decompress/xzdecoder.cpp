// Decodes xz streams with liblzma, on the calling thread or through its
// multi-threaded decoder, which gives the blocks to threads of its own.
#include <lzma.h>

#include <cstdint>
#include <new>

#include "decompress/decoders.h"
#include "decompress/parallel.h"
#include "decompress/streamdecoder.h"

namespace {

class XzDecoder final : public StreamDecoder {
public:
    // `threads` of 1 decodes on the calling thread alone.
    explicit XzDecoder(unsigned threadCount) : threads(threadCount) { start(); }
    ~XzDecoder() override { lzma_end(&stream); }
    XzDecoder(const XzDecoder&) = delete;
    XzDecoder& operator=(const XzDecoder&) = delete;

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
        if (result == LZMA_MEM_ERROR) {
            // The threaded decoder says the same when the system refuses
            // it a thread; after it, the stream cannot go on either way.
            if (threads > 1) {
                throw DecoderThreadsFailed();
            }
            throw std::bad_alloc();
        }
        if (result == LZMA_STREAM_END) {
            step.state = DecodeStep::State::memberEnded;
        } else if (result != LZMA_OK) {
            step.state = DecodeStep::State::damaged;
            step.problem = lzmaProblem(result);
            // liblzma's threaded decoder takes input far ahead of where it
            // decodes: where the damage lies is not told, on one thread
            // either, so that the reason is the same on any number.
            step.placeKnown = false;
        }
        return step;
    }

    // Reached only if bytes follow the end, which xz's decoder never gives
    // before the input has ended: a fresh decoder then refuses them.
    void startMember() override {
        lzma_end(&stream);
        start();
    }

private:
    void start() {
        stream = LZMA_STREAM_INIT;
        if (threads <= 1) {
            // No memory limit: the archive's own dictionary size bounds it.
            if (lzma_stream_decoder(&stream, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK) {
                throw std::bad_alloc();
            }
            return;
        }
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

std::unique_ptr<StreamDecoder> makeXzDecoder() { return std::make_unique<XzDecoder>(1); }

std::unique_ptr<StreamDecoder> makeThreadedXzDecoder(unsigned threads) {
    return std::make_unique<XzDecoder>(threads);
}
