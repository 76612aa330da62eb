// Finds the blocks of bzip2 streams by their magics and decodes one block apart with libbz2.
//
// libbz2 decodes whole streams only, so a block is given to it behind a
// stream header of its own.  Its bits keep their place in their bytes: a
// block that starts at bit b of a byte follows a small block of a few
// letters whose length leaves b bits in its last byte, so libbz2 reads the
// archive's own bytes from there on, to their very last bit.  Its text,
// the few letters, is dropped.
//
// libbz2 does not say at which bit a block ended, so the decoder shows it:
// a block's text comes out only once its last bit is read, and libbz2 reads
// a byte only when it needs a bit of it.  It is given the bytes up to the
// next magic's (the byte that holds the magic's first bit, the 7 bits after
// it at most), so text then means that the block ended no later than 7 bits
// into that magic; and since everything it read is the archive's own bits,
// that text is the text decoding in order gives.  Then it is given 56 bits
// past the magic's first: it reads a whole magic where the block ended and
// waits for more, or fails.  A magic where the block ended is the next one
// found or one that the search passed over, which it did not: the two magics
// overlap themselves and each other by 3 bits at most, so no magic starts
// 1 to 7 bits into another.  So the block ended at that magic exactly.
// Whatever else happens is what decoding in order does with the same bits.
#include "decompress/bzip2blocks.h"

#include <bzlib.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "decompress/decoders.h"
#include "decompress/streamdecoder.h"

namespace {

constexpr std::uint64_t blockMagic = 0x314159265359;
constexpr std::uint64_t endMagic = 0x177245385090;
constexpr unsigned magicBits = 48;
constexpr unsigned crcBits = 32;
// A block's own CRC follows its magic; the magics found before this many
// bits past a block's start are no end of it.
constexpr std::size_t blockHeadBits = magicBits + crcBits;
// Past the next magic's first bit, what a block's end is checked with.
constexpr std::size_t checkedBits = magicBits + 8;
constexpr std::size_t streamHeaderBytes = 4;  // "BZh" and the level digit

std::size_t bytesFor(std::size_t bits) { return (bits + 7) / 8; }

std::uint32_t rotateLeft(std::uint32_t value) { return value << 1 | value >> 31; }

// `count` bits (1 to 48) from bit `at` of `bytes`, most significant first.
std::uint64_t bitsAt(const unsigned char* bytes, std::size_t at, unsigned count) {
    const std::size_t first = at / 8;
    const std::size_t last = (at + count - 1) / 8;
    std::uint64_t value = 0;
    for (std::size_t i = first; i <= last; ++i) {
        value = value << 8 | bytes[i];
    }
    const auto spare = static_cast<unsigned>((last + 1) * 8 - (at + count));
    return (value >> spare) & ((std::uint64_t(1) << count) - 1);
}

bool isMagic(std::uint64_t bits) { return bits == blockMagic || bits == endMagic; }

// For each value of a byte, the magics (bit 8m + s: magic m, block or end)
// whose first bit may be bit s of the byte before it (`second`), or of the
// byte two before it (`third`): a magic in any place fills those two bytes.
struct MagicTables {
    std::array<std::uint16_t, 256> second{};
    std::array<std::uint16_t, 256> third{};
};

const MagicTables& magicTables() {
    static const MagicTables tables = [] {
        MagicTables made;
        const std::array<std::uint64_t, 2> magics{blockMagic, endMagic};
        for (unsigned m = 0; m < magics.size(); ++m) {
            for (unsigned s = 0; s < 8; ++s) {
                // The seven bytes whose first holds s bits before the magic.
                const std::uint64_t window = magics[m] << (8 - s);
                const auto bit = static_cast<std::uint16_t>(1u << (8 * m + s));
                made.second[(window >> 40) & 0xff] |= bit;
                made.third[(window >> 32) & 0xff] |= bit;
            }
        }
        return made;
    }();
    return tables;
}

// The first bit p in [from, end - 48] where a magic starts in `bytes`,
// which hold bits [0, end).
std::optional<std::size_t> firstMagic(const unsigned char* bytes, std::size_t from,
                                      std::size_t end) {
    if (end < magicBits || from > end - magicBits) {
        return std::nullopt;
    }
    const std::size_t last = end - magicBits;
    const MagicTables& tables = magicTables();
    std::size_t byte = from / 8;
    for (; 8 * byte + 7 <= last; ++byte) {
        const unsigned possible = tables.second[bytes[byte + 1]] & tables.third[bytes[byte + 2]];
        if (possible == 0) {
            continue;
        }
        for (unsigned s = 0; s < 8; ++s) {
            const std::size_t at = 8 * byte + s;
            if (at >= from && (possible >> s & 0x101u) != 0 &&
                isMagic(bitsAt(bytes, at, magicBits))) {
                return at;
            }
        }
    }
    for (std::size_t at = std::max(from, 8 * byte); at <= last; ++at) {
        if (isMagic(bitsAt(bytes, at, magicBits))) {
            return at;
        }
    }
    return std::nullopt;
}

// A block of a few letters whose bits, after a stream header, leave
// `bits % 8` of them in their last byte.
struct LeadingBlock {
    std::vector<unsigned char> bytes;  // its bits from the first of the first byte
    std::size_t bits = 0;
    std::size_t textBytes = 0;
};

// One for each count of bits a block may start at in its byte, 1 to 7:
// libbz2's blocks of letters, until their lengths give all seven.
const std::array<LeadingBlock, 8>& leadingBlocks() {
    static const std::array<LeadingBlock, 8> blocks = [] {
        std::array<LeadingBlock, 8> found;
        unsigned missing = 7;
        std::uint32_t seed = 1;
        for (unsigned attempt = 0; missing > 0; ++attempt) {
            if (attempt == 10000) {
                throw std::logic_error("no bzip2 block of every length modulo 8");
            }
            std::string text(1 + attempt % 24, 'a');
            for (char& letter : text) {
                seed = seed * 1103515245u + 12345u;
                letter = static_cast<char>('a' + (seed >> 16) % 26);
            }
            std::array<char, 1024> stream{};
            auto size = static_cast<unsigned int>(stream.size());
            if (BZ2_bzBuffToBuffCompress(stream.data(), &size, text.data(),
                                         static_cast<unsigned int>(text.size()), 1, 0,
                                         0) != BZ_OK) {
                throw std::bad_alloc();
            }
            const auto* const bytes = reinterpret_cast<const unsigned char*>(stream.data());
            // The trailer, its magic and CRC, ends in the last byte, padded
            // with up to 7 bits.
            for (unsigned pad = 0; pad < 8; ++pad) {
                const std::size_t trailer = 8 * std::size_t(size) - magicBits - crcBits - pad;
                if (bitsAt(bytes, trailer, magicBits) != endMagic) {
                    continue;
                }
                const std::size_t bits = trailer - 8 * streamHeaderBytes;
                LeadingBlock& slot = found[bits % 8];
                if (bits % 8 != 0 && slot.bits == 0) {
                    slot.bytes.assign(bytes + streamHeaderBytes,
                                      bytes + streamHeaderBytes + bytesFor(bits));
                    slot.bits = bits;
                    slot.textBytes = text.size();
                    --missing;
                }
                break;
            }
        }
        return found;
    }();
    return blocks;
}

class Bzip2BlockDecoder final : public StreamDecoder {
public:
    explicit Bzip2BlockDecoder(const Bzip2BlockStart& blockStart) : start(blockStart) {}
    ~Bzip2BlockDecoder() override { endStream(); }
    Bzip2BlockDecoder(const Bzip2BlockDecoder&) = delete;
    Bzip2BlockDecoder& operator=(const Bzip2BlockDecoder&) = delete;

    DecodeStep decode(const unsigned char* in, std::size_t inSize, unsigned char* out,
                      std::size_t outSize, bool inputEnded) override;

    // Back to the start of the same block.
    void startMember() override {
        endStream();
        progress = Progress{};
    }

    // After its member ended: where the next block starts, or that the
    // stream ended.
    bool endsStream() const { return progress.endsStream; }
    Bzip2BlockStart next() const {
        return {start.level, progress.candidate.value_or(0) % 8,
                rotateLeft(start.combinedBefore) ^ progress.storedCrc};
    }

private:
    bool begin(const unsigned char* in, std::size_t base);
    void endStream() {
        if (progress.begun) {
            BZ2_bzDecompressEnd(&stream);
            progress.begun = false;
        }
    }

    const Bzip2BlockStart start;
    bz_stream stream{};
    struct Progress {
        bool begun = false;                    // libbz2 has the header and the leading block
        std::size_t consumed = 0;              // bytes of the input said to be consumed
        std::size_t fed = 0;                   // bytes of the input given to libbz2
        std::uint32_t storedCrc = 0;           // the block's own CRC, from its header
        bool textCame = false;                 // the block's text has started
        std::size_t searchFrom = 0;            // the first bit a further magic may start at
        std::optional<std::size_t> candidate;  // the next magic, at which bit
        bool checking = false;                 // the block's text came by the candidate's byte
        bool endsStream = false;
    } progress;
};

// Gives libbz2 a header and the leading block that puts the block's first
// bit where it is in its byte; false when that fails.
bool Bzip2BlockDecoder::begin(const unsigned char* in, std::size_t base) {
    stream = bz_stream{};
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) {
        throw std::bad_alloc();
    }
    progress.begun = true;
    std::vector<unsigned char> head{'B', 'Z', 'h', start.level};
    const std::size_t firstByte = start.bit / 8;
    const unsigned shift = start.bit % 8;
    progress.fed = firstByte;
    std::size_t leadingText = 0;
    if (shift != 0) {
        const LeadingBlock& leading = leadingBlocks()[shift];
        head.insert(head.end(), leading.bytes.begin(), leading.bytes.end());
        const auto kept = static_cast<unsigned char>(0xffu << (8 - shift));
        head.back() =
            static_cast<unsigned char>((head.back() & kept) | (in[firstByte - base] & ~kept));
        progress.fed = firstByte + 1;
        leadingText = leading.textBytes;
    }
    std::array<char, 64> text{};
    stream.next_in = reinterpret_cast<char*>(head.data());
    stream.avail_in = static_cast<unsigned int>(head.size());
    stream.next_out = text.data();
    stream.avail_out = static_cast<unsigned int>(text.size());
    const int result = BZ2_bzDecompress(&stream);
    return result == BZ_OK && stream.avail_in == 0 && text.size() - stream.avail_out == leadingText;
}

DecodeStep Bzip2BlockDecoder::decode(const unsigned char* in, std::size_t inSize,
                                     unsigned char* out, std::size_t outSize, bool inputEnded) {
    // Positions count from the first byte this decoder was given; `in`
    // starts at the first byte not yet consumed.
    Progress& p = progress;
    const std::size_t base = p.consumed;
    const std::size_t available = base + inSize;
    const auto bits = [&](std::size_t at, unsigned count) {
        return bitsAt(in, at - 8 * base, count);
    };
    DecodeStep step;
    // Where in the block the damage lies is not known, only that it lies
    // past what was consumed.
    const auto failed = [&](const char* problem = bzip2Problem(BZ_DATA_ERROR)) {
        step.state = DecodeStep::State::damaged;
        step.problem = problem;
        step.placeKnown = false;
        return step;
    };
    // Says consumed what no further step reads again.
    const auto running = [&] {
        const std::size_t kept = p.candidate ? *p.candidate / 8 : p.searchFrom / 8;
        const std::size_t consumed = std::max(base, std::min(p.fed, kept));
        step.consumed = consumed - base;
        p.consumed = consumed;
        return step;
    };
    if (!p.begun) {
        if (8 * available < start.bit + blockHeadBits) {
            return inputEnded ? failed(endsTooSoon) : step;
        }
        if (bits(start.bit, magicBits) != blockMagic) {
            return failed();
        }
        p.storedCrc = static_cast<std::uint32_t>(bits(start.bit + magicBits, crcBits));
        p.searchFrom = start.bit + blockHeadBits;
        if (!begin(in, base)) {
            return failed();
        }
    }
    for (;;) {
        if (!p.candidate) {
            const std::optional<std::size_t> found =
                firstMagic(in, p.searchFrom - 8 * base, 8 * inSize);
            if (found) {
                p.candidate = *found + 8 * base;
            } else if (8 * available >= magicBits) {
                p.searchFrom = std::max(p.searchFrom, 8 * available - magicBits + 1);
            }
        }
        // How far libbz2 may read: short of any magic still to be found;
        // to the candidate's byte; then on to check it.
        std::size_t limit = available;
        if (!p.candidate) {
            limit = inputEnded ? available : std::min(available, p.searchFrom / 8);
        } else if (!p.checking) {
            limit = std::min(available, bytesFor(*p.candidate));
        } else {
            limit = std::min(available, bytesFor(*p.candidate + checkedBits));
        }
        limit = std::max(limit, p.fed);
        if (step.produced == outSize) {
            return running();
        }
        const std::size_t given =
            std::min<std::size_t>(limit - p.fed, std::numeric_limits<unsigned int>::max());
        // libbz2 only reads the input, through a pointer that is not const.
        stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(in + (p.fed - base)));
        stream.avail_in = static_cast<unsigned int>(given);
        const std::size_t room = std::min<std::size_t>(outSize - step.produced,
                                                       std::numeric_limits<unsigned int>::max());
        stream.next_out = reinterpret_cast<char*>(out + step.produced);
        stream.avail_out = static_cast<unsigned int>(room);
        const int result = BZ2_bzDecompress(&stream);
        const std::size_t taken = given - stream.avail_in;
        const std::size_t made = room - stream.avail_out;
        p.fed += taken;
        step.produced += made;
        p.textCame = p.textCame || made > 0;
        if (result != BZ_OK) {
            // An error, or a stream's end, which no bits given can hold.
            return failed(bzip2Problem(result));
        }
        if (stream.avail_out == 0) {
            return running();
        }
        if (stream.avail_in != 0 || p.fed < limit) {
            if (taken == 0 && made == 0) {
                return failed();
            }
            continue;
        }
        // libbz2 waits for bytes past `limit`.
        if (!p.candidate) {
            if (inputEnded) {
                return failed(endsTooSoon);  // the bytes end inside the block
            }
            return running();
        }
        const std::size_t candidate = *p.candidate;
        if (!p.checking) {
            if (!p.textCame) {
                // The block runs on past that magic, which was one by chance.
                p.candidate.reset();
                p.searchFrom = candidate + 1;
                continue;
            }
            p.checking = true;
            continue;
        }
        if (p.fed < bytesFor(candidate + checkedBits)) {
            return inputEnded ? failed(endsTooSoon) : running();
        }
        // The block ends at the candidate.
        std::size_t next = candidate / 8;
        if (bits(candidate, magicBits) == endMagic) {
            next = bytesFor(candidate + magicBits + crcBits);
            if (available < next) {
                return inputEnded ? failed(endsTooSoon) : running();
            }
            const std::uint32_t combined = rotateLeft(start.combinedBefore) ^ p.storedCrc;
            if (bits(candidate + magicBits, crcBits) != combined) {
                return failed();
            }
            p.endsStream = true;
        }
        step.consumed = next - base;
        p.consumed = next;
        step.state = DecodeStep::State::memberEnded;
        return step;
    }
}

}  // namespace

// Decodes the bytes ahead in order for the device that cuts them with a
// finder, and takes the finder along.
class Bzip2OrderDecoder final : public StreamDecoder {
public:
    explicit Bzip2OrderDecoder(Bzip2BlockFinder& blockFinder) : finder(blockFinder) {}

    DecodeStep decode(const unsigned char* in, std::size_t inSize, unsigned char* out,
                      std::size_t outSize, bool inputEnded) override {
        if (block == nullptr) {
            return whole->decode(in, inSize, out, outSize, inputEnded);
        }
        const DecodeStep step = block->decode(in, inSize, out, outSize, inputEnded);
        if (step.state == DecodeStep::State::memberEnded) {
            finder.inStream = !block->endsStream();
            finder.next = block->next();
        }
        return step;
    }

    void startMember() override {
        if (finder.inStream) {
            block = std::make_unique<Bzip2BlockDecoder>(finder.next);
            return;
        }
        block.reset();
        whole->startMember();
    }

private:
    Bzip2BlockFinder& finder;
    std::unique_ptr<StreamDecoder> whole = makeBzip2Decoder();
    std::unique_ptr<Bzip2BlockDecoder> block;
};

Bzip2Piece Bzip2BlockFinder::find(const unsigned char* begin, std::size_t size) const {
    Bzip2BlockStart start = next;
    if (!inStream) {
        if (size < streamHeaderBytes || begin[0] != 'B' || begin[1] != 'Z' || begin[2] != 'h' ||
            begin[3] < '1' || begin[3] > '9') {
            return {};
        }
        start = {begin[3], 8 * streamHeaderBytes, 0};
    }
    if (8 * size < start.bit + blockHeadBits || bitsAt(begin, start.bit, magicBits) != blockMagic) {
        return {};
    }
    const std::optional<std::size_t> end = firstMagic(begin, start.bit + blockHeadBits, 8 * size);
    if (!end) {
        return {};
    }
    Bzip2Piece piece;
    piece.start = start;
    if (bitsAt(begin, *end, magicBits) == endMagic) {
        piece.endsStream = true;
        piece.ownBytes = bytesFor(*end + magicBits + crcBits);
        piece.bytes = piece.ownBytes;
    } else {
        piece.ownBytes = *end / 8;
        piece.bytes = bytesFor(*end + checkedBits);
        const auto storedCrc =
            static_cast<std::uint32_t>(bitsAt(begin, start.bit + magicBits, crcBits));
        piece.next = {start.level, *end % 8, rotateLeft(start.combinedBefore) ^ storedCrc};
    }
    if (piece.bytes > size) {
        return {};
    }
    return piece;
}

void Bzip2BlockFinder::take(const Bzip2Piece& piece) {
    inStream = !piece.endsStream;
    next = piece.next;
}

void Bzip2BlockFinder::restartAt(const Bzip2BlockStart& start) {
    inStream = true;
    next = start;
}

std::unique_ptr<StreamDecoder> Bzip2BlockFinder::makeOrderDecoder() {
    return std::make_unique<Bzip2OrderDecoder>(*this);
}

std::unique_ptr<StreamDecoder> makeBzip2BlockDecoder(const Bzip2BlockStart& start) {
    return std::make_unique<Bzip2BlockDecoder>(start);
}
