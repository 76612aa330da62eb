// Reads a zip's central directory to find entries that overlap.
#include "archive/ziplayout.h"

#include <QByteArray>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace {

std::uint64_t little(const char* at, int size) {
    std::uint64_t value = 0;
    for (int i = size; i-- > 0;) {
        value = value << 8 | static_cast<unsigned char>(at[i]);
    }
    return value;
}

// Reads the zip at places relative to where it starts, the device's
// position kept for the reader that comes after.
class ZipBytes {
public:
    explicit ZipBytes(QIODevice& zip)
        : device(zip), start(zip.pos()), length(zip.size() - zip.pos()) {}
    ~ZipBytes() { device.seek(start); }
    ZipBytes(const ZipBytes&) = delete;
    ZipBytes& operator=(const ZipBytes&) = delete;

    std::int64_t size() const { return length; }

    // `count` bytes at `offset`, or nothing when the zip holds fewer.
    std::optional<QByteArray> at(std::int64_t offset, std::int64_t count) {
        if (offset < 0 || count < 0 || offset > size() - count || !device.seek(start + offset)) {
            return std::nullopt;
        }
        QByteArray bytes = device.read(count);
        if (bytes.size() != count) {
            return std::nullopt;
        }
        return bytes;
    }

private:
    QIODevice& device;
    const std::int64_t start;
    const std::int64_t length;
};

struct Directory {
    std::uint64_t entries;
    std::int64_t offset;
    std::int64_t size;
};

constexpr std::uint64_t noValue16 = 0xffff;
constexpr std::uint64_t noValue32 = 0xffffffff;

// The central directory as the end record says, or its zip64 record where
// the end record's fields overflowed.
std::optional<Directory> findDirectory(ZipBytes& zip) {
    constexpr std::int64_t endRecordSize = 22;
    constexpr std::int64_t longestComment = 0xffff;
    const std::int64_t tailSize = std::min(zip.size(), endRecordSize + longestComment);
    const std::int64_t tailStart = zip.size() - tailSize;
    const std::optional<QByteArray> tail = zip.at(tailStart, tailSize);
    if (!tail) {
        return std::nullopt;
    }
    const int found =
        tail->lastIndexOf(QByteArray("PK\x05\x06", 4), static_cast<int>(tailSize - endRecordSize));
    if (found < 0) {
        return std::nullopt;
    }
    const char* const record = tail->constData() + found;
    Directory directory{little(record + 10, 2), static_cast<std::int64_t>(little(record + 16, 4)),
                        static_cast<std::int64_t>(little(record + 12, 4))};
    if (directory.entries != noValue16 && std::uint64_t(directory.offset) != noValue32 &&
        std::uint64_t(directory.size) != noValue32) {
        return directory;
    }
    // The zip64 end locator stands just before the end record.
    constexpr std::int64_t locatorSize = 20;
    const std::optional<QByteArray> locator = zip.at(tailStart + found - locatorSize, locatorSize);
    if (!locator || !locator->startsWith(QByteArray("PK\x06\x07", 4))) {
        return std::nullopt;
    }
    constexpr std::int64_t zip64RecordSize = 56;
    const std::optional<QByteArray> zip64 =
        zip.at(static_cast<std::int64_t>(little(locator->constData() + 8, 8)), zip64RecordSize);
    if (!zip64 || !zip64->startsWith(QByteArray("PK\x06\x06", 4))) {
        return std::nullopt;
    }
    return Directory{little(zip64->constData() + 32, 8),
                     static_cast<std::int64_t>(little(zip64->constData() + 48, 8)),
                     static_cast<std::int64_t>(little(zip64->constData() + 40, 8))};
}

// From an entry's zip64 extra field, the sizes and offset its fixed fields
// could not hold, in the order they are stored.
void readZip64Extra(const QByteArray& extra, std::uint64_t& compressed, std::uint64_t& uncompressed,
                    std::uint64_t& offset) {
    int at = 0;
    while (at + 4 <= extra.size()) {
        const auto id = little(extra.constData() + at, 2);
        const int size = static_cast<int>(little(extra.constData() + at + 2, 2));
        if (id != 1) {
            at += 4 + size;
            continue;
        }
        int field = at + 4;
        const int fieldsEnd = std::min(field + size, static_cast<int>(extra.size()));
        for (std::uint64_t* value : {&uncompressed, &compressed, &offset}) {
            if (*value == noValue32 && field + 8 <= fieldsEnd) {
                *value = little(extra.constData() + field, 8);
                field += 8;
            }
        }
        return;
    }
}

}  // namespace

bool zipEntriesOverlap(QIODevice& source) { return readZipDirectory(source).overlapping; }

ZipDirectory readZipDirectory(QIODevice& source) {
    ZipBytes zip(source);
    ZipDirectory result;
    const std::optional<Directory> directory = findDirectory(zip);
    if (!directory) {
        return result;
    }
    // Each entry's [local header, end of its data), from the directory.
    struct Span {
        std::int64_t begin;
        std::int64_t end;
        bool regularFile;
    };
    std::vector<Span> spans;
    constexpr std::int64_t entrySize = 46;
    constexpr std::int64_t localHeaderSize = 30;
    constexpr unsigned unixHost = 3;
    // The directory is read whole: a few dozen bytes an entry, and read
    // entry by entry it would be three reads each.
    const std::optional<QByteArray> entries = zip.at(directory->offset, directory->size);
    if (!entries) {
        return result;
    }
    const auto inDirectory = [&](std::int64_t at, std::int64_t count) -> std::optional<QByteArray> {
        if (at < 0 || count < 0 || at > entries->size() - count) {
            return std::nullopt;
        }
        return entries->mid(static_cast<int>(at), static_cast<int>(count));
    };
    std::int64_t at = 0;
    for (std::uint64_t entry = 0; entry < directory->entries; ++entry) {
        const std::optional<QByteArray> fixed = inDirectory(at, entrySize);
        if (!fixed || !fixed->startsWith(QByteArray("PK\x01\x02", 4))) {
            return result;
        }
        const char* const fields = fixed->constData();
        std::uint64_t compressed = little(fields + 20, 4);
        std::uint64_t uncompressed = little(fields + 24, 4);
        std::uint64_t offset = little(fields + 42, 4);
        const auto nameLength = static_cast<std::int64_t>(little(fields + 28, 2));
        const auto extraLength = static_cast<std::int64_t>(little(fields + 30, 2));
        const auto commentLength = static_cast<std::int64_t>(little(fields + 32, 2));
        const std::optional<QByteArray> name = inDirectory(at + entrySize, nameLength);
        const std::optional<QByteArray> extra =
            inDirectory(at + entrySize + nameLength, extraLength);
        if (!name || !extra) {
            return result;
        }
        readZip64Extra(*extra, compressed, uncompressed, offset);
        const std::optional<QByteArray> local =
            zip.at(static_cast<std::int64_t>(offset), localHeaderSize);
        if (!local || !local->startsWith(QByteArray("PK\x03\x04", 4))) {
            return result;
        }
        const std::int64_t begin = static_cast<std::int64_t>(offset);
        const std::int64_t headerEnd =
            begin + localHeaderSize +
            static_cast<std::int64_t>(little(local->constData() + 26, 2)) +
            static_cast<std::int64_t>(little(local->constData() + 28, 2));
        if (compressed > std::uint64_t(zip.size())) {
            return result;
        }
        const auto host = static_cast<unsigned>(little(fields + 5, 1));
        // Some writers store permissions without the file's type.
        const auto type = static_cast<unsigned>(little(fields + 38, 4) >> 16) & 0170000;
        const bool regularFile =
            host == unixHost && type != 0 ? type == 0100000 : !name->endsWith('/');
        spans.push_back({begin, headerEnd + static_cast<std::int64_t>(compressed), regularFile});
        at += entrySize + nameLength + extraLength + commentLength;
    }
    std::sort(spans.begin(), spans.end(),
              [](const Span& one, const Span& other) { return one.begin < other.begin; });
    std::int64_t reached = 0;
    for (std::size_t index = 0; index < spans.size(); ++index) {
        if (spans[index].begin < reached) {
            result.overlapping = true;
        }
        reached = std::max(reached, spans[index].end);
        // The data descriptor, if any, lies between the data and the next
        // entry (or the directory); a reader in order looks at up to 24
        // bytes past the data for it whatever its size, so the bytes after
        // it are given too.
        constexpr std::int64_t descriptorLookahead = 24;
        const std::int64_t next =
            index + 1 < spans.size() ? spans[index + 1].begin : directory->offset;
        const std::int64_t end =
            std::min(std::max(next, spans[index].end) + descriptorLookahead, zip.size());
        result.entries.push_back({spans[index].begin, end, spans[index].regularFile});
    }
    result.found = true;
    return result;
}
