// Decodes zstd frames with libzstd.
#include <zstd.h>

#include <new>

#include "decompress/decoders.h"
#include "decompress/streamdecoder.h"

namespace {

struct FreeContext {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

class ZstdDecoder final : public StreamDecoder {
public:
    ZstdDecoder() {
        if (context == nullptr) {
            throw std::bad_alloc();
        }
    }

    DecodeStep decode(const unsigned char* in, std::size_t inSize, unsigned char* out,
                      std::size_t outSize, bool /*inputEnded*/) override {
        ZSTD_inBuffer input{in, inSize, 0};
        ZSTD_outBuffer output{out, outSize, 0};
        const std::size_t result = ZSTD_decompressStream(context.get(), &output, &input);
        DecodeStep step;
        step.consumed = input.pos;
        step.produced = output.pos;
        if (ZSTD_isError(result) != 0u) {
            step.state = DecodeStep::State::damaged;
        } else if (result == 0) {
            // A frame is decoded, checked where it carries a checksum, and
            // flushed: the context starts the next one by itself.
            step.state = DecodeStep::State::memberEnded;
        }
        return step;
    }

    void startMember() override {}

private:
    std::unique_ptr<ZSTD_DCtx, FreeContext> context{ZSTD_createDCtx()};
};

}  // namespace

std::unique_ptr<StreamDecoder> makeZstdDecoder() { return std::make_unique<ZstdDecoder>(); }
