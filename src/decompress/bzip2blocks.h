// The blocks of a bzip2 stream, told by their magics, and a decoder of one block on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class StreamDecoder;  // decompress/streamdecoder.h

// Where a block of a bzip2 stream starts, and what decoding it apart needs.
struct Bzip2BlockStart {
    unsigned char level = '9';  // the stream's level digit, which bounds its blocks' size
    // The bit, most significant first, of the bytes given to its decoder
    // where its block magic starts; the bytes before it are not decoded.
    std::size_t bit = 0;
    std::uint32_t combinedBefore = 0;  // the stream's combined CRC over the blocks before it
};

// A block cut from the bytes ahead, from its magic to the next magic.
struct Bzip2Piece {
    std::size_t bytes = 0;     // the bytes its decoder takes; 0 when no block can be told
    std::size_t ownBytes = 0;  // the first of them that are its own: the rest are read for checks
    Bzip2BlockStart start;
    bool endsStream = false;  // the next magic ends the stream: its bytes run to the stream's end
    Bzip2BlockStart next;     // else the block after it, from the byte at ownBytes
};

// Cuts bzip2 streams into blocks, one after the other, for threads to
// decode apart.  A magic can appear by chance inside a block's bits, so a
// piece is only a guess until its decoder has shown that the block ends
// exactly where the piece does (see makeBzip2BlockDecoder); what is not
// shown is decoded again in order from the block's start.
class Bzip2BlockFinder {
public:
    // The block that opens [begin, begin + size), the bytes ahead: at the
    // start of a stream (its header then), or where the last block taken
    // ended.  Nothing when no block can be told: not a stream's header, an
    // empty stream, or a block whose next magic lies beyond `size`.
    Bzip2Piece find(const unsigned char* begin, std::size_t size) const;

    // Goes on after `piece`, as found here.
    void take(const Bzip2Piece& piece);

    // Goes back to the block at `start`, the bytes ahead starting there.
    void restartAt(const Bzip2BlockStart& start);

    // Whether the bytes ahead are where a stream would start.
    bool atStreamStart() const { return !inStream; }

    // The decoder of the bytes ahead in order: one block at a time inside a
    // stream, which takes the finder on to the next; a stream whole from its
    // header (then the finder stays at a stream's start).  Lives no longer
    // than the finder.
    std::unique_ptr<StreamDecoder> makeOrderDecoder();

private:
    friend class Bzip2OrderDecoder;

    bool inStream = false;
    Bzip2BlockStart next;
};

// The decoder of the one block at `start` of the bytes it is given, which
// run on past the block.  Its member ends only where the block is shown to
// end exactly at the next magic; its `consumed` then stops at the byte that
// holds that magic, or after the stream's trailer when the magic ends the
// stream (whose combined CRC it checks).  It fails, after the very text
// decoding the stream in order gives, wherever decoding in order fails,
// and also where the block cannot be shown to end before the bytes do.
std::unique_ptr<StreamDecoder> makeBzip2BlockDecoder(const Bzip2BlockStart& start);
