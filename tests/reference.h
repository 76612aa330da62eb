// The literal reference the differential tests compare the program with.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

// The word rules carried out as literally as they are stated, with none of
// the program's streaming: the text loaded whole, split, trimmed, matched
// against "[,\s]+" and counted in an ordered map.  Slow on purpose; the fast
// path is checked against it.
struct ReferenceCounts {
    qint64 words = 0;
    QMap<QString, qint64> countMap;
};

// Loads bytes the way the program loads a file: as a text-mode QTextStream
// with its default decoding reads them, but decoded in one piece, so that
// only the first bytes of the input can be a byte-order mark (the stream
// itself decodes 16 KiB at a time and may take a U+FEFF at the start of any
// of them for one).
// Without `textMode` the carriage returns stay, as on a device not opened
// in text mode.
QString loadText(const QByteArray& bytes, bool textMode = true);

ReferenceCounts referenceCount(QString text);

// The word report written as literally as it is stated: the words in
// QString order, for the frequency report a vector of (count, word) pairs in
// that order sorted by std::sort with a count-only comparison, each count
// through a QTextStream of its own and each word as its toUtf8() bytes,
// written as they are.
QByteArray referenceReport(const QMap<QString, qint64>& countMap, bool alphabetical);
