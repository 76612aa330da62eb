// Decodes deflate blocks with the window before them known, through zlib: the known-window decoder
// of a build without ISA-L, and in every build the one the tests hold ISA-L's against.
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <new>

#include "decompress/inflate.h"

namespace {

// Room added to the text at a time, at least.
constexpr std::size_t textStep = std::size_t(1) << 16;

// Owns one zlib stream for bare deflate blocks and ends it on every way out, exceptions included.
// It is not copied because zlib's internal state points back at the z_stream it was set up with.
class ZlibInflater {
public:
    ZlibInflater() {
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
            throw std::bad_alloc();
        }
    }
    ~ZlibInflater() { inflateEnd(&stream); }
    ZlibInflater(const ZlibInflater&) = delete;
    ZlibInflater& operator=(const ZlibInflater&) = delete;

    z_stream stream{};
};

}  // namespace

// Appends to text what the blocks from startBit on decode to, the text already there being their
// window. It stops at the first block end at or past stopBit, or at the final block: with blocks
// ending at bits 900 and 1500 and a stop of 1000, it goes on to 1500. On damage, text keeps what
// was decoded and decoded is not set.
KnownStretch inflateKnownWithZlib(DeflateBytes in, std::uint64_t startBit, std::uint64_t stopBit,
                                  std::vector<unsigned char>& text, std::size_t maxTextBytes) {
    KnownStretch result;
    std::size_t at = static_cast<std::size_t>(startBit / 8);
    if (at >= in.size) {
        return result;
    }
    ZlibInflater inflater;
    z_stream& stream = inflater.stream;
    const unsigned taken = static_cast<unsigned>(startBit % 8);
    // Deflate fills bytes from the low bit, so what is left of a shared byte is its high bits. A
    // startBit of 19 gives byte 2 with 3 bits taken: its upper 5 are primed and input goes on at
    // byte 3.
    if (taken != 0) {
        inflatePrime(&stream, static_cast<int>(8 - taken), in.data[at] >> taken);
        ++at;
    }
    const std::size_t windowBytes = std::min(text.size(), deflateWindowBytes);
    // zlib copies the dictionary into its own window, so the resizes below may move the text.
    if (windowBytes != 0) {
        inflateSetDictionary(&stream, text.data() + text.size() - windowBytes,
                             static_cast<uInt>(windowBytes));
    }
    const std::size_t most = text.size() + maxTextBytes;
    std::size_t used = text.size();
    stream.next_in = const_cast<unsigned char*>(in.data + at);
    stream.avail_in = static_cast<uInt>(std::min<std::size_t>(in.size - at, UINT_MAX));
    for (;;) {
        if (text.size() - used < textStep) {
            // One byte beyond the limit is allowed for, to tell text of just the limit from longer
            // text: with 100 bytes there and 50 allowed, reaching 151 is too long.
            text.resize(std::min(std::max(text.size() * 2, used + textStep), most + 1));
        }
        stream.next_out = text.data() + used;
        stream.avail_out = static_cast<uInt>(std::min<std::size_t>(text.size() - used, UINT_MAX));
        const uInt inBefore = stream.avail_in;
        const uInt outBefore = stream.avail_out;
        // Z_BLOCK: back at every block's end, where the stop is judged.
        const int status = inflate(&stream, Z_BLOCK);
        used += outBefore - stream.avail_out;
        if (status == Z_MEM_ERROR) {
            throw std::bad_alloc();
        }
        // The low three bits of data_type count the unused bits of the last byte taken: 10 bytes
        // taken with 3 bits left over is bit 77.
        const std::uint64_t bit =
            std::uint64_t(stream.next_in - in.data) * 8 - unsigned(stream.data_type & 7);
        result.endBit = bit;
        if (used > most) {
            text.resize(used);
            result.tooLong = true;
            return result;
        }
        // Back at a block's end, the final block's too (then before its
        // stream's end, where the bits left in its last byte are still told).
        const bool blockEnded = status == Z_OK && (stream.data_type & 128) != 0;
        const bool finalEnded = blockEnded && (stream.data_type & 64) != 0;
        if (status == Z_STREAM_END || finalEnded || (blockEnded && bit >= stopBit)) {
            text.resize(used);
            result.decoded = true;
            result.streamEnded = status == Z_STREAM_END || finalEnded;
            return result;
        }
        const bool stuck = inBefore == stream.avail_in && outBefore == stream.avail_out;
        // Z_BUF_ERROR alone does not end the loop; a pass that moves neither count with room left
        // does, since no later pass could do more.
        if ((status != Z_OK && status != Z_BUF_ERROR) || (stuck && stream.avail_out != 0)) {
            text.resize(used);
            return result;  // damaged, or the bytes end before the blocks do
        }
    }
}

namespace {

class ZlibStreamingInflater final : public StreamingInflater {
public:
    ZlibStreamingInflater(unsigned bitsTaken, const std::vector<unsigned char>& window)
        : skipped(bitsTaken), windowBefore(window) {}

    Step decode(const unsigned char* in, std::size_t size, unsigned char* out,
                std::size_t room) override {
        Step step;
        z_stream& stream = inflater.stream;
        // Priming needs the first byte, so the setup waits for a call that brings input; an empty
        // call before it changes nothing.
        if (!started) {
            if (size == 0) {
                return step;
            }
            started = true;
            if (skipped != 0) {
                inflatePrime(&stream, static_cast<int>(8 - skipped), in[0] >> skipped);
                ++in;
                --size;
                step.consumed = 1;
            }
            const std::size_t windowBytes = std::min(windowBefore.size(), deflateWindowBytes);
            if (windowBytes != 0) {
                inflateSetDictionary(&stream,
                                     windowBefore.data() + windowBefore.size() - windowBytes,
                                     static_cast<uInt>(windowBytes));
            }
            // Swapping with an empty vector frees the memory, which clear() would keep.
            std::vector<unsigned char>().swap(windowBefore);
        }
        const std::size_t left = std::min<std::size_t>(size, UINT_MAX);
        const std::size_t space = std::min<std::size_t>(room, UINT_MAX);
        stream.next_in = const_cast<unsigned char*>(in);
        stream.avail_in = static_cast<uInt>(left);
        stream.next_out = out;
        stream.avail_out = static_cast<uInt>(space);
        const int status = inflate(&stream, Z_NO_FLUSH);
        // Added to, as a primed first byte is already counted: of 10 bytes, 1 primed and 7 of the
        // other 9 read make 8.
        step.consumed += left - stream.avail_in;
        step.produced = space - stream.avail_out;
        if (status == Z_MEM_ERROR) {
            throw std::bad_alloc();
        }
        if (status == Z_STREAM_END) {
            step.state = State::ended;
        } else if (status != Z_OK && status != Z_BUF_ERROR) {
            // Z_BUF_ERROR is not damage: the call only lacked input or room, and the next one can
            // go on.
            step.state = State::damaged;
            step.problem = stream.msg != nullptr ? stream.msg : "invalid data";
        }
        return step;
    }

private:
    ZlibInflater inflater;
    unsigned skipped;
    std::vector<unsigned char> windowBefore;
    bool started = false;
};

}  // namespace

std::unique_ptr<StreamingInflater> makeZlibStreamingInflater(
    unsigned bitsTaken, const std::vector<unsigned char>& window) {
    return std::make_unique<ZlibStreamingInflater>(bitsTaken, window);
}
