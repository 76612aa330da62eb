// Reading a pipe in blocks on one thread while tasks of a pool count them.
#include "count/pipeblocks.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "count/inmemory.h"
#include "count/longword.h"
#include "count/sequentialinput.h"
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
    StretchCounter& own;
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

// Whether the device's bytes are made by this process (a decompressor's
// text, a file of a container as the container is decoded) rather than
// copied in by the kernel.
bool madeByReader(const QIODevice& device) {
    if (dynamic_cast<const DecompressingDevice*>(&device) != nullptr) {
        return true;
    }
    const auto* const input = dynamic_cast<const SequentialInput*>(&device);
    return input != nullptr && !input->readsDescriptor();
}

// Reads until `into` holds `want` bytes or the device ends; the bytes read,
// or -1 when a read failed.  A decompressor's text is decoded straight into
// `into`: it is made by the reader itself, there is no kernel copy to keep
// in the cache, and a staging buffer would only copy it once more.  So is
// a file of a container: a tar.gz of 64 files of 6.7 MB spent 3% of its
// time in the copies.
std::int64_t fill(QIODevice& device, unsigned char* into, std::size_t want) {
    if (madeByReader(device)) {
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
// pieces goes to `deliver`, in a buffer from `acquire`; a buffer acquired
// and not delivered (the input ended in a long piece) is left in `buffer`,
// for the next device of the run.
Ending readBlocks(Reader& reader, const std::function<Bytes()>& acquire,
                  const std::function<void(Block&&)>& deliver, Bytes& buffer) {
    const std::size_t blockBytes = std::max<std::size_t>(reader.options.rangeBytes, 1);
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

// A read of `device` that failed says why through its error string.
WordCounts endedBy(Ending ending, const QIODevice& device) {
    WordCounts counts;
    if (ending == Ending::readFailed) {
        counts.failRead(readFailureOf(device));
    }
    counts.overlongWord = ending == Ending::overlong;
    return counts;
}

// A counting task's tally, kept from one task to the next: the pool's
// threads take turns at the blocks, and the tallies stay as many as the
// tasks that run at once.
struct Counter {
    StretchCounter stretch;
    unsigned index = 0;  // the shard its hand-overs start with
};

// The blocks between the reader and the counting tasks, and the buffers
// that go back and forth, so that memory stays at a few blocks a task.
struct BlockQueue {
    std::mutex mutex;
    std::condition_variable bufferFree;  // the reader waits on it
    std::condition_variable tasksEnded;  // the reader waits on it at the end
    std::deque<Block> full;
    std::vector<Bytes> spare;
    std::size_t buffers = 0;
    std::size_t maxBuffers = 0;
    std::size_t capacity = 0;
    bool stopped = false;   // a task failed: stop reading and counting
    unsigned tasks = 0;     // counting tasks handed to the pool and not ended
    unsigned maxTasks = 0;  // the counting tasks that may run at once
    std::vector<std::unique_ptr<Counter>> counters;  // those no task holds
    unsigned countersMade = 0;
    std::exception_ptr failure;  // the first a task met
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
    queue.bufferFree.notify_all();
    queue.tasksEnded.notify_all();
}

}  // namespace

// One run of blocks: the queue, the counting tasks and the shared tally
// live from the first device to the end of the last, so that devices read
// one after another (the files of a container) ramp the tasks up once.
struct PipeBlockRun::Run {
    explicit Run(const CountingOptions& given)
        : options(given),
          capacity(blockCapacity(given)),
          workers(std::max(given.workers, 1U)),
          bytesPerWorker(std::max<std::int64_t>(given.bytesPerWorker, 1)),
          spare(capacity),
          ownPool(given.pool == nullptr ? std::make_unique<TaskPool>(workers) : nullptr),
          pool(given.pool != nullptr ? *given.pool : *ownPool) {
        queue.capacity = capacity;
    }

    ~Run() {
        // The counting tasks use the run: they end before it does.
        stopQueue(queue);
        awaitTasks();
    }

    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    Ending add(QIODevice& device, bool removeCarriageReturns);
    WordCounts finish();

    void deliver(Block&& block);
    void countInline(Block&& block) {
        countStretch(own, block.bytes.data(), block.bytes.data() + block.size, block.place);
        spare = std::move(block.bytes);
    }
    void countQueuedBlocks();
    bool startsAnotherTask();
    void submitTask() {
        pool.submit([this] { countQueuedBlocks(); });
    }
    void awaitTasks();
    void rethrowFailure();

    const CountingOptions options;
    const std::size_t capacity;
    const unsigned workers;
    const std::int64_t bytesPerWorker;
    // The reader's own tally, for the blocks and long pieces it counts.
    StretchCounter own;
    // Until counting tasks are let in, the reader counts each block itself,
    // in the one buffer it reads into: one worker, or an input that ends
    // within its first block.
    Bytes spare;
    BlockQueue queue;
    // One shard for each thread that can hand over at the same moment.
    std::optional<SharedTally> shared;
    // The counting tasks that may run at once.
    unsigned counters = 0;
    std::int64_t delivered = 0;
    std::size_t blocks = 0;
    // The pool the blocks are counted on: a decoder's, shared, or the run's
    // own.  Last, so that its threads end before what they use.
    const std::unique_ptr<TaskPool> ownPool;
    TaskPool& pool;
};

// One task: counts blocks while some wait, then ends, and its thread takes
// whatever the pool has (a decoder's piece, when the pool is shared).  Its
// tally stays for the next task.  It never throws into the pool: a failure
// stops the run, and the reader rethrows it.
void PipeBlockRun::Run::countQueuedBlocks() {
    std::unique_ptr<Counter> counter;
    try {
        Block block;
        {
            const std::lock_guard<std::mutex> lock(queue.mutex);
            if (!queue.counters.empty()) {
                counter = std::move(queue.counters.back());
                queue.counters.pop_back();
            } else {
                counter = std::make_unique<Counter>();
                counter->index = ++queue.countersMade;
            }
        }
        for (;;) {
            bool another = false;
            {
                const std::lock_guard<std::mutex> lock(queue.mutex);
                if (!block.bytes.empty()) {
                    queue.spare.push_back(std::move(block.bytes));
                    queue.bufferFree.notify_one();
                }
                if (queue.stopped || queue.full.empty()) {
                    queue.counters.push_back(std::move(counter));
                    --queue.tasks;
                    queue.tasksEnded.notify_all();
                    return;
                }
                block = std::move(queue.full.front());
                queue.full.pop_front();
                another = startsAnotherTask();
            }
            if (another) {
                submitTask();
            }
            countStretch(counter->stretch, block.bytes.data(), block.bytes.data() + block.size,
                         block.place);
            if (counter->stretch.counts.countMap.size() >= options.spillDistinct) {
                handOver(counter->stretch.counts, *shared, counter->index);
            }
        }
    } catch (...) {
        const std::lock_guard<std::mutex> lock(queue.mutex);
        if (!queue.failure) {
            queue.failure = std::current_exception();
        }
        queue.stopped = true;
        --queue.tasks;
        queue.tasksEnded.notify_all();
        queue.bufferFree.notify_all();
    }
}

// Whether blocks wait that the tasks alive will not take as soon as they
// are free, and another task may start for them; it is counted as started.
// Called with the queue's mutex held.  Handing a task to the pool wakes a
// thread, and the reader is what a fast decoder's run waits on: handing one
// over for nearly every block (a task ends when it finds none waiting), it
// spent 30 to 45 ms of its 80 to 100 ms in the pool's submit, on a zstd
// text of 130 MB on 15 cores, and the counting threads starved.  So the
// reader starts a task only where the blocks outnumber the tasks alive, and
// a task that takes a block and finds more waiting starts the next one.
bool PipeBlockRun::Run::startsAnotherTask() {
    if (queue.tasks >= queue.maxTasks || queue.full.size() <= queue.tasks) {
        return false;
    }
    ++queue.tasks;
    return true;
}

// Waits until no counting task is left, doing the pool's tasks meanwhile:
// they may be this run's, queued where no thread takes them (the system
// refused threads).
void PipeBlockRun::Run::awaitTasks() {
    std::unique_lock<std::mutex> lock(queue.mutex);
    while (queue.tasks > 0) {
        lock.unlock();
        const bool ran = pool.runQueuedTask();
        lock.lock();
        if (!ran) {
            queue.tasksEnded.wait(lock, [&] { return queue.tasks == 0; });
        }
    }
}

void PipeBlockRun::Run::rethrowFailure() {
    std::exception_ptr failure;
    {
        const std::lock_guard<std::mutex> lock(queue.mutex);
        failure = queue.failure;
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Counting tasks are let in as the input shows it is worth them: the first
// once a second block comes (the input did not end in its first), each
// further one once another bytesPerWorker bytes have been read while
// blocks still wait for the tasks there are.  The reader is one of the
// workers: it is busy all the time a pipe is fast, so that more threads
// than CPUs would only take turns.
void PipeBlockRun::Run::deliver(Block&& block) {
    ++blocks;
    delivered += static_cast<std::int64_t>(block.size);
    // The last block of an input (what its end left over) is no reason to
    // let in a task.
    if (counters + 1 < workers && blocks >= 2 && !block.place.atInputEnd) {
        bool waiting = false;
        if (counters != 0) {
            const std::lock_guard<std::mutex> lock(queue.mutex);
            waiting = !queue.full.empty();
        }
        if (counters == 0 || (waiting && delivered >= counters * bytesPerWorker)) {
            if (!shared) {
                shared.emplace(std::min(workers, usableCpus()));
            }
            ++counters;
            const std::lock_guard<std::mutex> lock(queue.mutex);
            queue.maxBuffers = 2 * static_cast<std::size_t>(counters) + 2;
            queue.maxTasks = counters;
        }
    }
    if (counters == 0) {
        countInline(std::move(block));
        return;
    }
    bool submit = false;
    {
        const std::lock_guard<std::mutex> lock(queue.mutex);
        if (queue.buffers == 0) {
            ++queue.buffers;  // the first queued block is in the reader's own buffer
        }
        queue.full.push_back(std::move(block));
        submit = startsAnotherTask();
    }
    if (submit) {
        submitTask();
    }
}

Ending PipeBlockRun::Run::add(QIODevice& device, bool removeCarriageReturns) {
    // Each device starts a text of its own: its first bytes may be a
    // byte-order mark, its last piece ends with it.
    Reader reader{device, options, removeCarriageReturns, own, {}};
    const auto countHere = [&](Block& block) {
        countStretch(own, block.bytes.data(), block.bytes.data() + block.size, block.place);
        if (own.counts.countMap.size() >= options.spillDistinct) {
            handOver(own.counts, *shared, 0);
        }
    };
    const auto acquire = [&] {
        if (counters == 0) {
            return std::move(spare);
        }
        return acquireBuffer(queue, countHere);
    };
    const auto deliverBlock = [&](Block&& block) { deliver(std::move(block)); };
    Ending ending = Ending::complete;
    Bytes leftover;
    try {
        ending = readBlocks(reader, acquire, deliverBlock, leftover);
    } catch (...) {
        stopQueue(queue);
        throw;
    }
    // The buffer goes back where it came from: no thread started since it
    // was taken, since only a delivered block starts one.
    if (!leftover.empty()) {
        if (counters == 0) {
            spare = std::move(leftover);
        } else {
            const std::lock_guard<std::mutex> lock(queue.mutex);
            queue.spare.push_back(std::move(leftover));
        }
    }
    bool stopped = false;
    {
        const std::lock_guard<std::mutex> lock(queue.mutex);
        stopped = queue.stopped;
    }
    if (stopped) {
        // A counting task failed: its exception is rethrown here.
        awaitTasks();
        rethrowFailure();
    }
    return ending;
}

WordCounts PipeBlockRun::Run::finish() {
    if (counters == 0) {
        return std::move(own.counts);
    }
    try {
        // The reader counts what still waits, beside the tasks.
        for (;;) {
            Block block;
            {
                const std::lock_guard<std::mutex> lock(queue.mutex);
                if (queue.stopped || queue.full.empty()) {
                    break;
                }
                block = std::move(queue.full.front());
                queue.full.pop_front();
            }
            countStretch(own, block.bytes.data(), block.bytes.data() + block.size, block.place);
            if (own.counts.countMap.size() >= options.spillDistinct) {
                handOver(own.counts, *shared, 0);
            }
        }
        awaitTasks();
        // A counting task's failure (out of memory) is rethrown here.
        rethrowFailure();
        handOver(own.counts, *shared, 0);
        for (const std::unique_ptr<Counter>& counter : queue.counters) {
            handOver(counter->stretch.counts, *shared, counter->index);
        }
    } catch (...) {
        stopQueue(queue);
        throw;
    }
    return joinShards(*shared);
}

PipeBlockRun::PipeBlockRun(const CountingOptions& options) : run(std::make_unique<Run>(options)) {}

PipeBlockRun::~PipeBlockRun() = default;

WordCounts PipeBlockRun::add(QIODevice& device, bool removeCarriageReturns) {
    if (!run) {
        return failure();
    }
    WordCounts ended = endedBy(run->add(device, removeCarriageReturns), device);
    if (ended.readFailed() || ended.overlongWord) {
        // What was counted is not the whole text: the run takes no more.
        run.reset();
        readFailure = ended.readFailure;
        overlong = ended.overlongWord;
    }
    return ended;
}

WordCounts PipeBlockRun::failure() const {
    WordCounts counts;
    counts.readFailure = readFailure;
    counts.overlongWord = overlong;
    return counts;
}

WordCounts PipeBlockRun::finish() {
    if (!run) {
        return failure();
    }
    WordCounts counts = run->finish();
    run.reset();
    return counts;
}

WordCounts countPipeBlocks(QIODevice& device, bool removeCarriageReturns,
                           const CountingOptions& options) {
    PipeBlockRun run(options);
    WordCounts ended = run.add(device, removeCarriageReturns);
    if (ended.readFailed() || ended.overlongWord) {
        return ended;
    }
    return run.finish();
}
