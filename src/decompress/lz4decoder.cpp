// Decodes lz4 frames with liblz4's frame API.
#include <lz4frame.h>

#include <cstring>
#include <memory>
#include <new>

#include "decompress/decoders.h"
#include "decompress/streamdecoder.h"

namespace {

struct FreeContext {
    void operator()(LZ4F_dctx* context) const { LZ4F_freeDecompressionContext(context); }
};

std::unique_ptr<LZ4F_dctx, FreeContext> makeContext() {
    LZ4F_dctx* context = nullptr;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&context, LZ4F_VERSION)) != 0u) {
        throw std::bad_alloc();
    }
    return std::unique_ptr<LZ4F_dctx, FreeContext>(context);
}

// liblz4 tells its errors apart by name alone outside its static API; a
// frame's buffers, up to 4 MiB, are taken as its header is read.
bool isOutOfMemory(std::size_t result) {
    return std::strcmp(LZ4F_getErrorName(result), "ERROR_allocation_failed") == 0;
}

// liblz4 checks each frame's content checksum and content size where the
// frame carries them, and each block's checksum; it passes over skippable
// frames by their sizes, each of which ends as a frame does.
class Lz4Decoder final : public StreamDecoder {
public:
    DecodeStep decode(const unsigned char* in, std::size_t inSize, unsigned char* out,
                      std::size_t outSize, bool /*inputEnded*/) override {
        std::size_t consumed = inSize;
        std::size_t produced = outSize;
        const std::size_t result =
            LZ4F_decompress(context.get(), out, &produced, in, &consumed, nullptr);
        DecodeStep step;
        step.consumed = consumed;
        step.produced = produced;
        if (LZ4F_isError(result) != 0u) {
            if (isOutOfMemory(result)) {
                throw std::bad_alloc();
            }
            step.state = DecodeStep::State::damaged;
            step.problem = LZ4F_getErrorName(result);
            step.placeKnown = false;
        } else if (result == 0) {
            // The context is ready for the next frame by itself.
            step.state = DecodeStep::State::memberEnded;
        }
        return step;
    }

    void startMember() override {}

private:
    std::unique_ptr<LZ4F_dctx, FreeContext> context = makeContext();
};

}  // namespace

std::unique_ptr<StreamDecoder> makeLz4Decoder() { return std::make_unique<Lz4Decoder>(); }
