#include "reference.h"

#include <QBuffer>
#include <QRegularExpression>
#include <QTextStream>
#include <algorithm>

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

QString loadText(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly | QIODevice::Text);
    QString text;
    text.append(QTextStream(&buffer).readAll());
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
