#pragma once

#include <QMap>
#include <QString>

#include "counting.h"
#include "wtf8.h"

// The tally as an ordered map of UTF-16 words, the form the reference uses.
inline QMap<QString, qint64> asOrderedMap(const CountMap& countMap) {
    QMap<QString, qint64> ordered;
    for (const auto& [word, count] : countMap) {
        ordered.insert(fromWtf8(word), count);
    }
    return ordered;
}
