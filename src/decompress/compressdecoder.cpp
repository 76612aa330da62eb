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

    struct Codes;
    bool takeHeader(const unsigned char* in, std::size_t inSize, std::size_t& at);
    static bool skipPadding(Codes& now, const unsigned char* in, std::size_t inSize,
                            std::size_t& at);
    static bool fillBits(Codes& now, const unsigned char* in, std::size_t inSize, std::size_t& at);
    std::ptrdiff_t takeCode(Codes& now, unsigned code, unsigned char* out, std::size_t outSize);
    static void skipRestOfGroup(Codes& now);
    std::size_t flush(unsigned char* out, std::size_t outSize);

    std::size_t headerTaken = 0;
    unsigned char flags = 0;
    unsigned maxBits = 0;
    bool blockMode = false;
    std::uint32_t tableEnd = 0;  // 1 << maxBits: no entry is made past it

    // Where the codes are, and what they make.  A step works on a copy of
    // its own, given back at the end: the bytes of text it writes could
    // otherwise be any of these, to be read again after every byte.
    struct Codes {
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
    };
    Codes codes;
    // An entry's string is the string of its prefix, then its last byte.
    std::vector<std::uint16_t> prefixes = std::vector<std::uint16_t>(1u << 16);
    std::vector<unsigned char> lasts = std::vector<unsigned char>(1u << 16);
    std::vector<std::uint32_t> lengths = std::vector<std::uint32_t>(1u << 16, 1);  // of the strings
    // A string that does not fit where the output is written is written
    // here, backwards from its end, then given from [pendingBegin, end); no
    // string is longer than the table.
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
    for (unsigned byte = 0; byte < 256; ++byte) {
        lasts[byte] = static_cast<unsigned char>(byte);
    }
    // No reserved flag, and widths compress can write.
    return (flags & 0x60u) == 0 && maxBits >= firstBits && maxBits <= 16;
}

bool CompressDecoder::skipPadding(Codes& now, const unsigned char* in, std::size_t inSize,
                                  std::size_t& at) {
    while (now.skipBits > 0) {
        if (now.bitCount == 0) {
            if (at == inSize) {
                return false;
            }
            now.bitBuffer = in[at++];
            now.bitCount = 8;
        }
        const unsigned dropped = std::min(now.skipBits, now.bitCount);
        now.bitBuffer >>= dropped;
        now.bitCount -= dropped;
        now.skipBits -= dropped;
    }
    return true;
}

bool CompressDecoder::fillBits(Codes& now, const unsigned char* in, std::size_t inSize,
                               std::size_t& at) {
    while (now.bitCount < now.codeBits && at < inSize) {
        now.bitBuffer |= std::uint64_t(in[at++]) << now.bitCount;
        now.bitCount += 8;
    }
    return now.bitCount >= now.codeBits;
}

void CompressDecoder::skipRestOfGroup(Codes& now) {
    now.skipBits = now.codesInGroup == 0 ? 0 : (8 - now.codesInGroup) * now.codeBits;
    now.codesInGroup = 0;
}

// Writes the string of one code into [out, out + outSize) when it fits
// there, else keeps it to be given by flush; how many bytes it wrote, or
// -1 when the code names no string.
std::ptrdiff_t CompressDecoder::takeCode(Codes& now, unsigned code, unsigned char* out,
                                         std::size_t outSize) {
    if (now.firstCode) {
        if (code >= 256) {
            return -1;
        }
        now.firstCode = false;
        now.previousCode = code;
        now.lastFirstByte = static_cast<unsigned char>(code);
        string[--pendingBegin] = now.lastFirstByte;
        return 0;
    }
    if (blockMode && code == clearCode) {
        // The entries are made again from the next code on; the entry the
        // next code makes falls on the clear code itself, which no code
        // ever names as a string.
        now.nextEntry = clearCode;
        skipRestOfGroup(now);
        now.codeBits = firstBits;
        now.widestCode = (1u << firstBits) - 1;
        return 0;
    }
    const unsigned named = code;
    const bool entryAboutToBeMade = code >= now.nextEntry;
    if (entryAboutToBeMade && code > now.nextEntry) {
        return -1;
    }
    // The entry about to be made is the last string and its own first byte.
    const std::size_t size = entryAboutToBeMade ? lengths[now.previousCode] + 1u : lengths[code];
    const bool direct = size <= outSize;
    unsigned char* const stringEnd = direct ? out + size : string.data() + string.size();
    unsigned char* at = stringEnd;
    unsigned char* const stringBegin = stringEnd - size;
    if (entryAboutToBeMade) {
        *--at = now.lastFirstByte;
        code = now.previousCode;
    }
    // Written backwards along the entries' prefixes, which are as many as
    // the length the entry was made with.
    // The table is read through pointers of its own: the bytes written
    // could otherwise be the vectors' own pointers, to be read again at
    // every step.
    const std::uint16_t* const prefix = prefixes.data();
    const unsigned char* const last = lasts.data();
    while (code >= 256 && at > stringBegin + 1) {
        *--at = last[code];
        code = prefix[code];
    }
    if (code >= 256 || at != stringBegin + 1) {
        return -1;
    }
    now.lastFirstByte = static_cast<unsigned char>(code);
    *--at = now.lastFirstByte;
    if (now.nextEntry < tableEnd) {
        prefixes[now.nextEntry] = static_cast<std::uint16_t>(now.previousCode);
        lasts[now.nextEntry] = now.lastFirstByte;
        lengths[now.nextEntry] = static_cast<std::uint32_t>(lengths[now.previousCode] + 1);
        ++now.nextEntry;
    }
    now.previousCode = named;
    if (!direct) {
        pendingBegin = string.size() - size;
        return 0;
    }
    return static_cast<std::ptrdiff_t>(size);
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
    Codes now = codes;
    for (;;) {
        if (pendingBegin < string.size()) {
            step.produced += flush(out + step.produced, outSize - step.produced);
            if (pendingBegin < string.size()) {
                break;  // the output is full
            }
        }
        if (headerTaken < headerBytes) {
            if (!takeHeader(in, inSize, at)) {
                step.state = DecodeStep::State::damaged;
                step.problem = "unsupported header";
                break;
            }
            if (headerTaken < headerBytes) {
                break;
            }
            now.nextEntry = blockMode ? clearCode + 1 : clearCode;
        }
        if (now.nextEntry > now.widestCode) {
            skipRestOfGroup(now);
            ++now.codeBits;
            now.widestCode = now.codeBits == maxBits ? tableEnd : (1u << now.codeBits) - 1;
            continue;
        }
        if (!skipPadding(now, in, inSize, at) || !fillBits(now, in, inSize, at)) {
            // What is left of the input holds no whole code.
            if (inputEnded) {
                step.state = DecodeStep::State::memberEnded;
            }
            break;
        }
        const auto code = static_cast<unsigned>(now.bitBuffer & ((1u << now.codeBits) - 1));
        now.bitBuffer >>= now.codeBits;
        now.bitCount -= now.codeBits;
        now.codesInGroup = (now.codesInGroup + 1) % 8;
        const std::ptrdiff_t written =
            takeCode(now, code, out + step.produced, outSize - step.produced);
        if (written < 0) {
            step.state = DecodeStep::State::damaged;
            step.problem = "invalid code";
            break;
        }
        step.produced += static_cast<std::size_t>(written);
    }
    codes = now;
    step.consumed = at;
    return step;
}

}  // namespace

std::unique_ptr<StreamDecoder> makeCompressDecoder() { return std::make_unique<CompressDecoder>(); }
