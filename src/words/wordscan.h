// What a word is: the pieces between spaces and line feeds, trimmed, in
// UTF-16.
#pragma once

#include <QChar>
#include <QStringView>

// What a word is: the text is cut at every space and line feed; each piece is
// trimmed of white space at both ends (QChar::isSpace, so a no-break space or
// an ideographic space at an end goes too); an empty piece is no word, and a
// piece that still holds a comma, or a tab, vertical tab, form feed or
// carriage return, is dropped whole rather than shortened.

inline bool isSeparator(char16_t unit) { return unit == u' ' || unit == u'\n'; }

inline bool isTrimmedSpace(char16_t unit) {
    if (unit < 0x80) {
        return unit == u' ' || (unit >= u'\t' && unit <= u'\r');
    }
    return QChar(unit).isSpace();
}

inline bool dropsWord(char16_t unit) {
    return unit == u',' || unit == u'\t' || unit == u'\v' || unit == u'\f' || unit == u'\r';
}

// The word inside one piece (the units between two separators), or an empty
// view when the piece yields none.
inline QStringView wordInPiece(const char16_t* begin, const char16_t* end) {
    while (begin != end && isTrimmedSpace(*begin)) {
        ++begin;
    }
    while (end != begin && isTrimmedSpace(end[-1])) {
        --end;
    }
    for (const char16_t* unit = begin; unit != end; ++unit) {
        if (dropsWord(*unit)) {
            return {};
        }
    }
    return QStringView(begin, end - begin);
}

// Calls onWord(QStringView) for every word of [begin, end), in text order.
// Both ends of the range must be piece boundaries: the start of the text, a
// separator, or the end of the text.
template <typename OnWord>
void forEachWord(const char16_t* begin, const char16_t* end, OnWord&& onWord) {
    const char16_t* pieceStart = begin;
    for (const char16_t* unit = begin;; ++unit) {
        if (unit != end && !isSeparator(*unit)) {
            continue;
        }
        if (unit != pieceStart) {
            const QStringView word = wordInPiece(pieceStart, unit);
            if (!word.isEmpty()) {
                onWord(word);
            }
        }
        if (unit == end) {
            return;
        }
        pieceStart = unit + 1;
    }
}
