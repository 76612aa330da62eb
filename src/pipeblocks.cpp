#include "pipeblocks.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "longpiece.h"
#include "sharedtally.h"
#include "stretch.h"
#include "workers.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Bytes asked of the device at a time.  A read from a pipe copies through
// the processor's cache; measured here, 64 KiB at a time into a buffer that
// is still in it reads a pipe about twice as fast as larger reads.
constexpr std::size_t readBytes = std::size_t(1) << 16;

enum class Ending { complete, readFailed, overlong };

// The device and what the last block read from it left unfinished.  The
// workers take turns to read from it, each into a buffer of its own, so
// that a block is read into memory the worker that counts it has in its
// cache, and no block is handed from one thread to another.
struct SharedReader {
    SharedReader(QIODevice& device, const CountingOptions& options, bool removeCarriageReturns)
        : device(device), options(options), removeCarriageReturns(removeCarriageReturns) {}

    std::mutex mutex;
    QIODevice& device;
    const CountingOptions& options;
    const bool removeCarriageReturns;
    Bytes carry;  // the start of a piece that the next block finishes
    bool atInputStart = true;
    bool ended = false;    // the device has said it has no more
    bool stopped = false;  // a worker failed, or the input was refused
    Ending ending = Ending::complete;
};

std::size_t blockBytes(const CountingOptions& options) {
    return std::max<std::size_t>(options.rangeBytes, 1);
}

std::size_t bufferBytes(const CountingOptions& options) {
    // What a block carries over is shorter than a block, except after a
    // long piece, where it may be shorter than two.
    return 3 * blockBytes(options) + stretchPaddingBytes;
}

// Reads until `into` holds `want` bytes or the device ends; the bytes read,
// or -1 when a read failed.
std::int64_t fill(QIODevice& device, unsigned char* into, std::size_t want) {
    std::size_t have = 0;
    while (have < want) {
        const qint64 got = device.read(reinterpret_cast<char*>(into + have),
                                       static_cast<qint64>(std::min(want - have, readBytes)));
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        have += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(have);
}

// Takes in a piece that fills the whole of `buffer` (its first `size`
// bytes) and goes on, reading on into the buffer until the piece ends; what
// follows it is left in the reader's carry.  Its word goes to `counts`.
Ending takeLongPiece(SharedReader& reader, Bytes& buffer, std::size_t size, WordCounts& counts,
                     QTextCodec* utf8) {
    LongPiece longPiece = startLongPiece(
        utf8, {reader.atInputStart, false, reader.removeCarriageReturns}, reader.options.wordLimit);
    reader.atInputStart = false;
    for (;;) {
        bool ended = false;
        const unsigned char* const rest =
            extendLongPiece(longPiece, buffer.data(), buffer.data() + size, ended);
        if (overlong(longPiece)) {
            return Ending::overlong;
        }
        if (ended) {
            reader.carry.assign(rest, static_cast<const unsigned char*>(buffer.data() + size));
            break;
        }
        const std::int64_t got = fill(reader.device, buffer.data(), blockBytes(reader.options));
        if (got < 0) {
            return Ending::readFailed;
        }
        if (got == 0) {
            reader.ended = true;
            break;
        }
        size = static_cast<std::size_t>(got);
    }
    finishLongPiece(longPiece, counts);
    return Ending::complete;
}

Ending readUnderLock(SharedReader& reader, Bytes& buffer, std::size_t& size, StretchPlace& place,
                     StretchCounter& counter) {
    for (;;) {
        if (reader.ended || reader.stopped) {
            return Ending::complete;
        }
        std::copy(reader.carry.begin(), reader.carry.end(), buffer.begin());
        const std::int64_t got =
            fill(reader.device, buffer.data() + reader.carry.size(), blockBytes(reader.options));
        if (got < 0) {
            return Ending::readFailed;
        }
        size = reader.carry.size() + static_cast<std::size_t>(got);
        reader.carry.clear();
        place = {reader.atInputStart, got == 0, reader.removeCarriageReturns};
        if (got == 0) {
            reader.ended = true;
            return Ending::complete;
        }
        std::size_t cut = size;
        while (cut != 0 && !isSeparatorByte(buffer[cut - 1])) {
            --cut;
        }
        if (cut != 0) {
            reader.carry.assign(buffer.begin() + static_cast<std::ptrdiff_t>(cut),
                                buffer.begin() + static_cast<std::ptrdiff_t>(size));
            reader.atInputStart = false;
            size = cut;
            return Ending::complete;
        }
        // No separator in a whole block: the piece is taken in while the
        // others wait, and what follows it is the next block's start.
        const Ending ending = takeLongPiece(reader, buffer, size, counter.counts, counter.utf8);
        size = 0;
        if (ending != Ending::complete) {
            return ending;
        }
    }
}

// Reads the next block of whole pieces into `buffer`, taking the reader's
// turn: false when there is none (the input has ended, or the run has
// stopped).  A long piece met on the way is counted into `counter`.
bool readBlock(SharedReader& reader, Bytes& buffer, std::size_t& size, StretchPlace& place,
               StretchCounter& counter) {
    const std::lock_guard<std::mutex> turn(reader.mutex);
    if (reader.ended || reader.stopped) {
        return false;
    }
    size = 0;
    const Ending ending = readUnderLock(reader, buffer, size, place, counter);
    if (ending != Ending::complete) {
        reader.stopped = true;
        reader.ending = ending;
        return false;
    }
    return size != 0 || place.atInputEnd;
}

void stopReading(SharedReader& reader) {
    const std::lock_guard<std::mutex> turn(reader.mutex);
    reader.stopped = true;
}

WordCounts endedBy(Ending ending) {
    WordCounts counts;
    counts.readFailed = ending == Ending::readFailed;
    counts.overlongWord = ending == Ending::overlong;
    return counts;
}

}  // namespace

WordCounts countPipeBlocks(QIODevice& device, bool removeCarriageReturns,
                           const CountingOptions& options) {
    SharedReader reader(device, options, removeCarriageReturns);
    // One reader at a time is as fast as a pipe goes: measured here on the
    // King James text through `cat`, 8 workers took 0.59 s, 15 took 0.75 s,
    // as the turn passes among more of them; a large vocabulary was no
    // faster with more than 8 either.
    constexpr unsigned mostWorkers = 8;
    const unsigned workers = std::clamp(options.workers, 1U, mostWorkers);

    // The first block says whether the input is worth any threads.
    StretchCounter first;
    Bytes firstBuffer(bufferBytes(options));
    std::size_t firstSize = 0;
    StretchPlace firstPlace;
    const bool haveFirst = readBlock(reader, firstBuffer, firstSize, firstPlace, first);
    const auto countFirst = [&] {
        if (haveFirst) {
            countStretch(first, firstBuffer.data(), firstBuffer.data() + firstSize, firstPlace);
        }
    };
    if (reader.stopped) {
        return endedBy(reader.ending);
    }
    if (workers == 1 || reader.ended) {
        countFirst();
        std::size_t size = 0;
        StretchPlace place;
        while (readBlock(reader, firstBuffer, size, place, first)) {
            countStretch(first, firstBuffer.data(), firstBuffer.data() + size, place);
        }
        return reader.stopped ? endedBy(reader.ending) : std::move(first.counts);
    }

    SharedTally shared(workers);
    runWorkers(workers, [&](unsigned index, unsigned) {
        try {
            StretchCounter own;
            StretchCounter& counter = index == 0 ? first : own;
            if (index == 0) {
                countFirst();
            }
            Bytes buffer = index == 0 ? std::move(firstBuffer) : Bytes(bufferBytes(options));
            std::size_t size = 0;
            StretchPlace place;
            while (readBlock(reader, buffer, size, place, counter)) {
                countStretch(counter, buffer.data(), buffer.data() + size, place);
                if (counter.counts.countMap.size() >= options.spillDistinct) {
                    handOver(counter.counts, shared, index);
                }
            }
            handOver(counter.counts, shared, index);
        } catch (...) {
            stopReading(reader);
            throw;
        }
    });
    if (reader.stopped) {
        return endedBy(reader.ending);
    }
    return joinShards(shared);
}
