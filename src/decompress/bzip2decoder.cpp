// Decodes bzip2 streams with libbz2.
#include <bzlib.h>

#include <algorithm>
#include <limits>
#include <new>

#include "decompress/decoders.h"
#include "decompress/streamdecoder.h"

namespace {

class Bzip2Decoder final : public StreamDecoder {
public:
    Bzip2Decoder() { start(); }
    ~Bzip2Decoder() override { BZ2_bzDecompressEnd(&stream); }
    Bzip2Decoder(const Bzip2Decoder&) = delete;
    Bzip2Decoder& operator=(const Bzip2Decoder&) = delete;

    DecodeStep decode(const unsigned char* in, std::size_t inSize, unsigned char* out,
                      std::size_t outSize, bool /*inputEnded*/) override {
        constexpr std::size_t most = std::numeric_limits<unsigned int>::max();
        inSize = std::min(inSize, most);
        outSize = std::min(outSize, most);
        // libbz2 only reads the input, through a pointer that is not const.
        stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
        stream.avail_in = static_cast<unsigned int>(inSize);
        stream.next_out = reinterpret_cast<char*>(out);
        stream.avail_out = static_cast<unsigned int>(outSize);
        const int result = BZ2_bzDecompress(&stream);
        DecodeStep step;
        step.consumed = inSize - stream.avail_in;
        step.produced = outSize - stream.avail_out;
        if (result == BZ_MEM_ERROR) {
            throw std::bad_alloc();  // the stream's block buffers, taken at its header
        }
        if (result == BZ_STREAM_END) {
            step.state = DecodeStep::State::memberEnded;
        } else if (result != BZ_OK) {
            step.state = DecodeStep::State::damaged;
            step.problem = bzip2Problem(result);
        }
        return step;
    }

    void startMember() override {
        BZ2_bzDecompressEnd(&stream);
        start();
    }

private:
    void start() {
        stream = bz_stream{};
        if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) {
            throw std::bad_alloc();
        }
    }

    bz_stream stream{};
};

}  // namespace

const char* bzip2Problem(int result) {
    switch (result) {
        case BZ_DATA_ERROR_MAGIC:
            return "not a bzip2 stream";
        case BZ_DATA_ERROR:
            return "data integrity error";
        default:
            return "invalid data";
    }
}

std::unique_ptr<StreamDecoder> makeBzip2Decoder() { return std::make_unique<Bzip2Decoder>(); }
