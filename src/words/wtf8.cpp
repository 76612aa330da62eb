// Encoding UTF-16 words as bytes, lone surrogates included.
#include "words/wtf8.h"

namespace {

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void appendCodePoint(char32_t codePoint, std::string& out) {
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

}  // namespace

void appendWtf8(QStringView units, std::string& out) {
    const char16_t* unit = units.utf16();
    const char16_t* const end = unit + units.size();
    while (unit != end) {
        const char16_t first = *unit++;
        if (first < 0x80) {
            out.push_back(static_cast<char>(first));
            continue;
        }
        if (isHighSurrogate(first) && unit != end && isLowSurrogate(*unit)) {
            const char16_t second = *unit++;
            appendCodePoint(0x10000 + ((char32_t(first) - 0xD800) << 10) + (second - 0xDC00), out);
            continue;
        }
        appendCodePoint(first, out);
    }
}

QString fromWtf8(std::string_view bytes) {
    QString units;
    units.reserve(static_cast<int>(bytes.size()));
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned char lead = byte(i);
        char32_t codePoint = 0;
        if (lead < 0x80) {
            codePoint = lead;
            i += 1;
        } else if (lead < 0xE0) {
            codePoint = (char32_t(lead & 0x1F) << 6) | (byte(i + 1) & 0x3F);
            i += 2;
        } else if (lead < 0xF0) {
            codePoint = (char32_t(lead & 0x0F) << 12) | (char32_t(byte(i + 1) & 0x3F) << 6) |
                        (byte(i + 2) & 0x3F);
            i += 3;
        } else {
            codePoint = (char32_t(lead & 0x07) << 18) | (char32_t(byte(i + 1) & 0x3F) << 12) |
                        (char32_t(byte(i + 2) & 0x3F) << 6) | (byte(i + 3) & 0x3F);
            i += 4;
        }
        if (codePoint < 0x10000) {
            units.append(QChar(static_cast<char16_t>(codePoint)));
        } else {
            units.append(QChar(static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10))));
            units.append(QChar(static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF))));
        }
    }
    return units;
}

bool holdsSurrogate(std::string_view bytes) {
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        if (static_cast<unsigned char>(bytes[i]) == 0xED &&
            static_cast<unsigned char>(bytes[i + 1]) >= 0xA0) {
            return true;
        }
    }
    return false;
}
