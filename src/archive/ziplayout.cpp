// Reads a zip's central directory, checks it against its end record and its
// local headers, and finds entries that overlap.
#include "archive/ziplayout.h"

#include <QBuffer>
#include <QByteArray>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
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
// Bytes before `firstByte` are not at hand: a zip read in order from a
// pipe keeps only what follows its last member.
class ZipBytes {
public:
    explicit ZipBytes(QIODevice& zip, std::int64_t firstByte = 0)
        : device(zip), start(zip.pos()), base(firstByte), length(base + zip.size() - zip.pos()) {}
    ~ZipBytes() { device.seek(start); }
    ZipBytes(const ZipBytes&) = delete;
    ZipBytes& operator=(const ZipBytes&) = delete;

    std::int64_t size() const { return length; }
    // The first byte at hand.
    std::int64_t first() const { return base; }

    // `count` bytes at `offset`, or nothing when the zip holds fewer.
    std::optional<QByteArray> at(std::int64_t offset, std::int64_t count) {
        if (offset < base || count < 0 || offset > size() - count ||
            !device.seek(start + offset - base)) {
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
    const std::int64_t base;
    const std::int64_t length;
};

std::string damagedAt(std::int64_t byte, const std::string& what) {
    return "damaged at byte " + std::to_string(byte) + " (zip: " + what + ")";
}

std::string nameOf(const QByteArray& name) { return name.toStdString(); }

// The central directory as the end record (or the zip64 record it points
// at) states it.
struct Directory {
    std::uint64_t entries;
    // The count is that of the end record's 16-bit field, which writers
    // without zip64 let wrap past 65,535 entries.
    bool countWraps;
    std::int64_t offset;
    std::int64_t size;
    // Where the record that states it starts: the directory ends there.
    std::int64_t recordAt;
};

constexpr std::int64_t endRecordSize = 22;
constexpr std::int64_t locatorSize = 20;
constexpr std::int64_t zip64RecordSize = 56;

// The directory that the end record at `record` states, or the reason it
// cannot be the one: a zip64 locator right before the end record makes
// the zip64 record the one that counts, whatever the end record's own
// fields hold.
std::optional<Directory> directoryOf(ZipBytes& zip, std::int64_t record, std::string& refusal) {
    const std::optional<QByteArray> end = zip.at(record, endRecordSize);
    if (!end) {
        refusal = damagedAt(record, "the end record is cut off");
        return std::nullopt;
    }
    const char* const fields = end->constData();
    Directory directory{little(fields + 10, 2), true,
                        static_cast<std::int64_t>(little(fields + 16, 4)),
                        static_cast<std::int64_t>(little(fields + 12, 4)), record};
    std::uint64_t onThisDisk = little(fields + 8, 2);
    const std::optional<QByteArray> locator = zip.at(record - locatorSize, locatorSize);
    if (locator && locator->startsWith(QByteArray("PK\x06\x07", 4))) {
        const auto zip64At = static_cast<std::int64_t>(little(locator->constData() + 8, 8));
        const std::optional<QByteArray> zip64 = zip.at(zip64At, zip64RecordSize);
        if (!zip64 || !zip64->startsWith(QByteArray("PK\x06\x06", 4)) ||
            little(zip64->constData() + 4, 8) !=
                std::uint64_t(record - locatorSize - zip64At - 12)) {
            refusal = damagedAt(zip64At, "no zip64 end record where its locator points");
            return std::nullopt;
        }
        const char* const zip64Fields = zip64->constData();
        directory = {little(zip64Fields + 32, 8), false,
                     static_cast<std::int64_t>(little(zip64Fields + 48, 8)),
                     static_cast<std::int64_t>(little(zip64Fields + 40, 8)), zip64At};
        onThisDisk = little(zip64Fields + 24, 8);
    }
    if (onThisDisk != directory.entries) {
        refusal = damagedAt(directory.recordAt, "the entries on this disk are not all of them");
        return std::nullopt;
    }
    if (directory.offset < 0 || directory.size < 0 ||
        directory.offset > directory.recordAt - directory.size ||
        directory.offset + directory.size != directory.recordAt) {
        refusal = damagedAt(directory.recordAt,
                            "the central directory does not end where its end record starts");
        return std::nullopt;
    }
    return directory;
}

// Finds the end record in the last 64 KiB of the zip and the directory it
// states.  A signature inside the zip comment is no end record: the end
// record is the first whose comment reaches exactly to the end of the
// zip, else the last one there (bytes after a zip are passed over), and
// only one whose directory ends where the record starts.
std::optional<Directory> findDirectory(ZipBytes& zip, std::string& refusal) {
    constexpr std::int64_t longestComment = 0xffff;
    const std::int64_t tailSize =
        std::min(zip.size() - zip.first(), endRecordSize + longestComment);
    const std::int64_t tailStart = zip.size() - tailSize;
    const std::optional<QByteArray> tail = zip.at(tailStart, tailSize);
    if (!tail) {
        refusal = damagedAt(0, "the zip could not be read");
        return std::nullopt;
    }
    std::vector<std::int64_t> candidates;
    std::int64_t lastThatFits = -1;
    for (int from = static_cast<int>(tailSize - endRecordSize); from >= 0; --from) {
        from = tail->lastIndexOf(QByteArray("PK\x05\x06", 4), from);
        if (from < 0) {
            break;
        }
        const std::int64_t commentEnd =
            from + endRecordSize +
            static_cast<std::int64_t>(little(tail->constData() + from + 20, 2));
        if (commentEnd == tailSize) {
            candidates.push_back(tailStart + from);
        } else if (commentEnd < tailSize && lastThatFits < 0) {
            lastThatFits = tailStart + from;
        }
    }
    std::reverse(candidates.begin(), candidates.end());
    if (lastThatFits >= 0) {
        candidates.push_back(lastThatFits);
    }
    if (candidates.empty()) {
        refusal = damagedAt(zip.size(), "no end of central directory record");
        return std::nullopt;
    }
    std::string firstRefusal;
    for (const std::int64_t record : candidates) {
        std::string why;
        if (std::optional<Directory> directory = directoryOf(zip, record, why)) {
            return directory;
        }
        if (firstRefusal.empty()) {
            firstRefusal = why;
        }
    }
    refusal = firstRefusal;
    return std::nullopt;
}

constexpr std::uint64_t noValue32 = 0xffffffff;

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

// Whether an extra field holds the block of WinZip's AES encryption.
bool holdsAesBlock(const QByteArray& extra) {
    constexpr std::uint64_t aesBlock = 0x9901;
    for (int at = 0; at + 4 <= extra.size();
         at += 4 + static_cast<int>(little(extra.constData() + at + 2, 2))) {
        if (little(extra.constData() + at, 2) == aesBlock) {
            return true;
        }
    }
    return false;
}

// Whether the flags, the method or the extra field of an entry say that its
// data is encrypted: the traditional cipher, strong encryption, an
// encrypted directory, or WinZip's AES (method 99, with its own block).
bool isEncrypted(std::uint64_t flags, std::uint64_t method, const QByteArray& extra) {
    constexpr std::uint64_t encrypted = 1;
    constexpr std::uint64_t strongEncryption = 1 << 6;
    constexpr std::uint64_t maskedDirectory = 1 << 13;
    constexpr std::uint64_t aesMethod = 99;
    return (flags & (encrypted | strongEncryption | maskedDirectory)) != 0 || method == aesMethod ||
           holdsAesBlock(extra);
}

// An entry as the central directory gives it.
struct CentralEntry {
    std::int64_t at;     // where the entry is in the directory
    std::int64_t begin;  // its local header
    std::int64_t compressed;
    QByteArray name;
    bool regularFile;
};

// The entries of the directory, which fill its size exactly and are as
// many as its end record says, or nothing with the reason in `refusal`.
std::optional<std::vector<CentralEntry>> centralEntries(ZipBytes& zip, const Directory& directory,
                                                        std::string& refusal) {
    constexpr std::int64_t entrySize = 46;
    constexpr unsigned unixHost = 3;
    // The directory is read whole: a few dozen bytes an entry, and read
    // entry by entry it would be three reads each.
    const std::optional<QByteArray> entries = zip.at(directory.offset, directory.size);
    if (!entries) {
        refusal = damagedAt(directory.offset, "the central directory is cut off");
        return std::nullopt;
    }
    const auto inDirectory = [&](std::int64_t at, std::int64_t count) -> std::optional<QByteArray> {
        if (at < 0 || count < 0 || at > entries->size() - count) {
            return std::nullopt;
        }
        return entries->mid(static_cast<int>(at), static_cast<int>(count));
    };
    std::vector<CentralEntry> found;
    for (std::int64_t at = 0; at < directory.size;) {
        const std::int64_t entryAt = directory.offset + at;
        const std::optional<QByteArray> fixed = inDirectory(at, entrySize);
        if (!fixed || !fixed->startsWith(QByteArray("PK\x01\x02", 4))) {
            refusal =
                damagedAt(entryAt, "the central directory holds something other than entries");
            return std::nullopt;
        }
        const char* const fields = fixed->constData();
        std::uint64_t compressed = little(fields + 20, 4);
        std::uint64_t uncompressed = little(fields + 24, 4);
        std::uint64_t offset = little(fields + 42, 4);
        const auto nameLength = static_cast<std::int64_t>(little(fields + 28, 2));
        const auto extraLength = static_cast<std::int64_t>(little(fields + 30, 2));
        const auto commentLength = static_cast<std::int64_t>(little(fields + 32, 2));
        const std::int64_t wholeEntry = entrySize + nameLength + extraLength + commentLength;
        const std::optional<QByteArray> name = inDirectory(at + entrySize, nameLength);
        const std::optional<QByteArray> extra =
            inDirectory(at + entrySize + nameLength, extraLength);
        if (!name || !extra || !inDirectory(at, wholeEntry)) {
            refusal = damagedAt(entryAt, "an entry runs past the end of the central directory");
            return std::nullopt;
        }
        if (isEncrypted(little(fields + 8, 2), little(fields + 10, 2), *extra)) {
            refusal = "member " + nameOf(*name) + " is encrypted";
            return std::nullopt;
        }
        readZip64Extra(*extra, compressed, uncompressed, offset);
        if (compressed > std::uint64_t(zip.size()) || offset > std::uint64_t(zip.size())) {
            refusal =
                damagedAt(entryAt, "the entry of " + nameOf(*name) + " lies past the zip's end");
            return std::nullopt;
        }
        const auto host = static_cast<unsigned>(little(fields + 5, 1));
        // Some writers store permissions without the file's type.  A FIFO
        // that a zip tool packed from its standard input holds that input.
        const auto type = static_cast<unsigned>(little(fields + 38, 4) >> 16) & 0170000;
        constexpr unsigned regularType = 0100000;
        constexpr unsigned fifoType = 0010000;
        const bool regularFile = host == unixHost && type != 0
                                     ? type == regularType || type == fifoType
                                     : !name->endsWith('/');
        found.push_back({entryAt, static_cast<std::int64_t>(offset),
                         static_cast<std::int64_t>(compressed), *name, regularFile});
        at += wholeEntry;
    }
    constexpr std::uint64_t wrap = 1 << 16;
    const std::uint64_t count = found.size();
    if (count != directory.entries &&
        !(directory.countWraps && count % wrap == directory.entries)) {
        refusal = damagedAt(directory.recordAt,
                            "the end record counts " + std::to_string(directory.entries) +
                                " entries, the central directory holds " + std::to_string(count));
        return std::nullopt;
    }
    std::sort(found.begin(), found.end(), [](const CentralEntry& one, const CentralEntry& other) {
        return one.begin < other.begin;
    });
    return found;
}

}  // namespace

ZipDirectory readZipDirectory(QIODevice& source) {
    ZipBytes zip(source);
    ZipDirectory result;
    const std::optional<Directory> directory = findDirectory(zip, result.refusal);
    if (!directory) {
        return result;
    }
    const std::optional<std::vector<CentralEntry>> entries =
        centralEntries(zip, *directory, result.refusal);
    if (!entries) {
        return result;
    }
    const auto refuse = [&](std::int64_t byte, const std::string& what) {
        result.refusal = damagedAt(byte, what);
        result.entries.clear();
        return result;
    };
    constexpr std::int64_t localHeaderSize = 30;
    std::int64_t reached = 0;
    for (std::size_t index = 0; index < entries->size(); ++index) {
        const CentralEntry& entry = (*entries)[index];
        // The header and the name it should give, in one read.
        const auto nameLength = static_cast<std::int64_t>(entry.name.size());
        const std::optional<QByteArray> local = zip.at(entry.begin, localHeaderSize + nameLength);
        if (!local || !local->startsWith(QByteArray("PK\x03\x04", 4))) {
            return refuse(entry.at,
                          "no local header where the entry of " + nameOf(entry.name) + " points");
        }
        if (static_cast<std::int64_t>(little(local->constData() + 26, 2)) != nameLength ||
            local->mid(localHeaderSize) != entry.name) {
            return refuse(entry.begin,
                          "the local header of " + nameOf(entry.name) + " names another member");
        }
        if (entry.begin < reached) {
            result.refusal = "entries of the zip overlap";
            result.entries.clear();
            return result;
        }
        const std::int64_t dataEnd = entry.begin + localHeaderSize + nameLength +
                                     static_cast<std::int64_t>(little(local->constData() + 28, 2)) +
                                     entry.compressed;
        reached = std::max(reached, dataEnd);
        // The data descriptor, if any, lies between the data and the next
        // entry (or the directory); a reader in order looks at up to 24
        // bytes past the data for it whatever its size, so the bytes after
        // it are given too.
        constexpr std::int64_t descriptorLookahead = 24;
        const std::int64_t next =
            index + 1 < entries->size() ? (*entries)[index + 1].begin : directory->offset;
        const std::int64_t end =
            std::min(std::max(next, dataEnd) + descriptorLookahead, zip.size());
        result.entries.push_back({entry.begin, end, entry.regularFile});
    }
    if (reached > directory->offset) {
        return refuse(directory->offset, "an entry runs into the central directory");
    }
    return result;
}

std::string checkStreamedZip(const QByteArray& tail, std::int64_t tailStart,
                             const std::vector<StreamedHeader>& headers) {
    QByteArray bytes = tail;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    ZipBytes zip(buffer, tailStart);
    std::string refusal;
    const std::optional<Directory> directory = findDirectory(zip, refusal);
    if (!directory) {
        return refusal;
    }
    if (directory->offset != tailStart) {
        return damagedAt(tailStart, "the central directory does not start after the last member");
    }
    const std::optional<std::vector<CentralEntry>> entries =
        centralEntries(zip, *directory, refusal);
    if (!entries) {
        return refusal;
    }
    if (entries->size() != headers.size()) {
        return damagedAt(directory->offset,
                         "the central directory lists " + std::to_string(entries->size()) +
                             " entries, the zip holds " + std::to_string(headers.size()));
    }
    for (std::size_t index = 0; index < headers.size(); ++index) {
        const CentralEntry& entry = (*entries)[index];
        if (entry.begin != headers[index].at) {
            return damagedAt(entry.at, "the entry of " + nameOf(entry.name) +
                                           " points at no local header of the zip");
        }
        if (entry.name != headers[index].name) {
            return damagedAt(entry.begin,
                             "the local header of " + nameOf(entry.name) + " names another member");
        }
    }
    return {};
}
