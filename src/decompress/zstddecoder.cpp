// Decodes zstd frames with libzstd.
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <array>

#include <new>

#include "decompress/decoders.h"
#include "decompress/streamdecoder.h"

namespace {

// The longest frame header (libzstd's ZSTD_FRAMEHEADERSIZE_MAX, which it
// gives only to programs linked statically).
constexpr std::size_t frameHeaderMaxBytes = 18;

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
        keepHeader(in, step.consumed);
        frameText += step.produced;
        if (ZSTD_isError(result) != 0u) {
            if (ZSTD_getErrorCode(result) == ZSTD_error_memory_allocation) {
                throw std::bad_alloc();  // a frame's window, say, that did not fit
            }
            step.state = DecodeStep::State::damaged;
            step.problem = ZSTD_getErrorName(result);
            step.placeKnown = false;
        } else if (result == 0) {
            // A frame is decoded, checked where it carries a checksum, and
            // flushed: the context starts the next one by itself.
            if (holdsItsContentSize()) {
                step.state = DecodeStep::State::memberEnded;
            } else {
                step.state = DecodeStep::State::damaged;
                step.problem = "the frame's text is not as long as its header says";
            }
            headerBytes = 0;
            frameText = 0;
        }
        return step;
    }

    void startMember() override {}

private:
    // The start of the frame's bytes, up to its whole header.
    void keepHeader(const unsigned char* in, std::size_t consumed) {
        const std::size_t kept = std::min(consumed, header.size() - headerBytes);
        std::copy(in, in + kept, header.begin() + static_cast<std::ptrdiff_t>(headerBytes));
        headerBytes += kept;
    }

    // libzstd checks a frame's text against the content size its header
    // gives only when it decodes the frame in one go, into enough space:
    // read in smaller steps, a frame that holds less than it says would
    // pass.  Checked here, the text does not depend on how it is read.
    bool holdsItsContentSize() const {
        const unsigned long long size = ZSTD_getFrameContentSize(header.data(), headerBytes);
        return size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR ||
               size == frameText;
    }

    std::unique_ptr<ZSTD_DCtx, FreeContext> context{ZSTD_createDCtx()};
    std::array<unsigned char, frameHeaderMaxBytes> header{};
    std::size_t headerBytes = 0;
    unsigned long long frameText = 0;
};

}  // namespace

std::unique_ptr<StreamDecoder> makeZstdDecoder() { return std::make_unique<ZstdDecoder>(); }
