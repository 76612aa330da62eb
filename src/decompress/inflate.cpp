// Decodes deflate blocks from any block boundary, into bytes or into symbols that name bytes of an
// unknown window.
#include "decompress/inflate.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr bool littleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// Up to 8 bytes from `at` as one number, the first byte lowest; zeros past
// the end.
std::uint64_t loadBytes(const unsigned char* data, std::size_t size, std::size_t at) {
    if (littleEndian && size >= 8 && at <= size - 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, data + at, sizeof word);
        return word;
    }
    std::uint64_t word = 0;
    for (unsigned i = 0; i < 8 && at + i < size; ++i) {
        word |= std::uint64_t(data[at + i]) << (8 * i);
    }
    return word;
}

// Reads bits in deflate's order.  Past the end of the bytes it reads zeros
// and says that it ran out, which the decoder checks once a block ends.
class BitReader {
public:
    BitReader(DeflateBytes in, std::uint64_t startBit) : data(in.data), size(in.size) {
        seek(startBit);
    }

    void seek(std::uint64_t bit) {
        // Callers seek within the bytes only.
        nextByte = static_cast<std::size_t>(bit / 8);
        buffer = 0;
        count = 0;
        zerosTaken = false;
        refill();
        skip(static_cast<unsigned>(bit % 8));
    }

    // Makes at least 56 bits ready.  The bits above `count` are always
    // those that follow in the stream (or zeros), so a whole word may be
    // taken in and counted in part.
    void refill() {
        if (count > 56) {
            return;
        }
        if (littleEndian && size >= 8 && nextByte <= size - 8) {
            buffer |= loadBytes(data, size, nextByte) << count;
            nextByte += (63 - count) >> 3;
            count |= 56;
            return;
        }
        while (count <= 56) {
            const std::uint64_t byte = nextByte < size ? data[nextByte] : 0;
            zerosTaken = zerosTaken || nextByte >= size;
            buffer |= byte << count;
            ++nextByte;
            count += 8;
        }
    }

    unsigned peek(unsigned bits) const {
        return static_cast<unsigned>(buffer & ((std::uint64_t(1) << bits) - 1));
    }
    void skip(unsigned bits) {
        buffer >>= bits;
        count -= bits;
    }
    unsigned take(unsigned bits) {
        const unsigned value = peek(bits);
        skip(bits);
        return value;
    }

    std::uint64_t position() const { return std::uint64_t(nextByte) * 8 - count; }
    bool ranOut() const { return position() > std::uint64_t(size) * 8; }
    // Cheap to ask in a loop: whether bits past the end are in the buffer.
    bool nearTheEnd() const { return zerosTaken; }

private:
    const unsigned char* data;
    std::size_t size;
    std::size_t nextByte = 0;
    std::uint64_t buffer = 0;
    unsigned count = 0;
    bool zerosTaken = false;
};

unsigned reversed(unsigned code, unsigned length) {
    unsigned result = 0;
    for (unsigned i = 0; i < length; ++i) {
        result = (result << 1) | ((code >> i) & 1);
    }
    return result;
}

// What a table entry says besides the bits its code takes (its low four
// bits): a second table's place, a literal, the end of the block, a code
// no stream may use, the extra bits of a length or distance (bits 8 to 11),
// length code 284 (whose extra bits must not make 258).  Above 16 bits: the
// literal, the length's or distance's base, or the second table's place.
constexpr std::uint32_t secondaryFlag = 0x10;
constexpr std::uint32_t literalFlag = 0x20;
constexpr std::uint32_t endFlag = 0x40;
constexpr std::uint32_t invalidFlag = 0x80;
constexpr std::uint32_t longLengthFlag = 0x1000;
constexpr unsigned extraShift = 8;

// A canonical Huffman code as a table of its first bits, with a second
// table for each first part that longer codes share; each symbol's entry
// is what `payloads` gives for it with the length of its code.
class HuffmanCode {
public:
    // False unless the lengths make a complete code: zlib writes no other,
    // and a header found by chance rarely is one.
    bool build(const std::uint8_t* lengths, unsigned symbols, unsigned mostPrimaryBits,
               const std::uint32_t* payloads) {
        std::array<unsigned, 16> counts{};
        for (unsigned symbol = 0; symbol < symbols; ++symbol) {
            ++counts[lengths[symbol]];
        }
        counts[0] = 0;
        int left = 1;
        unsigned longest = 0;
        for (unsigned length = 1; length < 16; ++length) {
            left = 2 * left - static_cast<int>(counts[length]);
            if (left < 0) {
                return false;
            }
            if (counts[length] != 0) {
                longest = length;
            }
        }
        if (left != 0) {
            return false;
        }
        std::array<unsigned, 16> next{};
        unsigned code = 0;
        for (unsigned length = 1; length < 16; ++length) {
            code = (code + counts[length - 1]) << 1;
            next[length] = code;
        }
        primaryBits = std::min(mostPrimaryBits, longest);
        secondaryBits = longest - primaryBits;
        const unsigned primarySize = 1u << primaryBits;
        table.assign(primarySize, 0);
        std::array<std::uint32_t, 1024> secondaryOf{};
        for (unsigned symbol = 0; symbol < symbols; ++symbol) {
            const unsigned length = lengths[symbol];
            if (length == 0) {
                continue;
            }
            const unsigned bits = reversed(next[length]++, length);
            if (length <= primaryBits) {
                const std::uint32_t entry = payloads[symbol] | length;
                for (unsigned i = bits; i < primarySize; i += 1u << length) {
                    table[i] = entry;
                }
                continue;
            }
            const unsigned first = bits & (primarySize - 1);
            if (secondaryOf[first] == 0) {
                secondaryOf[first] = static_cast<std::uint32_t>(table.size());
                table.resize(table.size() + (std::size_t(1) << secondaryBits));
                table[first] = secondaryOf[first] << 16 | secondaryFlag;
            }
            const unsigned rest = length - primaryBits;
            const std::uint32_t entry = payloads[symbol] | rest;
            for (unsigned i = bits >> primaryBits; i < 1u << secondaryBits; i += 1u << rest) {
                table[secondaryOf[first] + i] = entry;
            }
        }
        return true;
    }

    // The next symbol's entry, its bits taken; the reader must hold 15.
    std::uint32_t decode(BitReader& bits) const {
        std::uint32_t entry = table[bits.peek(primaryBits)];
        if ((entry & secondaryFlag) != 0) {
            bits.skip(primaryBits);
            entry = table[(entry >> 16) + bits.peek(secondaryBits)];
        }
        bits.skip(entry & 0xf);
        return entry;
    }

private:
    std::vector<std::uint32_t> table;
    unsigned primaryBits = 0;
    unsigned secondaryBits = 0;
};

constexpr unsigned literalBits = 10;
constexpr unsigned distanceBits = 8;
constexpr unsigned endOfBlock = 256;
constexpr unsigned mostLiteralCodes = 286;
constexpr unsigned mostDistanceCodes = 30;
constexpr std::size_t longestMatch = 258;
// Room kept past the text for a few literals and a match, copied 8 bytes
// at a time.
constexpr std::size_t copySlack = 16;

constexpr std::array<std::uint16_t, 29> lengthBase{3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                   15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                   67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> lengthExtra{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> distanceBase{
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> distanceExtra{0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                     4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                     9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

struct BlockCodes {
    HuffmanCode literals;
    HuffmanCode distances;
};

struct Payloads {
    std::array<std::uint32_t, 288> literals{};
    std::array<std::uint32_t, 32> distances{};
    std::array<std::uint32_t, 19> lengthCodes{};
};

const Payloads& payloads() {
    static const Payloads all = [] {
        Payloads made;
        for (std::uint32_t symbol = 0; symbol < 256; ++symbol) {
            made.literals[symbol] = symbol << 16 | literalFlag;
        }
        made.literals[endOfBlock] = endFlag;
        for (std::uint32_t code = 0; code < lengthBase.size(); ++code) {
            made.literals[257 + code] = std::uint32_t(lengthBase[code]) << 16 |
                                        std::uint32_t(lengthExtra[code]) << extraShift |
                                        (code == 27 ? longLengthFlag : 0);
        }
        made.literals[286] = made.literals[287] = invalidFlag;
        for (std::uint32_t code = 0; code < distanceBase.size(); ++code) {
            made.distances[code] = std::uint32_t(distanceBase[code]) << 16 |
                                   std::uint32_t(distanceExtra[code]) << extraShift;
        }
        made.distances[30] = made.distances[31] = invalidFlag;
        for (std::uint32_t symbol = 0; symbol < 19; ++symbol) {
            made.lengthCodes[symbol] = symbol << 16;
        }
        return made;
    }();
    return all;
}

const BlockCodes& fixedCodes() {
    static const BlockCodes codes = [] {
        BlockCodes fixed;
        std::array<std::uint8_t, 288> lengths{};
        std::fill(lengths.begin(), lengths.begin() + 144, 8);
        std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
        std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
        std::fill(lengths.begin() + 280, lengths.end(), 8);
        fixed.literals.build(lengths.data(), 288, literalBits, payloads().literals.data());
        std::array<std::uint8_t, 32> distances{};
        distances.fill(5);
        fixed.distances.build(distances.data(), 32, distanceBits, payloads().distances.data());
        return fixed;
    }();
    return codes;
}

// Reads a dynamic block's codes, the three header bits already taken.
bool readDynamicCodes(BitReader& bits, BlockCodes& codes, HuffmanCode& lengthCode) {
    bits.refill();
    const unsigned literalCount = bits.take(5) + 257;
    const unsigned distanceCount = bits.take(5) + 1;
    const unsigned lengthCodeCount = bits.take(4) + 4;
    if (literalCount > mostLiteralCodes || distanceCount > mostDistanceCodes) {
        return false;
    }
    static constexpr std::array<std::uint8_t, 19> lengthCodeOrder{
        16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    std::array<std::uint8_t, 19> lengthCodeLengths{};
    bits.refill();
    for (unsigned i = 0; i < lengthCodeCount; ++i) {
        if (i == 16) {
            bits.refill();
        }
        lengthCodeLengths[lengthCodeOrder[i]] = static_cast<std::uint8_t>(bits.take(3));
    }
    if (!lengthCode.build(lengthCodeLengths.data(), 19, 7, payloads().lengthCodes.data())) {
        return false;
    }
    std::array<std::uint8_t, mostLiteralCodes + mostDistanceCodes> lengths{};
    const unsigned total = literalCount + distanceCount;
    for (unsigned i = 0; i < total;) {
        bits.refill();
        const unsigned symbol = lengthCode.decode(bits) >> 16;
        if (symbol < 16) {
            lengths[i++] = static_cast<std::uint8_t>(symbol);
            continue;
        }
        std::uint8_t value = 0;
        unsigned repeat = 0;
        if (symbol == 16) {
            if (i == 0) {
                return false;
            }
            value = lengths[i - 1];
            repeat = 3 + bits.take(2);
        } else if (symbol == 17) {
            repeat = 3 + bits.take(3);
        } else {
            repeat = 11 + bits.take(7);
        }
        if (i + repeat > total) {
            return false;
        }
        std::fill_n(lengths.begin() + i, repeat, value);
        i += repeat;
    }
    return !bits.ranOut() && lengths[endOfBlock] != 0 &&
           codes.literals.build(lengths.data(), literalCount, literalBits,
                                payloads().literals.data()) &&
           codes.distances.build(lengths.data() + literalCount, distanceCount, distanceBits,
                                 payloads().distances.data());
}

enum class BlockEnd { ended, failed, tooLong };

// Text being decoded into, symbols or bytes: `used` of `buffer` are text
// (the window first), and the buffer is kept longer than that by a match
// and the copying slack.
template <typename Symbol>
struct Output {
    std::vector<Symbol>& buffer;
    std::size_t used;
    std::size_t most;            // the longest `used` may grow
    std::size_t markersEnd = 0;  // just past the last marker, for symbols

    bool makeRoom() {
        if (used + longestMatch + copySlack <= buffer.size()) {
            return true;
        }
        if (used >= most) {
            return false;
        }
        // Within the room reserved first, then twice as much at a time.
        std::size_t grown = std::max<std::size_t>(buffer.size() * 2, 1 << 16);
        if (buffer.size() < buffer.capacity()) {
            grown = std::min(grown, buffer.capacity());
        }
        const std::size_t needed = used + longestMatch + copySlack;
        buffer.resize(std::max(needed, std::min(grown, most + longestMatch + copySlack)));
        return true;
    }
};

template <typename Symbol>
BlockEnd decodeSymbols(BitReader& bits, const BlockCodes& codes, Output<Symbol>& out) {
    for (;;) {
        if (!out.makeRoom()) {
            return BlockEnd::tooLong;
        }
        bits.refill();
        if (bits.nearTheEnd() && bits.ranOut()) {
            return BlockEnd::failed;
        }
        Symbol* const text = out.buffer.data();
        // Up to three literals from one refill (56 bits hold three codes).
        std::uint32_t entry = codes.literals.decode(bits);
        if ((entry & literalFlag) != 0) {
            text[out.used++] = static_cast<Symbol>(entry >> 16);
            entry = codes.literals.decode(bits);
            if ((entry & literalFlag) != 0) {
                text[out.used++] = static_cast<Symbol>(entry >> 16);
                entry = codes.literals.decode(bits);
                if ((entry & literalFlag) != 0) {
                    text[out.used++] = static_cast<Symbol>(entry >> 16);
                    continue;
                }
            }
            bits.refill();  // a length and distance take up to 33 bits more
        }
        if ((entry & (endFlag | invalidFlag)) != 0) {
            return (entry & endFlag) != 0 ? BlockEnd::ended : BlockEnd::failed;
        }
        const unsigned extra = bits.take((entry >> extraShift) & 0xf);
        if ((entry & longLengthFlag) != 0 && extra == 31) {
            return BlockEnd::failed;  // 258 written the long way
        }
        const std::size_t length = (entry >> 16) + extra;
        const std::uint32_t distanceEntry = codes.distances.decode(bits);
        if ((distanceEntry & invalidFlag) != 0) {
            return BlockEnd::failed;
        }
        const std::size_t distance =
            (distanceEntry >> 16) + bits.take((distanceEntry >> extraShift) & 0xf);
        if (distance > out.used) {
            return BlockEnd::failed;
        }
        Symbol* const to = text + out.used;
        const Symbol* const from = to - distance;
        if constexpr (sizeof(Symbol) == 1) {
            if (distance >= 8) {
                for (std::size_t i = 0; i < length; i += 8) {
                    std::memcpy(to + i, from + i, 8);
                }
            } else if (distance == 1) {
                std::memset(to, from[0], length);
            } else {
                for (std::size_t i = 0; i < length; ++i) {
                    to[i] = from[i];
                }
            }
        } else {
            // A marker copied keeps the window wanted for 32 KiB more.  Four
            // symbols at a time where they do not overlap, their high bytes
            // looked at together.
            std::uint64_t copied = 0;
            if (distance >= 4) {
                for (std::size_t i = 0; i < length; i += 4) {
                    std::uint64_t four = 0;
                    std::memcpy(&four, from + i, sizeof four);
                    std::memcpy(to + i, &four, sizeof four);
                    copied |= i + 4 <= length
                                  ? four
                                  : four & ((std::uint64_t(1) << (16 * (length - i))) - 1);
                }
            } else {
                for (std::size_t i = 0; i < length; ++i) {
                    to[i] = from[i];
                    copied |= to[i];
                }
            }
            constexpr std::uint64_t highBytes = 0xff00ff00ff00ff00;
            if ((copied & highBytes) != 0) {
                out.markersEnd = out.used + length;
            }
        }
        out.used += length;
    }
}

// The reader and the place in the text are copied in for the loop: stores
// of bytes could alias them, and would make the compiler keep them in
// memory rather than in registers.
template <typename Symbol>
BlockEnd decodeCodedBlock(BitReader& bits, const BlockCodes& codes, Output<Symbol>& out) {
    BitReader local = bits;
    Output<Symbol> text = out;
    const BlockEnd end = decodeSymbols(local, codes, text);
    bits = local;
    out.used = text.used;
    out.markersEnd = text.markersEnd;
    return end;
}

template <typename Symbol>
BlockEnd copyStoredBlock(BitReader& bits, DeflateBytes in, Output<Symbol>& out) {
    bits.skip(static_cast<unsigned>((8 - bits.position() % 8) % 8));
    bits.refill();
    const unsigned length = bits.take(16);
    const unsigned complement = bits.take(16);
    if ((length ^ complement) != 0xffff || bits.ranOut()) {
        return BlockEnd::failed;
    }
    const std::uint64_t start = bits.position() / 8;
    if (start + length > in.size) {
        return BlockEnd::failed;
    }
    if (out.used + length > out.most) {
        return BlockEnd::tooLong;
    }
    if (out.buffer.size() < out.used + length + longestMatch + copySlack) {
        out.buffer.resize(
            std::max(out.buffer.size() * 2, out.used + length + longestMatch + copySlack));
    }
    const unsigned char* const bytes = in.data + start;
    std::copy(bytes, bytes + length, out.buffer.begin() + static_cast<std::ptrdiff_t>(out.used));
    out.used += length;
    bits.seek((start + length) * 8);
    return BlockEnd::ended;
}

// One block of either kind of output, its header's first three bits read.
template <typename Symbol>
BlockEnd decodeBlock(unsigned type, BitReader& bits, DeflateBytes in, BlockCodes& codes,
                     HuffmanCode& lengthCode, Output<Symbol>& out) {
    switch (type) {
        case 0:
            return copyStoredBlock(bits, in, out);
        case 1:
            return decodeCodedBlock(bits, fixedCodes(), out);
        case 2:
            if (!readDynamicCodes(bits, codes, lengthCode)) {
                return BlockEnd::failed;
            }
            return decodeCodedBlock(bits, codes, out);
        default:
            return BlockEnd::failed;
    }
}

}  // namespace

InflatedStretch inflateStretch(DeflateBytes in, std::uint64_t startBit, std::uint64_t stopBit,
                               const KnownWindow* window, std::size_t maxTextBytes,
                               bool untilWindowKnown) {
    InflatedStretch result;
    if (startBit >= std::uint64_t(in.size) * 8) {
        return result;
    }
    BitReader bits(in, startBit);
    BlockCodes codes;
    HuffmanCode lengthCode;
    bool inSymbols = window == nullptr;
    // Room for the text of a stretch of ordinary text at the start, rather
    // than growing to it by copies; but symbols only reserved, and filled
    // as they come, as most starts tried are found by chance and fail
    // within a few bytes.
    const std::uint64_t compressedBytes =
        (std::min(stopBit, std::uint64_t(in.size) * 8) - std::min(startBit, stopBit)) / 8;
    const std::size_t expected =
        static_cast<std::size_t>(std::min<std::uint64_t>(compressedBytes * 4, maxTextBytes)) +
        longestMatch + copySlack;
    constexpr std::size_t firstSymbols = std::size_t(1) << 14;
    Output<std::uint16_t> symbols{result.symbols, 0, 0};
    Output<unsigned char> bytes{result.bytes, 0, 0};
    if (inSymbols) {
        result.symbolsHead = deflateWindowBytes;
        result.symbols.reserve(deflateWindowBytes + expected);
        result.symbols.resize(deflateWindowBytes + std::min(expected, firstSymbols));
        for (std::size_t i = 0; i < deflateWindowBytes; ++i) {
            result.symbols[i] = static_cast<std::uint16_t>(windowMarker + i);
        }
        symbols.used = deflateWindowBytes;
        symbols.most = deflateWindowBytes + maxTextBytes;
        symbols.markersEnd = deflateWindowBytes;
    } else {
        result.bytesHead = window->size;
        result.bytes.assign(window->data, window->data + window->size);
        result.bytes.resize(window->size + expected);
        bytes.used = window->size;
        bytes.most = window->size + maxTextBytes;
    }
    for (;;) {
        bits.refill();
        const bool final = bits.take(1) != 0;
        const unsigned type = bits.take(2);
        const BlockEnd end = inSymbols ? decodeBlock(type, bits, in, codes, lengthCode, symbols)
                                       : decodeBlock(type, bits, in, codes, lengthCode, bytes);
        if (end != BlockEnd::ended || bits.ranOut()) {
            InflatedStretch failed;
            failed.tooLong = end == BlockEnd::tooLong;
            failed.endBit = std::min(bits.position(), std::uint64_t(in.size) * 8);
            return failed;
        }
        if (inSymbols && symbols.used - symbols.markersEnd >= deflateWindowBytes) {
            // No byte of the window is reached any more: on in bytes.
            inSymbols = false;
            result.bytesHead = deflateWindowBytes;
            result.bytes.resize(deflateWindowBytes + (untilWindowKnown ? 0 : expected));
            std::copy(result.symbols.begin() +
                          static_cast<std::ptrdiff_t>(symbols.used - deflateWindowBytes),
                      result.symbols.begin() + static_cast<std::ptrdiff_t>(symbols.used),
                      result.bytes.begin());
            bytes.used = deflateWindowBytes;
            const std::size_t symbolText = symbols.used - result.symbolsHead;
            bytes.most = deflateWindowBytes + maxTextBytes - std::min(maxTextBytes, symbolText);
            if (untilWindowKnown) {
                result.streamEnded = final;
                break;
            }
        }
        if (final || bits.position() >= stopBit) {
            result.streamEnded = final;
            break;
        }
    }
    result.symbols.resize(symbols.used);
    result.bytes.resize(bytes.used);
    result.endBit = bits.position();
    result.decoded = true;
    return result;
}

BlockStart findBlockStart(DeflateBytes in, std::uint64_t from, std::uint64_t to) {
    BlockCodes codes;
    HuffmanCode lengthCode;
    const std::uint64_t end = std::min<std::uint64_t>(to, std::uint64_t(in.size) * 8);
    for (std::uint64_t at = from; at < end; ++at) {
        const std::uint64_t ahead =
            loadBytes(in.data, in.size, static_cast<std::size_t>(at / 8)) >> (at % 8);
        const unsigned header = static_cast<unsigned>(ahead & 7);
        if (header == 4) {  // not final, dynamic
            const unsigned literalCount = static_cast<unsigned>(ahead >> 3) & 31;
            const unsigned distanceCount = static_cast<unsigned>(ahead >> 8) & 31;
            if (literalCount > mostLiteralCodes - 257 || distanceCount > mostDistanceCodes - 1) {
                continue;
            }
            // The code lengths' own code must be complete: checked from the
            // bits first, before any table is built.
            const unsigned lengthCodeCount = (static_cast<unsigned>(ahead >> 13) & 15) + 4;
            const std::uint64_t lengthBits =
                loadBytes(in.data, in.size, static_cast<std::size_t>((at + 17) / 8)) >>
                ((at + 17) % 8);
            unsigned kraft = 0;
            for (unsigned i = 0; i < lengthCodeCount; ++i) {
                const unsigned length = static_cast<unsigned>(lengthBits >> (3 * i)) & 7;
                kraft += length == 0 ? 0 : 1u << (7 - length);
            }
            if (kraft != 1u << 7) {
                continue;
            }
            BitReader bits(in, at + 3);
            if (readDynamicCodes(bits, codes, lengthCode)) {
                return BlockStart{true, at, at};
            }
        } else if (header == 0) {  // not final, stored
            const unsigned padding = static_cast<unsigned>((8 - (at + 3) % 8) % 8);
            if (((ahead >> 3) & ((1u << padding) - 1)) != 0) {
                continue;
            }
            const std::uint64_t lengthAt = (at + 3 + padding) / 8;
            if (lengthAt + 4 > in.size) {
                continue;
            }
            const unsigned char* const field = in.data + lengthAt;
            const unsigned length = field[0] | unsigned(field[1]) << 8;
            const unsigned complement = field[2] | unsigned(field[3]) << 8;
            if ((length ^ complement) == 0xffff) {
                return BlockStart{true, at, lengthAt * 8 - 3};
            }
        }
    }
    return BlockStart{};
}

bool resolveSymbols(const std::uint16_t* symbols, std::size_t count, KnownWindow window,
                    unsigned char* text) {
    if (window.size == deflateWindowBytes) {
        // Every marker names a byte: one look-up for either kind of symbol.
        std::array<unsigned char, windowMarker + deflateWindowBytes> byteOf{};
        for (unsigned i = 0; i < windowMarker; ++i) {
            byteOf[i] = static_cast<unsigned char>(i);
        }
        std::copy(window.data, window.data + window.size, byteOf.begin() + windowMarker);
        for (std::size_t i = 0; i < count; ++i) {
            text[i] = byteOf[symbols[i]];
        }
        return true;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned symbol = symbols[i];
        if (symbol < windowMarker) {
            text[i] = static_cast<unsigned char>(symbol);
            continue;
        }
        const std::size_t back = deflateWindowBytes - (symbol - windowMarker);
        if (back > window.size) {
            return false;
        }
        text[i] = window.data[window.size - back];
    }
    return true;
}

bool resolveWindow(const InflatedStretch& stretch, KnownWindow window,
                   std::vector<unsigned char>& text) {
    const std::size_t from = text.size();
    text.resize(from + stretch.symbolCount());
    return resolveSymbols(stretch.symbols.data() + stretch.symbolsHead, stretch.symbolCount(),
                          window, text.data() + from);
}
