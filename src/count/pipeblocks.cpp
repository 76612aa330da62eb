// Reading a pipe in blocks on one thread while the other workers count them.
#include "count/pipeblocks.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "count/inmemory.h"
#include "count/longword.h"
#include "decompress/device.h"
#include "tally/sharedtally.h"
#include "threads/taskpool.h"
#include "threads/workercount.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A block of whole pieces, ready to count.
struct Block {
    Bytes bytes;
    std::size_t size = 0;
    StretchPlace place;
};

enum class Ending { complete, readFailed, overlong };

// The reader's side of the run: the device, what it carries from one block
// into the next, and its own tally for the long pieces it takes in.
struct Reader {
    QIODevice& device;
    const CountingOptions& options;
    bool removeCarriageReturns;
    StretchCounter own;
    Bytes carry;
    bool atInputStart = true;
    bool ended = false;  // the device has said it has no more
};

std::size_t blockCapacity(const CountingOptions& options) {
    // What a block carries over is shorter than a block, except after a
    // long piece, where it may be shorter than two.
    return 3 * std::max<std::size_t>(options.rangeBytes, 1) + stretchPaddingBytes;
}

// Bytes asked of the device at a time, into a buffer that stays in the
// reader's cache and is copied on into the block from there.  A read from a
// pipe is a copy by the kernel; measured here, reading 434 MB straight into
// blocks that had been away in other workers' caches took 0.48 s, through a
// staging buffer of 64 KiB 0.31 s.
constexpr std::size_t readBytes = std::size_t(1) << 16;

// Reads until `into` holds `want` bytes or the device ends; the bytes read,
// or -1 when a read failed.  A decompressor's text is decoded straight into
// `into`: it is made by the reader itself, there is no kernel copy to keep
// in the cache, and a staging buffer would only copy it once more.
std::int64_t fill(QIODevice& device, unsigned char* into, std::size_t want) {
    if (dynamic_cast<const DecompressingDevice*>(&device) != nullptr) {
        std::size_t have = 0;
        while (have < want) {
            const qint64 got =
                device.read(reinterpret_cast<char*>(into + have), static_cast<qint64>(want - have));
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
    thread_local std::vector<char> staging(readBytes);
    std::size_t have = 0;
    while (have < want) {
        const qint64 got =
            device.read(staging.data(), static_cast<qint64>(std::min(want - have, readBytes)));
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        std::copy(staging.data(), staging.data() + got, into + have);
        have += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(have);
}

// Takes in a piece that fills the whole of `buffer` (its first `size`
// bytes) and goes on, reading on into the buffer until the piece ends; what
// follows it is left in the reader's carry.
Ending takeLongPiece(Reader& reader, Bytes& buffer, std::size_t size, bool& inputEnded) {
    LongPiece longPiece =
        startLongPiece(reader.own.utf8, {reader.atInputStart, false, reader.removeCarriageReturns},
                       reader.options.wordLimit);
    reader.atInputStart = false;
    const std::size_t blockBytes = std::max<std::size_t>(reader.options.rangeBytes, 1);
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
        const std::int64_t got = fill(reader.device, buffer.data(), blockBytes);
        if (got < 0) {
            return Ending::readFailed;
        }
        if (got == 0) {
            inputEnded = true;
            break;
        }
        size = static_cast<std::size_t>(got);
    }
    finishLongPiece(longPiece, reader.own.counts);
    return Ending::complete;
}

// Reads the device to its end, or until `acquire` gives an empty buffer
// (the run has stopped, or the caller wants no more).  Each block of whole
// pieces goes to `deliver`, in a buffer from `acquire`.
Ending readBlocks(Reader& reader, const std::function<Bytes()>& acquire,
                  const std::function<void(Block&&)>& deliver) {
    const std::size_t blockBytes = std::max<std::size_t>(reader.options.rangeBytes, 1);
    Bytes buffer;
    while (!reader.ended) {
        if (buffer.empty()) {
            buffer = acquire();
            if (buffer.empty()) {
                return Ending::complete;
            }
        }
        std::copy(reader.carry.begin(), reader.carry.end(), buffer.begin());
        const std::int64_t got =
            fill(reader.device, buffer.data() + reader.carry.size(), blockBytes);
        if (got < 0) {
            return Ending::readFailed;
        }
        const std::size_t size = reader.carry.size() + static_cast<std::size_t>(got);
        reader.carry.clear();
        const StretchPlace place{reader.atInputStart, got == 0, reader.removeCarriageReturns};
        if (got == 0) {
            reader.ended = true;
            deliver({std::move(buffer), size, place});
            break;
        }
        std::size_t cut = size;
        while (cut != 0 && !isSeparatorByte(buffer[cut - 1])) {
            --cut;
        }
        if (cut == 0) {
            // No separator in a whole block: the buffer stays for what follows.
            const Ending ending = takeLongPiece(reader, buffer, size, reader.ended);
            if (ending != Ending::complete) {
                return ending;
            }
            continue;
        }
        reader.carry.assign(buffer.begin() + static_cast<std::ptrdiff_t>(cut),
                            buffer.begin() + static_cast<std::ptrdiff_t>(size));
        reader.atInputStart = false;
        deliver({std::move(buffer), cut, place});
        buffer = Bytes();
    }
    return Ending::complete;
}

WordCounts endedBy(Ending ending) {
    WordCounts counts;
    counts.readFailed = ending == Ending::readFailed;
    counts.overlongWord = ending == Ending::overlong;
    return counts;
}

// The blocks between the reader and the workers, and the buffers that go
// back and forth, so that memory stays at a few blocks a worker.
struct BlockQueue {
    std::mutex mutex;
    // Two conditions, so that a buffer coming back wakes only the reader and
    // a block only one worker, not every thread each time.
    std::condition_variable blockReady;  // the workers wait on it
    std::condition_variable bufferFree;  // the reader waits on it
    std::deque<Block> full;
    std::vector<Bytes> spare;
    std::size_t buffers = 0;
    std::size_t maxBuffers = 0;
    std::size_t capacity = 0;
    bool closed = false;   // the reader has delivered its last block
    bool stopped = false;  // a worker failed: stop reading and counting
};

// A buffer for the reader: a spare one, a new one while there may be more,
// or, when every buffer holds a block that waits for the counting threads,
// the buffer of one of those blocks once the reader has counted it itself
// with `countHere`.  So a reader that reads faster than the threads count
// (a fast decoder, a pipe from a file) counts with them rather than wait.
Bytes acquireBuffer(BlockQueue& queue, const std::function<void(Block&)>& countHere) {
    std::unique_lock<std::mutex> lock(queue.mutex);
    queue.bufferFree.wait(lock, [&] {
        return queue.stopped || !queue.spare.empty() || queue.buffers < queue.maxBuffers ||
               !queue.full.empty();
    });
    if (queue.stopped) {
        return {};
    }
    if (!queue.spare.empty()) {
        Bytes buffer = std::move(queue.spare.back());
        queue.spare.pop_back();
        return buffer;
    }
    if (queue.buffers < queue.maxBuffers) {
        ++queue.buffers;
        lock.unlock();
        return Bytes(queue.capacity);
    }
    Block block = std::move(queue.full.front());
    queue.full.pop_front();
    lock.unlock();
    countHere(block);
    return std::move(block.bytes);
}

void stopQueue(BlockQueue& queue) {
    const std::lock_guard<std::mutex> lock(queue.mutex);
    queue.stopped = true;
    queue.blockReady.notify_all();
    queue.bufferFree.notify_all();
}

// Counts blocks from the queue until the reader is done with it.
void countQueuedBlocks(BlockQueue& queue, StretchCounter& counter, SharedTally& shared,
                       unsigned index, const CountingOptions& options) {
    for (;;) {
        Block block;
        {
            std::unique_lock<std::mutex> lock(queue.mutex);
            queue.blockReady.wait(
                lock, [&] { return queue.stopped || queue.closed || !queue.full.empty(); });
            if (queue.stopped || queue.full.empty()) {
                break;
            }
            block = std::move(queue.full.front());
            queue.full.pop_front();
        }
        countStretch(counter, block.bytes.data(), block.bytes.data() + block.size, block.place);
        {
            const std::lock_guard<std::mutex> lock(queue.mutex);
            queue.spare.push_back(std::move(block.bytes));
            queue.bufferFree.notify_one();
        }
        if (counter.counts.countMap.size() >= options.spillDistinct) {
            handOver(counter.counts, shared, index);
        }
    }
    handOver(counter.counts, shared, index);
}

}  // namespace

WordCounts countPipeBlocks(QIODevice& device, bool removeCarriageReturns,
                           const CountingOptions& options) {
    Reader reader{device, options, removeCarriageReturns, {}, {}};
    const std::size_t capacity = blockCapacity(options);
    const unsigned workers = std::max(options.workers, 1U);
    const std::int64_t bytesPerWorker = std::max<std::int64_t>(options.bytesPerWorker, 1);

    // Until a counting thread starts, the reader counts each block itself,
    // in the one buffer it reads into: one worker, an input that ends within
    // its first block, or a system that refuses threads.
    Bytes spare(capacity);
    const auto reuseSpare = [&] { return std::move(spare); };
    const auto countInline = [&](Block&& block) {
        countStretch(reader.own, block.bytes.data(), block.bytes.data() + block.size, block.place);
        spare = std::move(block.bytes);
    };
    if (workers == 1) {
        const Ending ending = readBlocks(reader, reuseSpare, countInline);
        return ending == Ending::complete ? std::move(reader.own.counts) : endedBy(ending);
    }

    // Counting threads are started as the input shows it is worth them: the
    // first once a second block comes (the input did not end in its first),
    // each further one once another bytesPerWorker bytes have been read
    // while blocks still wait for the threads there are.  The reader is one
    // of the workers: it is busy all the time a pipe is fast, so that more
    // threads than CPUs would only take turns.
    BlockQueue queue;
    queue.capacity = capacity;
    // One shard for each thread that can hand over at the same moment.
    std::optional<SharedTally> shared;
    TaskPool pool(workers);
    unsigned counters = 0;
    std::int64_t delivered = 0;
    std::size_t blocks = 0;
    const auto startCounter = [&] {
        if (!shared) {
            shared.emplace(std::min(workers, usableCpus()));
        }
        const unsigned index = counters + 1;
        const bool started = pool.startThreadFor([&queue, &shared, &options, index] {
            try {
                StretchCounter counter;
                countQueuedBlocks(queue, counter, *shared, index, options);
            } catch (...) {
                stopQueue(queue);
                throw;
            }
        });
        if (started) {
            ++counters;
            const std::lock_guard<std::mutex> lock(queue.mutex);
            queue.maxBuffers = 2 * static_cast<std::size_t>(counters) + 2;
        }
    };
    const auto deliver = [&](Block&& block) {
        ++blocks;
        delivered += static_cast<std::int64_t>(block.size);
        // The last block (what the input's end left over) is no reason to
        // start a thread.
        if (counters + 1 < workers && blocks >= 2 && !block.place.atInputEnd) {
            bool waiting = false;
            if (counters != 0) {
                const std::lock_guard<std::mutex> lock(queue.mutex);
                waiting = !queue.full.empty();
            }
            if (counters == 0 || (waiting && delivered >= counters * bytesPerWorker)) {
                startCounter();
            }
        }
        if (counters == 0) {
            countInline(std::move(block));
            return;
        }
        const std::lock_guard<std::mutex> lock(queue.mutex);
        if (queue.buffers == 0) {
            ++queue.buffers;  // the first queued block is in the reader's own buffer
        }
        queue.full.push_back(std::move(block));
        queue.blockReady.notify_one();
    };
    const auto countHere = [&](Block& block) {
        countStretch(reader.own, block.bytes.data(), block.bytes.data() + block.size, block.place);
        if (reader.own.counts.countMap.size() >= options.spillDistinct) {
            handOver(reader.own.counts, *shared, 0);
        }
    };
    const auto acquire = [&] {
        return counters == 0 ? reuseSpare() : acquireBuffer(queue, countHere);
    };
    Ending ending = Ending::complete;
    try {
        ending = readBlocks(reader, acquire, deliver);
    } catch (...) {
        // The counting threads end on this; then the pool can be joined.
        stopQueue(queue);
        throw;
    }
    if (ending != Ending::complete) {
        stopQueue(queue);
        pool.wait();
        return endedBy(ending);
    }
    if (counters == 0) {
        return std::move(reader.own.counts);
    }
    {
        const std::lock_guard<std::mutex> lock(queue.mutex);
        queue.closed = true;
        queue.blockReady.notify_all();
    }
    try {
        handOver(reader.own.counts, *shared, 0);
    } catch (...) {
        stopQueue(queue);
        throw;
    }
    // A counting thread's failure (out of memory) is rethrown here.
    pool.wait();
    if (queue.stopped) {
        return endedBy(ending);
    }
    return joinShards(*shared);
}
