// Decodes gzip members with ISA-L's igzip, the header read here.
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "decompress/decoders.h"
#include "decompress/gzippadding.h"
#include "decompress/streamdecoder.h"

namespace {

// What igzip's negative results say is wrong, in zlib's words where it has
// the same case, so that a build on either says the same.
const char* isalProblem(int result) {
    switch (result) {
        case ISAL_INVALID_BLOCK:
            return "invalid block type";
        case ISAL_INVALID_SYMBOL:
            return "invalid code";
        case ISAL_INVALID_LOOKBACK:
            return "invalid distance too far back";
        case ISAL_INCORRECT_CHECKSUM:
            return "incorrect data check";
        default:
            return "invalid data";
    }
}

// A member's header, read as its bytes arrive, however they are cut.  igzip
// reads headers itself, but the one of Debian 12 (2.30) takes a header with
// its own CRC for damaged whenever the header comes in more than one piece,
// as it does across the reads of a pipe: so the header is read here, its
// CRC checked, and igzip decodes the rest (ISAL_GZIP_NO_HDR_VER: the deflate
// data and the trailer, whose CRC-32 and length it checks).
class GzipHeader {
public:
    enum class Result { incomplete, complete, damaged };

    // Takes header bytes from [in, in + size); sets `used` to how many.
    Result take(const unsigned char* in, std::size_t size, std::size_t& used) {
        used = 0;
        while (used < size) {
            const unsigned char byte = in[used];
            if (part == Part::headerCrc) {
                storedCrc |= std::uint16_t(byte) << (8 * partBytes);
                ++used;
                if (++partBytes == 2) {
                    return (crc & 0xFFFF) == storedCrc ? Result::complete : Result::damaged;
                }
                continue;
            }
            crc = crc32(crc, &byte, 1);
            ++used;
            if (!takeByte(byte)) {
                return Result::damaged;
            }
            if (part == Part::done) {
                return Result::complete;
            }
        }
        return Result::incomplete;
    }

private:
    enum class Part { fixed, extraLength, extra, name, comment, headerCrc, done };

    // The flags that shape the header (FTEXT, 0x01, shapes nothing).
    static constexpr unsigned char headerCrcFlag = 0x02, extraFlag = 0x04, nameFlag = 0x08,
                                   commentFlag = 0x10, reservedFlags = 0xE0;

    // False when the byte makes the header no gzip header.
    bool takeByte(unsigned char byte) {
        switch (part) {
            case Part::fixed:
                if ((partBytes == 0 && byte != 0x1f) || (partBytes == 1 && byte != 0x8b) ||
                    (partBytes == 2 && byte != 8) ||
                    (partBytes == 3 && (byte & reservedFlags) != 0)) {
                    return false;
                }
                if (partBytes == 3) {
                    flags = byte;
                }
                if (++partBytes == 10) {
                    next(Part::extraLength);
                }
                return true;
            case Part::extraLength:
                extraLeft |= std::uint32_t(byte) << (8 * partBytes);
                if (++partBytes == 2) {
                    next(extraLeft == 0 ? Part::name : Part::extra);
                }
                return true;
            case Part::extra:
                if (--extraLeft == 0) {
                    next(Part::name);
                }
                return true;
            case Part::name:
            case Part::comment:
                if (byte == 0) {
                    next(part == Part::name ? Part::comment : Part::headerCrc);
                }
                return true;
            case Part::headerCrc:
            case Part::done:
                break;
        }
        return false;
    }

    // Moves on to `to`, or past it when the flags say the header has none.
    void next(Part to) {
        partBytes = 0;
        if (to == Part::extraLength && (flags & extraFlag) == 0) {
            to = Part::name;
        }
        if (to == Part::name && (flags & nameFlag) == 0) {
            to = Part::comment;
        }
        if (to == Part::comment && (flags & commentFlag) == 0) {
            to = Part::headerCrc;
        }
        if (to == Part::headerCrc && (flags & headerCrcFlag) == 0) {
            to = Part::done;
        }
        part = to;
    }

    Part part = Part::fixed;
    unsigned partBytes = 0;
    unsigned char flags = 0;
    std::uint32_t extraLeft = 0;
    uLong crc = crc32(0, nullptr, 0);
    std::uint16_t storedCrc = 0;
};

class GzipDecoder final : public StreamDecoder {
public:
    GzipDecoder() { startMember(); }

    DecodeStep decode(const unsigned char* in, std::size_t inSize, unsigned char* out,
                      std::size_t outSize, bool inputEnded) override {
        if (!memberBegun && padding.startsAt(in, inSize)) {
            return padding.take(in, inSize, inputEnded);
        }
        memberBegun = memberBegun || inSize > 0;
        DecodeStep step;
        if (!headerRead) {
            const GzipHeader::Result result = header.take(in, inSize, step.consumed);
            if (result == GzipHeader::Result::damaged) {
                step.state = DecodeStep::State::damaged;
                step.problem = "incorrect header check";
            }
            if (result != GzipHeader::Result::complete) {
                return step;
            }
            headerRead = true;
            in += step.consumed;
            inSize -= step.consumed;
        }
        constexpr std::size_t most = std::numeric_limits<std::uint32_t>::max();
        inSize = std::min(inSize, most);
        outSize = std::min(outSize, most);
        state.next_in = const_cast<std::uint8_t*>(in);  // igzip only reads it
        state.avail_in = static_cast<std::uint32_t>(inSize);
        state.next_out = out;
        state.avail_out = static_cast<std::uint32_t>(outSize);
        const int result = isal_inflate(&state);
        step.consumed += inSize - state.avail_in;
        step.produced = outSize - state.avail_out;
        // Negative results are errors; the positive ones say what it wants.
        if (result < 0) {
            step.state = DecodeStep::State::damaged;
            step.problem = isalProblem(result);
            // igzip reads bytes ahead into its bit buffer: the damage was
            // found before them, where zlib, which reads no further than it
            // needs, says it is.
            step.consumed -= std::min<std::size_t>(
                step.consumed, static_cast<std::size_t>(std::max(state.read_in_length, 0)) / 8);
        } else if (state.block_state == ISAL_BLOCK_FINISH) {
            step.state = DecodeStep::State::memberEnded;
        }
        return step;
    }

    void startMember() override {
        header = GzipHeader();
        headerRead = false;
        memberBegun = false;
        padding = GzipPadding();
        isal_inflate_init(&state);
        // The deflate data and the trailer, whose CRC-32 and length are
        // checked; the header is GzipHeader's.
        state.crc_flag = ISAL_GZIP_NO_HDR_VER;
    }

private:
    GzipHeader header;
    bool headerRead = false;
    bool memberBegun = false;  // a byte of the member was given
    GzipPadding padding;
    inflate_state state{};
};

}  // namespace

std::unique_ptr<StreamDecoder> makeGzipDecoder() { return std::make_unique<GzipDecoder>(); }
