#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QTextStream>
#include <string>

#include "counting.h"
#include "report.h"
#include "wtf8.h"

// The tally as an ordered map of UTF-16 words, the form the reference uses.
inline QMap<QString, qint64> asOrderedMap(const CountMap& countMap) {
    QMap<QString, qint64> ordered;
    for (const auto& [word, count] : countMap) {
        ordered.insert(fromWtf8(word), count);
    }
    return ordered;
}

// Whether the stream reads `bytes` as exactly the characters they spell in
// UTF-8: no byte-order mark, nothing its decoder replaces.  Those are the
// texts the byte path must take.
inline bool streamReadsAsPlainUtf8(const QByteArray& bytes) {
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return !bytes.startsWith("\xEF\xBB\xBF") && QTextStream(&buffer).readAll().toUtf8() == bytes;
}

// A whole word report as the program prints it, built without a process:
// sorted, formatted and gathered on `workers` threads.
inline std::string reportOf(const CountMap& countMap, bool alphabetical, unsigned workers = 1) {
    std::string report;
    sendReportLines(
        alphabetical ? alphabeticalWords(countMap, workers) : frequencyWords(countMap, workers),
        alphabetical, workers, true, false, [&report](std::string_view block) { report += block; });
    return report;
}
