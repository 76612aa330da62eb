// Zero bytes after the last gzip member, taken as gzip takes them.
#pragma once

#include <algorithm>
#include <cstddef>

#include "decompress/streamdecoder.h"

// Tape drives and dd pad a gzip file to whole blocks with zero bytes, which
// gzip -d passes over silently when they run to the end of the input;
// anything after them is trailing garbage.  A gzip decoder whose next
// member opens with a zero byte takes the rest as such padding: each step
// takes the zero bytes given, and the padding ends as a member does once
// the input has ended with them.  Made afresh for each member.
class GzipPadding {
public:
    // Whether the bytes that open the member make it padding instead.
    bool startsAt(const unsigned char* in, std::size_t inSize) {
        padding = padding || (inSize > 0 && in[0] == 0);
        return padding;
    }

    // A step over the padding: damaged at a byte that is not zero.
    DecodeStep take(const unsigned char* in, std::size_t inSize, bool inputEnded) const {
        DecodeStep step;
        step.consumed = static_cast<std::size_t>(
            std::find_if(in, in + inSize, [](unsigned char byte) { return byte != 0; }) - in);
        if (step.consumed < inSize) {
            step.state = DecodeStep::State::damaged;
            step.problem = "data follows zero padding";
        } else if (inputEnded) {
            step.state = DecodeStep::State::memberEnded;
        }
        return step;
    }

private:
    bool padding = false;
};
