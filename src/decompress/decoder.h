// What a format's decoder does: fed with compressed bytes and space for text, a step at a time.
#pragma once

#include <cstddef>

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
};

// A decoder of one format.  It keeps what it needs of the input between
// steps, so each step may be given what follows what the last one took.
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
