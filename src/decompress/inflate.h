// A deflate decoder of our own that starts at any block boundary, with the 32 KiB before it or
// without.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The history a deflate distance may reach back into.
inline constexpr std::size_t deflateWindowBytes = 32768;
// A symbol at or above this stands for byte (symbol - windowMarker) of the
// unknown window before a stretch's start, 0 the oldest of its 32 KiB.
inline constexpr std::uint16_t windowMarker = 256;

// Compressed bytes; bit positions count from the lowest bit of the first
// byte, in the order deflate reads them.
struct DeflateBytes {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
};

// The text of the 32 KiB before a stretch when it is known (all of the
// text when there is less: none at the stream's start).
struct KnownWindow {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
};

// What decoding a stretch of whole blocks gave.
struct InflatedStretch {
    // Every block from the start to endBit decoded with no fault; the rest
    // is meaningful only then.
    bool decoded = false;
    bool streamEnded = false;  // the last block decoded is the final one
    bool tooLong = false;      // not decoded: the text grew past its limit
    // Where the last block decoded ends; when not decoded, where decoding
    // stopped.
    std::uint64_t endBit = 0;
    // The text's first part, as long as any byte of the last 32 KiB came
    // from the unknown window: literals, and windowMarker + i for byte i of
    // the window.  Its first `symbolsHead` entries are the window itself.
    std::vector<std::uint16_t> symbols;
    std::size_t symbolsHead = 0;
    // The rest of the text, after `bytesHead` bytes that stand for the
    // 32 KiB before it (a known window, or the end of the symbols).
    std::vector<unsigned char> bytes;
    std::size_t bytesHead = 0;

    std::size_t symbolCount() const { return symbols.size() - symbolsHead; }
    std::size_t byteCount() const { return bytes.size() - bytesHead; }
};

// Decodes whole blocks from `startBit`, which must be where a block starts,
// until one ends at or past `stopBit` or the final one ends, or, with
// `untilWindowKnown` and no window, until the last 32 KiB decoded name no
// byte of the unknown window (the text then holds only those 32 KiB, as
// the bytes' head, and endBit is where the next block starts).  With
// `window`, distances reach into it and no further; without it, into a
// window of unknown bytes.  It fails (decoded false) on anything zlib or
// ISA-L would not decode, and on more besides (codes that are not complete,
// a length 258 written with code 284): a stream that is valid but unusual
// is then decoded by those libraries instead.  It also fails when the
// bytes end before the blocks do, or the text grows past `maxTextBytes`.
InflatedStretch inflateStretch(DeflateBytes in, std::uint64_t startBit, std::uint64_t stopBit,
                               const KnownWindow* window, std::size_t maxTextBytes,
                               bool untilWindowKnown = false);

// What decoding on from a block boundary with the window known gave.
struct KnownStretch {
    bool decoded = false;      // every block from the start to endBit decoded with no fault
    bool streamEnded = false;  // the last block decoded is the final one
    bool tooLong = false;      // not decoded: the text grew past its limit
    // Where the last block decoded ends; when not decoded, about where
    // decoding stopped.
    std::uint64_t endBit = 0;
};

// Decodes whole blocks from `startBit`, where a block starts, appending
// their text to `text`, whose last 32 KiB (all of it when shorter) are the
// text before them, until the first block that ends at or past `stopBit`
// has ended, or the final one (igzip, which reads ahead, may end instead
// at a block that ends within the byte of `stopBit`).  It
// decodes what the program's gzip library decodes (ISA-L, or zlib where it
// is not built) and fails where it fails, or when the bytes end before the
// blocks do or the text grows by more than `maxTextBytes`.
KnownStretch inflateKnown(DeflateBytes in, std::uint64_t startBit, std::uint64_t stopBit,
                          std::vector<unsigned char>& text, std::size_t maxTextBytes);
// The same through zlib, in every build.
KnownStretch inflateKnownWithZlib(DeflateBytes in, std::uint64_t startBit, std::uint64_t stopBit,
                                  std::vector<unsigned char>& text, std::size_t maxTextBytes);

// Where a block may start, found from its header alone: decoding from any
// bit in [first, last] gives the same (a stored block, whose header is
// followed by zero bits up to the next byte, may be taken at any of them).
struct BlockStart {
    bool found = false;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

// The first bit in [from, to) where a dynamic block's header is whole and
// valid (its code lengths, the three codes, an end-of-block code) or a
// stored block's is (its length and the length's complement, zeros before
// them), and the block is not the final one.  Bits of other blocks can look
// like such a header by chance: what is found is where to try decoding.
BlockStart findBlockStart(DeflateBytes in, std::uint64_t from, std::uint64_t to);

// Writes the text of `count` symbols to `text`, each marker replaced by
// its byte of `window`, the text before the stretch; false when a marker
// names a byte from before the stream's start (further back than `window`).
bool resolveSymbols(const std::uint16_t* symbols, std::size_t count, KnownWindow window,
                    unsigned char* text);
// The same for all of `stretch`'s symbols, appended to `text`.
bool resolveWindow(const InflatedStretch& stretch, KnownWindow window,
                   std::vector<unsigned char>& text);

// Decodes in order from a block boundary to the end of the deflate data
// with the window known, the bytes given a piece at a time, as the
// program's gzip library does (ISA-L, or zlib where it is not built).
class StreamingInflater {
public:
    virtual ~StreamingInflater() = default;
    enum class State { going, ended, damaged };
    struct Step {
        std::size_t consumed = 0;
        std::size_t produced = 0;
        // When ended: the bytes consumed, in this call or before, that
        // follow the last byte the data ends in.
        std::size_t pastTheEnd = 0;
        State state = State::going;
        // When damaged: what is wrong, in zlib's words.
        const char* problem = nullptr;
    };
    // The bytes from where the last call consumed up to, the first time
    // from the byte the start is in.
    virtual Step decode(const unsigned char* in, std::size_t size, unsigned char* out,
                        std::size_t room) = 0;
};
// Starting `bitsTaken` (0 to 7) bits into the first byte given, with the
// text before the start (its last 32 KiB count).
std::unique_ptr<StreamingInflater> makeStreamingInflater(unsigned bitsTaken,
                                                         const std::vector<unsigned char>& window);
// The same through zlib, in every build.
std::unique_ptr<StreamingInflater> makeZlibStreamingInflater(
    unsigned bitsTaken, const std::vector<unsigned char>& window);
