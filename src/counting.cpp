#include "counting.h"

#include <QFile>
#include <QTextCodec>
#include <QTextStream>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "utf8words.h"
#include "wordscan.h"
#include "wtf8.h"

namespace {

constexpr int utf8Mib = 106;

const char16_t* unitsOf(const QString& text) {
    return reinterpret_cast<const char16_t*>(text.utf16());
}

void tally(const char16_t* begin, const char16_t* end, WordCounts& counts, std::string& scratch) {
    forEachWord(begin, end, [&](QStringView word) {
        scratch.clear();
        appendWtf8(word, scratch);
        counts.countMap.add(scratch);
        ++counts.words;
    });
}

bool startsWithUtf8ByteOrderMark(const unsigned char* begin, const unsigned char* end) {
    return end - begin >= 3 && begin[0] == 0xEF && begin[1] == 0xBB && begin[2] == 0xBF;
}

// The byte path reads the device raw and drops carriage returns itself, as
// QTextStream does; the device's text mode comes back on the way out.
struct RawReading {
    explicit RawReading(QIODevice& device) : device(device), textMode(device.isTextModeEnabled()) {
        device.setTextModeEnabled(false);
    }
    ~RawReading() { device.setTextModeEnabled(textMode); }
    RawReading(const RawReading&) = delete;
    RawReading& operator=(const RawReading&) = delete;

    QIODevice& device;
    const bool textMode;
};

}  // namespace

void countWordsIn(QStringView text, WordCounts& counts) {
    std::string scratch;
    tally(text.utf16(), text.utf16() + text.size(), counts, scratch);
}

WordCounts countTextStream(QIODevice& device, int blockChars) {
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

std::optional<WordCounts> countUtf8Bytes(QIODevice& device, int blockBytes) {
    if (QTextCodec::codecForLocale()->mibEnum() != utf8Mib) {
        return std::nullopt;
    }
    const RawReading raw(device);
    WordCounts counts;
    std::string scratch;
    bool atStart = true;
    struct Pending {
        std::string_view word;
        std::uint64_t hash;
    };
    constexpr std::size_t lookahead = 8;
    Pending queue[lookahead];
    std::size_t head = 0;
    // Counts a stretch of whole pieces, ending in a separator.
    const auto countStretch = [&](const unsigned char* begin, const unsigned char* end) {
        if (atStart && startsWithUtf8ByteOrderMark(begin, end)) {
            return false;
        }
        atStart = false;
        if (!isWellFormedUtf8(begin, end)) {
            return false;
        }
        // Each word's slot is fetched some words before it is looked up, so
        // that the memory loads of a large vocabulary overlap.
        std::size_t queued = 0;
        const auto drain = [&] {
            for (std::size_t i = 0; i < queued; ++i) {
                const Pending& next = queue[(head + i) % lookahead];
                counts.countMap.add(next.word, next.hash);
            }
            queued = 0;
        };
        forEachUtf8Word(begin, end, raw.textMode, scratch,
                        [&](std::string_view word, bool lasting) {
                            ++counts.words;
                            if (!lasting) {
                                drain();
                                counts.countMap.add(word);
                                return;
                            }
                            const std::uint64_t hash = hashWord(word);
                            counts.countMap.prefetch(hash);
                            if (queued == lookahead) {
                                const Pending& oldest = queue[head];
                                counts.countMap.add(oldest.word, oldest.hash);
                                queue[head] = {word, hash};
                                head = (head + 1) % lookahead;
                            } else {
                                queue[(head + queued++) % lookahead] = {word, hash};
                            }
                        });
        drain();
        return true;
    };

    const auto block = static_cast<std::size_t>(std::max(blockBytes, 1));
    std::vector<unsigned char> buffer;
    // Bytes at the front of the buffer after its last separator: the start of
    // a piece that the next read completes.
    std::size_t carried = 0;
    for (;;) {
        if (buffer.size() < carried + block + 1) {
            buffer.resize(carried + block + 1);
        }
        const qint64 got =
            device.read(reinterpret_cast<char*>(buffer.data() + carried), qint64(block));
        if (got <= 0) {
            break;
        }
        const unsigned char* const fresh = buffer.data() + carried;
        const unsigned char* cut = fresh + got;
        while (cut != fresh && !utf8words::isSeparatorByte(cut[-1])) {
            --cut;
        }
        carried += static_cast<std::size_t>(got);
        if (cut == fresh) {
            continue;
        }
        if (!countStretch(buffer.data(), cut)) {
            return std::nullopt;
        }
        const std::size_t rest = static_cast<std::size_t>(buffer.data() + carried - cut);
        std::memmove(buffer.data(), cut, rest);
        carried = rest;
    }
    // The last piece, closed by a line feed of our own, which ends it as the
    // end of the text does.
    buffer.resize(std::max(buffer.size(), carried + 1));
    buffer[carried] = '\n';
    if (!countStretch(buffer.data(), buffer.data() + carried + 1)) {
        return std::nullopt;
    }
    return counts;
}

WordCounts countDevice(QIODevice& device, int blockChars) {
    if (!device.isSequential()) {
        const qint64 start = device.pos();
        if (std::optional<WordCounts> counts =
                countUtf8Bytes(device, std::min(blockChars, largestBlockBytes))) {
            return std::move(*counts);
        }
        device.seek(start);
    }
    return countTextStream(device, blockChars);
}

std::optional<WordCounts> countFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return std::nullopt;
    }
    WordCounts counts = countDevice(file);
    // A failed read looks like the end of the file to both paths; only the
    // file itself remembers that the text was cut short.
    if (file.error() != QFileDevice::NoError) {
        return std::nullopt;
    }
    return counts;
}
