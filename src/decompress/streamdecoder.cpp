// Decodes an archive in order with its format's decoder, on the thread that reads the text.
#include "decompress/streamdecoder.h"

#include <cstdint>
#include <string>
#include <vector>

#include "decompress/decoders.h"

namespace {

// The compressed bytes read from the source at a time.
constexpr std::size_t sourceChunkBytes = std::size_t(1) << 18;

// Reads the source and runs the decoder over it, member after member.
class DecodingLoop {
public:
    DecodingLoop(QIODevice& compressed, Compression archiveFormat)
        : source(compressed),
          format(archiveFormat),
          decoder(makeStreamDecoder(archiveFormat)),
          input(sourceChunkBytes) {}

    // As DecompressingDevice::decode; `into` is filled unless the text ends.
    // When it fails, `failure` says why.
    qint64 decode(char* into, qint64 maxSize, std::string& failure);

private:
    bool refill();

    QIODevice& source;
    const Compression format;
    std::unique_ptr<StreamDecoder> decoder;
    std::vector<unsigned char> input;
    // The compressed bytes the decoder has taken, where a failure is told,
    // and where the member it decodes began.
    std::uint64_t taken = 0;
    std::uint64_t memberStart = 0;
    std::size_t inputBegin = 0;
    std::size_t inputEnd = 0;
    bool sourceEnded = false;
    // The last member ended; the input ends here or another member follows.
    bool betweenMembers = false;
};

// Reads the next compressed bytes once those read before are decoded;
// false when the source failed.
bool DecodingLoop::refill() {
    if (inputBegin < inputEnd || sourceEnded) {
        return true;
    }
    const qint64 got =
        source.read(reinterpret_cast<char*>(input.data()), static_cast<qint64>(input.size()));
    if (got < 0) {
        return false;
    }
    inputBegin = 0;
    inputEnd = static_cast<std::size_t>(got);
    sourceEnded = got == 0;
    return true;
}

qint64 DecodingLoop::decode(char* into, qint64 maxSize, std::string& failure) {
    auto* const out = reinterpret_cast<unsigned char*>(into);
    const auto outSize = static_cast<std::size_t>(maxSize);
    std::size_t produced = 0;
    while (produced < outSize) {
        if (!refill()) {
            failure = readFailureOf(source);
            return -1;
        }
        const bool inputLeft = inputBegin < inputEnd;
        if (betweenMembers) {
            if (!inputLeft) {
                break;  // the source ended after a whole member: the end of the text
            }
            decoder->startMember();
            betweenMembers = false;
            memberStart = taken;
        }
        const DecodeStep step = decoder->decode(input.data() + inputBegin, inputEnd - inputBegin,
                                                out + produced, outSize - produced, sourceEnded);
        inputBegin += step.consumed;
        taken += step.consumed;
        produced += step.produced;
        if (step.state == DecodeStep::State::damaged) {
            failure = damagedAt(step.placeKnown ? taken : memberStart, format, step.problem,
                                step.placeKnown);
            return -1;
        }
        if (step.state == DecodeStep::State::memberEnded) {
            betweenMembers = true;
            continue;
        }
        // A decoder that takes nothing and gives nothing, with input and
        // space before it, is at the end of what it was given: an archive
        // cut short, or one it will never get past.
        if (step.consumed == 0 && step.produced == 0) {
            failure = damagedAt(taken, format, sourceEnded ? endsTooSoon : "invalid data");
            return -1;
        }
    }
    return static_cast<qint64>(produced);
}

// Decodes on the thread that reads the device.
class InlineDecompressor final : public DecompressingDevice {
public:
    InlineDecompressor(QIODevice& compressed, Compression format)
        : DecompressingDevice(compressed), loop(compressed, format) {}

private:
    qint64 decode(char* into, qint64 maxSize) override {
        std::string failure;
        const qint64 got = loop.decode(into, maxSize, failure);
        return got < 0 ? fail(failure) : got;
    }

    DecodingLoop loop;
};

}  // namespace

std::unique_ptr<StreamDecoder> makeStreamDecoder(Compression format) {
    switch (format) {
        case Compression::gzip:
            return makeGzipDecoder();
        case Compression::zstd:
            return makeZstdDecoder();
        case Compression::xz:
            return makeXzDecoder();
        case Compression::bzip2:
            return makeBzip2Decoder();
        case Compression::lz4:
            return makeLz4Decoder();
        case Compression::lzip:
            return makeLzipDecoder();
        case Compression::lzma:
            return makeLzmaDecoder();
        case Compression::compress:
            return makeCompressDecoder();
        case Compression::none:
            break;
    }
    return nullptr;
}

std::unique_ptr<DecompressingDevice> openSequentialDecompressed(QIODevice& source,
                                                                Compression format) {
    return std::make_unique<InlineDecompressor>(source, format);
}
