// Decodes gzip members with ISA-L's igzip.
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "decompress/decoders.h"
#include "decompress/streamdecoder.h"

namespace {

class GzipDecoder final : public StreamDecoder {
public:
    GzipDecoder() { startMember(); }

    DecodeStep decode(const unsigned char* in, std::size_t inSize, unsigned char* out,
                      std::size_t outSize, bool /*inputEnded*/) override {
        constexpr std::size_t most = std::numeric_limits<std::uint32_t>::max();
        inSize = std::min(inSize, most);
        outSize = std::min(outSize, most);
        state.next_in = const_cast<std::uint8_t*>(in);  // igzip only reads it
        state.avail_in = static_cast<std::uint32_t>(inSize);
        state.next_out = out;
        state.avail_out = static_cast<std::uint32_t>(outSize);
        const int result = isal_inflate(&state);
        DecodeStep step;
        step.consumed = inSize - state.avail_in;
        step.produced = outSize - state.avail_out;
        // Negative results are errors; the positive ones say what it wants.
        if (result < 0) {
            step.state = DecodeStep::State::damaged;
        } else if (state.block_state == ISAL_BLOCK_FINISH) {
            step.state = DecodeStep::State::memberEnded;
        }
        return step;
    }

    void startMember() override {
        isal_inflate_init(&state);
        // The member's header is read and its trailer checked.
        state.crc_flag = ISAL_GZIP;
    }

private:
    inflate_state state{};
};

}  // namespace

std::unique_ptr<StreamDecoder> makeGzipDecoder() { return std::make_unique<GzipDecoder>(); }
