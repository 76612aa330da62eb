// How a word is kept as bytes: UTF-8, with room for a lone surrogate.
#pragma once

#include <QString>
#include <QStringView>
#include <string>
#include <string_view>

// Words are kept as UTF-8 bytes.  A word read from a UTF-16 file may hold an
// unpaired surrogate, which UTF-8 cannot express; such a unit is written as
// the three bytes its code point would take (the "WTF-8" convention), so the
// mapping from UTF-16 to bytes stays one-to-one and two different words never
// share a key.  For valid text the bytes are exactly UTF-8.

// Appends the bytes for `units` to `out`.
void appendWtf8(QStringView units, std::string& out);

// Turns bytes made by appendWtf8 (or any valid UTF-8) back into UTF-16.
QString fromWtf8(std::string_view bytes);

// True when `bytes` holds an encoded surrogate, i.e. is not valid UTF-8.
bool holdsSurrogate(std::string_view bytes);
