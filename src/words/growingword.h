// What a word is, for a piece that arrives a stretch of UTF-16 units at a
// time: the rule of wordscan.h applied as the units come, with a limit on
// what the piece may hold.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string_view>

// Bytes that grow in place where they can: realloc moves a large block by
// remapping its pages, so a word of hundreds of megabytes never stands in
// memory twice while it grows, as a string's would on each doubling.
struct GrowingBytes {
    struct FreeBytes {
        void operator()(char* held) const { std::free(held); }
    };
    std::unique_ptr<char, FreeBytes> bytes;
    std::size_t size = 0;
    std::size_t capacity = 0;

    // Appends `more`, growing to no more than `ceiling` bytes unless the
    // bytes themselves need it.
    void append(std::string_view more, std::size_t ceiling);
    std::string_view view() const { return {bytes.get(), size}; }
    bool empty() const { return size == 0; }
};

// A piece (the text between two separators) too long to hold as text, taken
// in as it arrives, a stretch of UTF-16 units at a time: it is held as the
// UTF-8 bytes of its word so far, so that a piece of any length costs one
// byte per byte and never meets QString's size limit.  The word rules are
// applied as the units arrive, so that the result is what wordInPiece would
// give for the whole piece.
struct OpenPiece {
    GrowingBytes word;           // from its first non-space unit to its last one so far
    GrowingBytes trailingSpace;  // white space after that, part of the word only if more follows
    bool trailingSpaceDrops = false;  // trailingSpace holds a tab, VT, FF or CR
    bool dropped = false;             // a comma or an inner tab, VT, FF or CR was seen
    char16_t pendingHigh = 0;         // a high surrogate whose low half may open the next stretch
    // It held more than the limit before a comma or an inner tab dropped it.
    bool overLimit = false;

    bool started() const { return !word.empty() || pendingHigh != 0; }
    // What the piece holds toward the word limit: its word so far and the
    // white space after it.
    std::size_t heldBytes() const { return word.size + trailingSpace.size; }
    // The piece is too long to be counted: what it holds toward its word
    // passed the limit at some point, whether or not it was dropped after.
    // So the verdict does not depend on how the text was cut into stretches.
    bool refused(std::size_t wordLimit) const { return overLimit || heldBytes() > wordLimit; }
};

// Adds the units [unit, end), none of them a separator, to the piece.  The
// piece's buffers grow by at most what the units need beyond `wordLimit`,
// so that a piece refused for its length costs the limit and no more.
void extendPiece(OpenPiece& piece, const char16_t* unit, const char16_t* end,
                 std::size_t wordLimit);

// The piece has ended: settles a high surrogate held back at its end and
// gives its word as UTF-8 bytes (see wtf8.h), or an empty view when the
// piece yields none.  The view lasts until the piece changes.
std::string_view endPiece(OpenPiece& piece);
