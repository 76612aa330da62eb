// Decodes xz streams with liblzma.
#include <lzma.h>

#include <cstdint>
#include <new>

#include "decompress/decoders.h"
#include "decompress/streamdecoder.h"

namespace {

class XzDecoder final : public StreamDecoder {
public:
    XzDecoder() { start(); }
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
        if (result == LZMA_STREAM_END) {
            step.state = DecodeStep::State::memberEnded;
        } else if (result != LZMA_OK) {
            step.state = DecodeStep::State::damaged;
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
        // No memory limit: the archive's own dictionary size bounds it.
        if (lzma_stream_decoder(&stream, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK) {
            throw std::bad_alloc();
        }
    }

    lzma_stream stream = LZMA_STREAM_INIT;
};

}  // namespace

std::unique_ptr<StreamDecoder> makeXzDecoder() { return std::make_unique<XzDecoder>(); }
