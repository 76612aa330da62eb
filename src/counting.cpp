#include "counting.h"

#include <QFile>
#include <QTextStream>
#include <algorithm>

#include "wordscan.h"
#include "wtf8.h"

namespace {

const char16_t* unitsOf(const QString& text) {
    return reinterpret_cast<const char16_t*>(text.utf16());
}

void tally(const char16_t* begin, const char16_t* end, WordCounts& counts, std::string& scratch) {
    forEachWord(begin, end, [&](QStringView word) {
        scratch.clear();
        appendWtf8(word, scratch);
        ++counts.countMap[absl::string_view(scratch)];
        ++counts.words;
    });
}

}  // namespace

void countWordsIn(QStringView text, WordCounts& counts) {
    std::string scratch;
    tally(text.utf16(), text.utf16() + text.size(), counts, scratch);
}

WordCounts countDevice(QIODevice& device, int blockChars) {
    QTextStream stream(&device);
    WordCounts counts;
    std::string scratch;
    // The unfinished piece at the end of the previous block.
    QString carried;
    for (;;) {
        const QString block = stream.read(blockChars);
        if (block.isEmpty()) {
            break;
        }
        const char16_t* const begin = unitsOf(block);
        const char16_t* const end = begin + block.size();
        const char16_t* const firstSeparator = std::find_if(begin, end, isSeparator);
        if (firstSeparator == end) {
            carried.append(block);
            continue;
        }
        const char16_t* lastSeparator = end - 1;
        while (!isSeparator(*lastSeparator)) {
            --lastSeparator;
        }
        carried.append(QStringView(begin, firstSeparator - begin));
        tally(unitsOf(carried), unitsOf(carried) + carried.size(), counts, scratch);
        tally(firstSeparator, lastSeparator, counts, scratch);
        carried = QStringView(lastSeparator + 1, end - lastSeparator - 1).toString();
    }
    tally(unitsOf(carried), unitsOf(carried) + carried.size(), counts, scratch);
    return counts;
}

std::optional<WordCounts> countFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return std::nullopt;
    }
    WordCounts counts = countDevice(file);
    // QTextStream treats a failed read like the end of the file; only the
    // file itself remembers that the text was cut short.
    if (file.error() != QFileDevice::NoError) {
        return std::nullopt;
    }
    return counts;
}
