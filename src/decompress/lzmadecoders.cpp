// Decodes lzip members and .lzma streams, the LZMA formats other than xz, with liblzma.
#include <lzma.h>

#include <cstdint>
#include <new>

#include "decompress/decoders.h"
#include "decompress/streamdecoder.h"

namespace {

// One lzip member or one .lzma stream at a time, through liblzma's decoder
// of the format.  No memory limit: the archive's own dictionary size (at
// most 512 MiB for lzip, as the format allows) bounds it.
class LzmaMemberDecoder final : public StreamDecoder {
public:
    enum class Format { lzip, lzma };

    explicit LzmaMemberDecoder(Format memberFormat) : format(memberFormat) { start(); }
    ~LzmaMemberDecoder() override { lzma_end(&stream); }
    LzmaMemberDecoder(const LzmaMemberDecoder&) = delete;
    LzmaMemberDecoder& operator=(const LzmaMemberDecoder&) = delete;

    DecodeStep decode(const unsigned char* in, std::size_t inSize, unsigned char* out,
                      std::size_t outSize, bool inputEnded) override {
        DecodeStep step;
        if (ended) {
            // Bytes after a .lzma stream: the format has no second one.
            step.state = DecodeStep::State::damaged;
            step.problem = "data follows the end of the stream";
            return step;
        }
        stream.next_in = in;
        stream.avail_in = inSize;
        stream.next_out = out;
        stream.avail_out = outSize;
        const lzma_ret result = lzma_code(&stream, inputEnded ? LZMA_FINISH : LZMA_RUN);
        step.consumed = inSize - stream.avail_in;
        step.produced = outSize - stream.avail_out;
        if (result == LZMA_STREAM_END) {
            // An lzip member's CRC-32, text size and member size, or the
            // .lzma stream's end (its text size, or its end marker).
            step.state = DecodeStep::State::memberEnded;
        } else if (result == LZMA_MEM_ERROR) {
            throw std::bad_alloc();
        } else if (result != LZMA_OK) {
            step.state = DecodeStep::State::damaged;
            step.problem = lzmaProblem(result);
        }
        return step;
    }

    // lzip members follow one another; a .lzma file is one stream.
    void startMember() override {
        if (format == Format::lzma) {
            ended = true;
            return;
        }
        lzma_end(&stream);
        start();
    }

private:
    void start() {
        stream = LZMA_STREAM_INIT;
        const lzma_ret result = format == Format::lzip ? lzma_lzip_decoder(&stream, UINT64_MAX, 0)
                                                       : lzma_alone_decoder(&stream, UINT64_MAX);
        if (result != LZMA_OK) {
            throw std::bad_alloc();
        }
    }

    const Format format;
    lzma_stream stream = LZMA_STREAM_INIT;
    bool ended = false;
};

}  // namespace

const char* lzmaProblem(int result) {
    switch (static_cast<lzma_ret>(result)) {
        case LZMA_FORMAT_ERROR:
            return "file format not recognized";
        case LZMA_OPTIONS_ERROR:
            return "unsupported options";
        case LZMA_BUF_ERROR:
            return "unexpected end of input";
        case LZMA_UNSUPPORTED_CHECK:
            return "unsupported type of integrity check";
        default:
            return "compressed data is corrupt";
    }
}

std::unique_ptr<StreamDecoder> makeLzipDecoder() {
    return std::make_unique<LzmaMemberDecoder>(LzmaMemberDecoder::Format::lzip);
}

std::unique_ptr<StreamDecoder> makeLzmaDecoder() {
    return std::make_unique<LzmaMemberDecoder>(LzmaMemberDecoder::Format::lzma);
}
