// Decodes gzip members with zlib: the decoder where ISA-L is not to be had.
#include <zlib.h>

#include <algorithm>
#include <limits>
#include <new>

#include "decompress/decoders.h"
#include "decompress/gzippadding.h"
#include "decompress/streamdecoder.h"

namespace {

class ZlibGzipDecoder final : public StreamDecoder {
public:
    ZlibGzipDecoder() {
        // 16 + 15: a gzip wrapper, whose header is read and whose CRC-32
        // and length are checked, around a window of up to 32 KiB.
        if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
            throw std::bad_alloc();
        }
    }
    ~ZlibGzipDecoder() override { inflateEnd(&stream); }
    ZlibGzipDecoder(const ZlibGzipDecoder&) = delete;
    ZlibGzipDecoder& operator=(const ZlibGzipDecoder&) = delete;

    DecodeStep decode(const unsigned char* in, std::size_t inSize, unsigned char* out,
                      std::size_t outSize, bool inputEnded) override {
        if (!memberBegun && padding.startsAt(in, inSize)) {
            return padding.take(in, inSize, inputEnded);
        }
        memberBegun = memberBegun || inSize > 0;
        constexpr std::size_t most = std::numeric_limits<uInt>::max();
        inSize = std::min(inSize, most);
        outSize = std::min(outSize, most);
        stream.next_in = const_cast<Bytef*>(in);  // zlib only reads it
        stream.avail_in = static_cast<uInt>(inSize);
        stream.next_out = out;
        stream.avail_out = static_cast<uInt>(outSize);
        const int result = inflate(&stream, Z_NO_FLUSH);
        DecodeStep step;
        step.consumed = inSize - stream.avail_in;
        step.produced = outSize - stream.avail_out;
        if (result == Z_MEM_ERROR) {
            throw std::bad_alloc();
        }
        if (result == Z_STREAM_END) {
            step.state = DecodeStep::State::memberEnded;
        } else if (result != Z_OK && result != Z_BUF_ERROR) {
            // Z_BUF_ERROR only says that no progress was possible: more
            // input or more room is wanted.  Anything else is damage.
            step.state = DecodeStep::State::damaged;
            step.problem = stream.msg;
        }
        return step;
    }

    void startMember() override {
        inflateReset(&stream);
        memberBegun = false;
        padding = GzipPadding();
    }

private:
    z_stream stream{};
    bool memberBegun = false;  // a byte of the member was given
    GzipPadding padding;
};

}  // namespace

std::unique_ptr<StreamDecoder> makeZlibGzipDecoder() { return std::make_unique<ZlibGzipDecoder>(); }
