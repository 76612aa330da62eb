// What the unit tests share: running a count, and reports as text.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QTextCodec>
#include <QTextStream>
#include <string>

#include "count/counting.h"
#include "report/ordering.h"
#include "report/report.h"
#include "words/wtf8.h"

// The tally as an ordered map of UTF-16 words, the form the reference uses.
inline QMap<QString, qint64> asOrderedMap(const CountMap& countMap) {
    QMap<QString, qint64> ordered;
    for (const auto& [word, count] : countMap) {
        ordered.insert(fromWtf8(word), count);
    }
    return ordered;
}

// Whether `bytes` are exactly the characters they spell in UTF-8: no
// byte-order mark, nothing Qt's decoder replaces or drops.  Those are the
// texts that must be counted straight from their bytes.
inline bool isPlainUtf8(const QByteArray& bytes) {
    return !bytes.startsWith("\xEF\xBB\xBF") &&
           QTextCodec::codecForMib(106)->toUnicode(bytes).toUtf8() == bytes;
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
