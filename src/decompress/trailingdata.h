// Which bytes after a whole lzip member or bzip2 stream their tools pass over as trailing data.
#pragma once

#include <cstddef>

#include "decompress/format.h"

// The bytes after a member that decide whether they are trailing data: at
// least this many are wanted, unless the input ends sooner.
inline constexpr std::size_t trailingDataPeekBytes = 6;

// Whether [begin, end), the bytes after a whole lzip member or bzip2 stream
// (at least trailingDataPeekBytes of them, or all that are left when
// `inputEnded`), are data that ends the text and is passed over, as
// `lzip -d`, `plzip -d`, `xz --format=lzip -d` and `bzip2 -d` pass it over
// with status 0.  False for every other format, and for bytes that are the
// next member, or damage, which its decoder tells.
bool isTrailingData(Compression format, const unsigned char* begin, const unsigned char* end,
                    bool inputEnded);
