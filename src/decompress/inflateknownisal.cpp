// Decodes deflate blocks with the window before them known, through ISA-L's igzip, stopping where a
// block ends.
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "decompress/decoders.h"
#include "decompress/inflate.h"

namespace {

constexpr std::size_t textStep = std::size_t(1) << 16;
// The bytes given at a time while a block header is still to be read past
// the stop: a few, so that the block it opens is the one decoding stops in.
constexpr std::size_t headerStep = 8;

}  // namespace

// igzip has no way to stop at a block's end, but it stops at the end of the
// block it believes final.  So it is given the bytes wholly before the stop
// first; once they are used up inside a block, that block is marked final
// (what it really was is remembered) and the rest of the bytes given.
KnownStretch inflateKnown(DeflateBytes in, std::uint64_t startBit, std::uint64_t stopBit,
                          std::vector<unsigned char>& text, std::size_t maxTextBytes) {
    KnownStretch result;
    std::size_t at = static_cast<std::size_t>(startBit / 8);
    if (at >= in.size) {
        return result;
    }
    const auto state = std::make_unique<inflate_state>();
    isal_inflate_init(state.get());
    state->crc_flag = ISAL_DEFLATE;
    const std::size_t windowBytes = std::min(text.size(), std::size_t(IGZIP_HIST_SIZE));
    if (windowBytes != 0 &&
        isal_inflate_set_dict(state.get(), text.data() + text.size() - windowBytes,
                              static_cast<std::uint32_t>(windowBytes)) != COMP_OK) {
        return result;
    }
    const unsigned taken = static_cast<unsigned>(startBit % 8);
    if (taken != 0) {
        state->read_in = in.data[at] >> taken;
        state->read_in_length = static_cast<std::int32_t>(8 - taken);
        ++at;
    }
    state->next_in = const_cast<std::uint8_t*>(in.data + at);
    std::size_t inputEnd = std::clamp<std::size_t>(
        static_cast<std::size_t>(stopBit == 0 ? 0 : (stopBit - 1) / 8), at, in.size);
    bool markedFinal = false;
    bool reallyFinal = false;
    const std::size_t most = text.size() + maxTextBytes;
    std::size_t used = text.size();
    for (;;) {
        if (text.size() - used < textStep) {
            text.resize(std::min(std::max(text.size() * 2, used + textStep), most + 1));
        }
        const std::size_t given = static_cast<std::size_t>(state->next_in - in.data);
        state->avail_in = static_cast<std::uint32_t>(
            std::min<std::size_t>(inputEnd - std::min(given, inputEnd), UINT32_MAX));
        state->next_out = text.data() + used;
        state->avail_out =
            static_cast<std::uint32_t>(std::min<std::size_t>(text.size() - used, UINT32_MAX));
        const int status = isal_inflate(state.get());
        used = static_cast<std::size_t>(state->next_out - text.data());
        result.endBit = std::uint64_t(state->next_in - in.data) * 8 -
                        static_cast<std::uint64_t>(std::max(state->read_in_length, 0));
        if (status < 0) {
            text.resize(used);
            return result;
        }
        if (used > most) {
            text.resize(used);
            result.tooLong = true;
            return result;
        }
        if (state->block_state == ISAL_BLOCK_FINISH) {
            text.resize(used);
            result.decoded = true;
            result.streamEnded = !markedFinal || reallyFinal;
            return result;
        }
        if (state->avail_out == 0) {
            continue;  // more room for the text
        }
        if (inputEnd == in.size) {
            text.resize(used);
            return result;  // the bytes end before the blocks do
        }
        const bool inABlock =
            state->block_state == ISAL_BLOCK_CODED || state->block_state == ISAL_BLOCK_TYPE0;
        if (inABlock) {
            reallyFinal = state->bfinal != 0;
            state->bfinal = 1;
            markedFinal = true;
            inputEnd = in.size;
        } else {
            inputEnd = std::min(inputEnd + headerStep, in.size);
        }
    }
}

namespace {

class IsalStreamingInflater final : public StreamingInflater {
public:
    IsalStreamingInflater(unsigned bitsTaken, const std::vector<unsigned char>& window)
        : state(std::make_unique<inflate_state>()), skipped(bitsTaken) {
        isal_inflate_init(state.get());
        state->crc_flag = ISAL_DEFLATE;
        const std::size_t windowBytes = std::min(window.size(), std::size_t(IGZIP_HIST_SIZE));
        if (windowBytes != 0) {
            isal_inflate_set_dict(
                state.get(), const_cast<std::uint8_t*>(window.data()) + window.size() - windowBytes,
                static_cast<std::uint32_t>(windowBytes));
        }
    }

    Step decode(const unsigned char* in, std::size_t size, unsigned char* out,
                std::size_t room) override {
        Step step;
        if (state->block_state == ISAL_BLOCK_FINISH) {
            step.state = State::ended;
            return step;
        }
        if (!started) {
            if (size == 0) {
                return step;
            }
            started = true;
            if (skipped != 0) {
                state->read_in = in[0] >> skipped;
                state->read_in_length = static_cast<std::int32_t>(8 - skipped);
                ++in;
                --size;
                step.consumed = 1;
            }
        }
        const std::size_t left = std::min<std::size_t>(size, UINT32_MAX);
        const std::size_t space = std::min<std::size_t>(room, UINT32_MAX);
        state->next_in = const_cast<std::uint8_t*>(in);
        state->avail_in = static_cast<std::uint32_t>(left);
        state->next_out = out;
        state->avail_out = static_cast<std::uint32_t>(space);
        const int status = isal_inflate(state.get());
        step.consumed += left - state->avail_in;
        step.produced = space - state->avail_out;
        if (status < 0) {
            step.state = State::damaged;
            step.problem = isalProblem(status);
            // Bytes read ahead into its bit buffer: the damage was found
            // before them, where zlib says it is.
            step.consumed -= std::min<std::size_t>(
                step.consumed, static_cast<std::size_t>(std::max(state->read_in_length, 0)) / 8);
        } else if (state->block_state == ISAL_BLOCK_FINISH) {
            // Whole bytes read ahead into its bits belong to what follows.
            step.pastTheEnd = static_cast<std::size_t>(std::max(state->read_in_length, 0) / 8);
            step.state = State::ended;
        }
        return step;
    }

private:
    std::unique_ptr<inflate_state> state;
    unsigned skipped;
    bool started = false;
};

}  // namespace

std::unique_ptr<StreamingInflater> makeStreamingInflater(unsigned bitsTaken,
                                                         const std::vector<unsigned char>& window) {
    return std::make_unique<IsalStreamingInflater>(bitsTaken, window);
}
