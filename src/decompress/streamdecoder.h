// What a format's decoder is, and the device that decodes an archive in order with one.
#pragma once

#include <QIODevice>
#include <cstddef>
#include <memory>
#include <new>

#include "decompress/device.h"
#include "decompress/format.h"

// What one step of a decoder did.
struct DecodeStep {
    enum class State {
        running,      // more input or more space is wanted
        memberEnded,  // a member, frame or stream ended and was checked
        damaged,      // the bytes are no archive, or fail its checks
    };
    std::size_t consumed = 0;  // bytes of input taken
    std::size_t produced = 0;  // bytes of text written
    State state = State::running;
    // For damaged: what is wrong, in the library's words where it has any
    // ("invalid block type"); a string that lives as long as the decoder.
    const char* problem = nullptr;
    // For damaged: whether `consumed` runs to where the damage was found.
    // libzstd and liblz4 say nothing of how far a step that fails got: the
    // damage is then told as in the member (frame, block) the step decodes,
    // whose start does not depend on how the bytes were read.
    bool placeKnown = true;
};

// What a decoder that runs threads of its own throws when it cannot go on
// for want of a thread or of memory, which liblzma's threaded decoder tells
// apart no better (LZMA_MEM_ERROR for both).  A caller that still has the
// compressed bytes decodes them again on its own thread; to any other it is
// running out of memory, as its base says.
class DecoderThreadsFailed : public std::bad_alloc {
public:
    const char* what() const noexcept override { return "a decoder's threads failed"; }
};

// A decoder of one format.  A memory error of its library is thrown as
// std::bad_alloc, never taken for damage: the archive may be sound.  It keeps what it needs of the
// input between steps, so each step may be given what follows what the last one took.
class StreamDecoder {
public:
    virtual ~StreamDecoder() = default;

    // Decodes from [in, in + inSize) into [out, out + outSize).
    // `inputEnded` says that nothing follows the input given: a format that
    // has to be told (xz) then finishes or says the archive is cut short.
    virtual DecodeStep decode(const unsigned char* in, std::size_t inSize, unsigned char* out,
                              std::size_t outSize, bool inputEnded) = 0;

    // After memberEnded, makes ready for a member that follows.
    virtual void startMember() = 0;
};

// The decoder of a format other than Compression::none.  xz's decodes
// concatenated streams and their padding itself, and ends only at the end
// of the input, as .Z's does; the others end at each member (a .lzma file
// holds only one).
std::unique_ptr<StreamDecoder> makeStreamDecoder(Compression format);

// The device that reads `source` in order and decodes it with one decoder,
// on the thread that reads the device: straight into the buffer it is read
// into, so that a reader that hands the text to other threads in blocks
// (count/pipeblocks.cpp) only decodes and never copies.
std::unique_ptr<DecompressingDevice> openSequentialDecompressed(QIODevice& source,
                                                                Compression format);
