// Decodes .Z files, compress's LZW codes, read as compress and gzip read them.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "decompress/decoders.h"
#include "decompress/streamdecoder.h"

namespace {

// No library of the system decodes .Z through a call that is given the
// input as it comes, as every StreamDecoder is: libarchive's filter asks
// for its input itself.  The format is small and fixed: codes of 9 bits
// and up to 9 to 16, least significant bit first, each a string of the
// table the decoder builds as it goes; in block mode code 256 empties the
// table.  The codes come in groups of eight, and where their width grows or
// the table is emptied the rest of the group is padding, which is skipped.
// The format has no end marker and no checksum: the text ends with the
// input, and only a code that names no string yet is damage.
class CompressDecoder final : public StreamDecoder {
public:
    DecodeStep decode(const unsigned char* in, std::size_t inSize, unsigned char* out,
                      std::size_t outSize, bool inputEnded) override;

    // The format has no members: it ends only at the end of the input.
    void startMember() override {}

private:
    static constexpr unsigned firstBits = 9;
    static constexpr unsigned clearCode = 256;
    static constexpr std::size_t headerBytes = 3;

    bool takeHeader(const unsigned char* in, std::size_t inSize, std::size_t& at);
    bool skipPadding(const unsigned char* in, std::size_t inSize, std::size_t& at);
    bool fillBits(const unsigned char* in, std::size_t inSize, std::size_t& at);
    bool takeCode(unsigned code);
    void skipRestOfGroup();
    std::size_t flush(unsigned char* out, std::size_t outSize);

    std::size_t headerTaken = 0;
    unsigned char flags = 0;
    unsigned maxBits = 0;
    bool blockMode = false;
    std::uint32_t tableEnd = 0;  // 1 << maxBits: no entry is made past it

    std::uint64_t bitBuffer = 0;
    unsigned bitCount = 0;
    unsigned skipBits = 0;
    unsigned codeBits = firstBits;
    std::uint32_t widestCode = (1u << firstBits) - 1;  // the width grows past it
    unsigned codesInGroup = 0;

    std::uint32_t nextEntry = 256;
    bool firstCode = true;
    std::uint32_t previousCode = 0;
    unsigned char lastFirstByte = 0;  // the first byte of the last string given
    std::vector<std::uint16_t> prefix = std::vector<std::uint16_t>(1u << 16);
    std::vector<unsigned char> suffix = std::vector<unsigned char>(1u << 16);
    // A string is written backwards from its end, then given from
    // [pendingBegin, end); no string is longer than the table.
    std::vector<unsigned char> string = std::vector<unsigned char>((1u << 16) + 1);
    std::size_t pendingBegin = string.size();
};

bool CompressDecoder::takeHeader(const unsigned char* in, std::size_t inSize, std::size_t& at) {
    static constexpr unsigned char magic[] = {0x1f, 0x9d};
    while (headerTaken < headerBytes && at < inSize) {
        const unsigned char byte = in[at++];
        if (headerTaken < 2 && byte != magic[headerTaken]) {
            return false;
        }
        if (headerTaken == 2) {
            flags = byte;
        }
        ++headerTaken;
    }
    if (headerTaken < headerBytes) {
        return true;
    }
    maxBits = flags & 0x1fu;
    blockMode = (flags & 0x80u) != 0;
    tableEnd = std::uint32_t(1) << maxBits;
    nextEntry = blockMode ? clearCode + 1 : clearCode;
    for (unsigned byte = 0; byte < 256; ++byte) {
        suffix[byte] = static_cast<unsigned char>(byte);
    }
    // No reserved flag, and widths compress can write.
    return (flags & 0x60u) == 0 && maxBits >= firstBits && maxBits <= 16;
}

bool CompressDecoder::skipPadding(const unsigned char* in, std::size_t inSize, std::size_t& at) {
    while (skipBits > 0) {
        if (bitCount == 0) {
            if (at == inSize) {
                return false;
            }
            bitBuffer = in[at++];
            bitCount = 8;
        }
        const unsigned dropped = std::min(skipBits, bitCount);
        bitBuffer >>= dropped;
        bitCount -= dropped;
        skipBits -= dropped;
    }
    return true;
}

bool CompressDecoder::fillBits(const unsigned char* in, std::size_t inSize, std::size_t& at) {
    while (bitCount < codeBits && at < inSize) {
        bitBuffer |= std::uint64_t(in[at++]) << bitCount;
        bitCount += 8;
    }
    return bitCount >= codeBits;
}

void CompressDecoder::skipRestOfGroup() {
    skipBits = codesInGroup == 0 ? 0 : (8 - codesInGroup) * codeBits;
    codesInGroup = 0;
}

// The string of one code, made ready to be given; false when the code
// names no string.
bool CompressDecoder::takeCode(unsigned code) {
    if (firstCode) {
        if (code >= 256) {
            return false;
        }
        firstCode = false;
        previousCode = code;
        lastFirstByte = static_cast<unsigned char>(code);
        string[--pendingBegin] = lastFirstByte;
        return true;
    }
    if (blockMode && code == clearCode) {
        // The entries are made again from the next code on; the entry the
        // next code makes falls on the clear code itself, which no code
        // ever names as a string.
        nextEntry = clearCode;
        skipRestOfGroup();
        codeBits = firstBits;
        widestCode = (1u << firstBits) - 1;
        return true;
    }
    const unsigned named = code;
    if (code >= nextEntry) {
        // The entry about to be made: the last string and its own first byte.
        if (code > nextEntry) {
            return false;
        }
        string[--pendingBegin] = lastFirstByte;
        code = previousCode;
    }
    while (code >= 256) {
        if (pendingBegin == 0) {
            return false;
        }
        string[--pendingBegin] = suffix[code];
        code = prefix[code];
    }
    if (pendingBegin == 0) {
        return false;
    }
    lastFirstByte = static_cast<unsigned char>(code);
    string[--pendingBegin] = lastFirstByte;
    if (nextEntry < tableEnd) {
        prefix[nextEntry] = static_cast<std::uint16_t>(previousCode);
        suffix[nextEntry] = lastFirstByte;
        ++nextEntry;
    }
    previousCode = named;
    return true;
}

std::size_t CompressDecoder::flush(unsigned char* out, std::size_t outSize) {
    const std::size_t count = std::min(outSize, string.size() - pendingBegin);
    std::copy_n(string.begin() + static_cast<std::ptrdiff_t>(pendingBegin), count, out);
    pendingBegin += count;
    return count;
}

DecodeStep CompressDecoder::decode(const unsigned char* in, std::size_t inSize, unsigned char* out,
                                   std::size_t outSize, bool inputEnded) {
    DecodeStep step;
    std::size_t at = 0;
    for (;;) {
        step.produced += flush(out + step.produced, outSize - step.produced);
        if (pendingBegin < string.size()) {
            break;  // the output is full
        }
        if (headerTaken < headerBytes) {
            if (!takeHeader(in, inSize, at)) {
                step.state = DecodeStep::State::damaged;
                break;
            }
            if (headerTaken < headerBytes) {
                break;
            }
        }
        if (nextEntry > widestCode) {
            skipRestOfGroup();
            ++codeBits;
            widestCode = codeBits == maxBits ? tableEnd : (1u << codeBits) - 1;
            continue;
        }
        if (!skipPadding(in, inSize, at) || !fillBits(in, inSize, at)) {
            // What is left of the input holds no whole code.
            if (inputEnded) {
                step.state = DecodeStep::State::memberEnded;
            }
            break;
        }
        const auto code = static_cast<unsigned>(bitBuffer & ((1u << codeBits) - 1));
        bitBuffer >>= codeBits;
        bitCount -= codeBits;
        codesInGroup = (codesInGroup + 1) % 8;
        if (!takeCode(code)) {
            step.state = DecodeStep::State::damaged;
            break;
        }
    }
    step.consumed = at;
    return step;
}

}  // namespace

std::unique_ptr<StreamDecoder> makeCompressDecoder() { return std::make_unique<CompressDecoder>(); }
