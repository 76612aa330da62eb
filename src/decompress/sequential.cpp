// Decodes an archive in order on one thread, through the decoder of its format.
#include "decompress/sequential.h"

#include <vector>

#include "decompress/decoders.h"

namespace {

// The compressed bytes read from the source at a time.
constexpr std::size_t sourceChunkBytes = std::size_t(1) << 18;

class SequentialDecompressor final : public DecompressingDevice {
public:
    SequentialDecompressor(QIODevice& source, std::unique_ptr<StreamDecoder> decoder)
        : DecompressingDevice(source), decoder(std::move(decoder)), input(sourceChunkBytes) {}

private:
    qint64 decode(char* into, qint64 maxSize) override;
    bool refill();

    std::unique_ptr<StreamDecoder> decoder;
    std::vector<unsigned char> input;
    std::size_t inputBegin = 0;
    std::size_t inputEnd = 0;
    bool sourceEnded = false;
    // The last member ended; the input ends here or another member follows.
    bool betweenMembers = false;
};

// Reads the next compressed bytes once those read before are decoded;
// false when the source failed.
bool SequentialDecompressor::refill() {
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

qint64 SequentialDecompressor::decode(char* into, qint64 maxSize) {
    auto* const out = reinterpret_cast<unsigned char*>(into);
    const auto outSize = static_cast<std::size_t>(maxSize);
    std::size_t produced = 0;
    while (produced < outSize) {
        if (!refill()) {
            return -1;
        }
        const bool inputLeft = inputBegin < inputEnd;
        if (betweenMembers) {
            if (!inputLeft) {
                break;  // the source ended after a whole member: the end of the text
            }
            decoder->startMember();
            betweenMembers = false;
        }
        const DecodeStep step = decoder->decode(input.data() + inputBegin, inputEnd - inputBegin,
                                                out + produced, outSize - produced, sourceEnded);
        inputBegin += step.consumed;
        produced += step.produced;
        if (step.state == DecodeStep::State::damaged) {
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
            return -1;
        }
    }
    return static_cast<qint64>(produced);
}

}  // namespace

std::unique_ptr<DecompressingDevice> openSequentialDecompressed(QIODevice& source,
                                                                Compression format) {
    return std::make_unique<SequentialDecompressor>(source, makeStreamDecoder(format));
}
