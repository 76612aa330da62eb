// The counting and report rules carried out literally, to check the program
// by.
#include "reference.h"

#include <QBuffer>
#include <QRegularExpression>
#include <QTextCodec>
#include <QTextDecoder>
#include <QTextStream>
#include <QVector>
#include <algorithm>
#include <utility>

namespace {

// Qt's pattern engine will not search a string holding an unpaired
// surrogate; the rule is about commas and tabs, not about surrogates, so the
// search runs on a copy where each unpaired surrogate is a replacement char.
QString searchable(const QString& token) {
    if (QStringView(token).isValidUtf16()) {
        return token;
    }
    QString copy = token;
    for (int i = 0; i < copy.size(); ++i) {
        const QChar unit = copy[i];
        if (unit.isHighSurrogate() && i + 1 < copy.size() && copy.at(i + 1).isLowSurrogate()) {
            ++i;
        } else if (unit.isSurrogate()) {
            copy[i] = QChar(QChar::ReplacementCharacter);
        }
    }
    return copy;
}

}  // namespace

QString loadText(const QByteArray& bytes, bool textMode) {
    // The stream's choice: a UTF-16 or UTF-32 byte-order mark, else the
    // locale's encoding (UTF-8 here).
    QTextCodec* const codec = QTextCodec::codecForUtfText(bytes, QTextCodec::codecForLocale());
    QByteArray body = bytes;
    QTextCodec::ConversionFlags flags = QTextCodec::DefaultConversion;
    if (codec->mibEnum() == 106) {
        if (body.startsWith("\xEF\xBB\xBF")) {
            body.remove(0, 3);
        }
        flags = QTextCodec::IgnoreHeader;
    }
    // A decoder keeps the bytes of a character the input cuts off, and
    // they are dropped, as the stream drops them.
    QTextDecoder decoder(codec, flags);
    QString text = decoder.toUnicode(body);
    // Text mode removes carriage returns from the decoded text.
    if (textMode) {
        text.remove(QLatin1Char('\r'));
    }
    return text;
}

ReferenceCounts referenceCount(QString text) {
    static const QRegularExpression separator(QStringLiteral("[,\\s]+"));
    text.replace(QStringLiteral("\n"), QStringLiteral(" "), Qt::CaseSensitive);
    text = text.trimmed();
    const QStringList rawTokens =
        text.split(QStringLiteral(" "), Qt::KeepEmptyParts, Qt::CaseSensitive);
    QStringList tokens;
    for (const QString& raw : rawTokens) {
        tokens.append(raw.trimmed());
    }
    tokens.erase(std::remove_if(tokens.begin(), tokens.end(),
                                [](const QString& token) {
                                    return token.isEmpty() ||
                                           separator.match(searchable(token)).hasMatch();
                                }),
                 tokens.end());
    ReferenceCounts counts;
    for (const QString& token : tokens) {
        ++counts.countMap[token];
    }
    counts.words = tokens.size();
    return counts;
}

QByteArray referenceReport(const QMap<QString, qint64>& countMap, bool alphabetical) {
    QByteArray report;
    QBuffer buffer(&report);
    buffer.open(QIODevice::WriteOnly);
    // The count goes through a text stream of its own, flushed as it goes
    // out of scope; the word's toUtf8() bytes go straight into the buffer.
    const auto writeCount = [&buffer](const char* before, qint64 count, const char* after) {
        QTextStream line(&buffer);
        line.setCodec("UTF-8");
        line << before << count << after;
    };
    const QStringList words = countMap.keys();  // in QString order
    if (alphabetical) {
        for (const QString& word : words) {
            buffer.write(word.toUtf8());
            writeCount(" (", countMap.value(word), ")\n");
        }
        return report;
    }
    QVector<std::pair<qint64, QString>> entries;
    for (const QString& word : words) {
        entries.append({countMap.value(word), word});
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [count, word] : entries) {
        writeCount("(", count, ") ");
        buffer.write(word.toUtf8());
        buffer.write("\n");
    }
    return report;
}
