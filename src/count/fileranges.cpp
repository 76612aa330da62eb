// Counting a file in ranges that the workers take in any order.
#include "count/fileranges.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "count/longword.h"
#include "tally/sharedtally.h"
#include "threads/taskpool.h"

namespace {

// How far a range reads on past its end at a time to finish its last piece,
// and how much of a long piece is taken in at a time.
constexpr std::size_t stepBytes = std::size_t(1) << 16;
// What a range reads past its end with the range itself, where the piece
// that runs on past its end nearly always ends: a step of stepBytes more is
// read only for a longer one.  Reading a whole step after every range would
// copy a quarter more than the file.
constexpr std::int64_t firstTailBytes = 1 << 12;
// The ranges of a worker that counts alone: what it reads stays in the
// processor's cache beside the tally until it is counted.  (On kjv10 under
// cachegrind with a 1 MiB last level, 30% fewer misses than at 256 KiB.)
constexpr std::int64_t oneWorkerRangeBytes = std::int64_t(1) << 16;

struct Plan {
    const ReadAt& readAt;
    std::int64_t begin;
    std::int64_t end;
    bool removeCarriageReturns;
    const CountingOptions& options;
};

// What the workers of one run share besides the tally: which range is next,
// and whether the run has stopped, and why.
struct RunControl {
    std::mutex mutex;
    std::size_t nextRange = 0;
    bool stopped = false;
    std::string readFailure;  // the first read that failed, why
    bool overlong = false;
    // One long piece at a time: each may hold up to the word limit.
    std::mutex longPieces;
};

std::optional<std::size_t> takeRange(RunControl& control, std::size_t rangeCount) {
    const std::lock_guard<std::mutex> lock(control.mutex);
    if (control.stopped || control.nextRange == rangeCount) {
        return std::nullopt;
    }
    return control.nextRange++;
}

bool stopped(RunControl& control) {
    const std::lock_guard<std::mutex> lock(control.mutex);
    return control.stopped;
}

// Stops the run for every worker, for a read that failed (`readFailure`
// says why) or an overlong word, or neither; always false, for the caller to
// return.
bool stopRun(RunControl& control, const std::string& readFailure, bool overlong) {
    const std::lock_guard<std::mutex> lock(control.mutex);
    control.stopped = true;
    if (control.readFailure.empty()) {
        control.readFailure = readFailure;
    }
    control.overlong = control.overlong || overlong;
    return false;
}

// What a worker's buffer must hold: a range, the byte before it and what
// is read past its end, but never more than the input and that one byte.
// A small file then costs no half a megabyte of zeroed pages, which is most
// of what counting it adds to the program's start-up.
std::size_t rangeBufferBytes(const Plan& plan) {
    const std::size_t most =
        plan.options.rangeBytes + 1 + std::max(plan.options.longPieceBytes, stepBytes);
    const auto input = static_cast<std::size_t>(plan.end - plan.begin) + 1;
    return std::min(most, input);
}

// A worker's own: its tally and a buffer for one range and what it reads
// past the range's end, starting at a 64-byte boundary, where the kernel
// copies a read several times faster than to most other addresses.
struct RangeWorker {
    explicit RangeWorker(const Plan& plan)
        : storage(rangeBufferBytes(plan) + stretchPaddingBytes + 64) {
        const auto address = reinterpret_cast<std::uintptr_t>(storage.data());
        buffer = storage.data() + (64 - address % 64) % 64;
    }

    StretchCounter counter;
    std::vector<unsigned char> storage;
    unsigned char* buffer;
};

// Reads the `size` bytes at `offset`; nothing, or why they could not be.
std::string readExactly(const Plan& plan, std::int64_t offset, unsigned char* into,
                        std::size_t size) {
    const std::int64_t got = plan.readAt(offset, into, size);
    if (got < 0) {
        return std::strerror(errno);
    }
    return got == static_cast<std::int64_t>(size) ? std::string()
                                                  : "the file shrank while it was read";
}

// Takes in the piece that starts at `start` and runs on past its range
// further than a range reads ahead, a block at a time, to its end.
bool countLongPieceAt(const Plan& plan, RunControl& control, RangeWorker& worker,
                      std::int64_t start) {
    const std::lock_guard<std::mutex> oneAtATime(control.longPieces);
    LongPiece longPiece =
        startLongPiece(worker.counter.utf8, {start == plan.begin, true, plan.removeCarriageReturns},
                       plan.options.wordLimit);
    for (std::int64_t at = start; at != plan.end;) {
        if (stopped(control)) {
            return false;
        }
        const auto size =
            static_cast<std::size_t>(std::min<std::int64_t>(stepBytes, plan.end - at));
        if (const std::string failure = readExactly(plan, at, worker.buffer, size);
            !failure.empty()) {
            return stopRun(control, failure, false);
        }
        bool ended = false;
        extendLongPiece(longPiece, worker.buffer, worker.buffer + size, ended);
        if (overlong(longPiece)) {
            return stopRun(control, {}, true);
        }
        if (ended) {
            break;
        }
        at += static_cast<std::int64_t>(size);
    }
    finishLongPiece(longPiece, worker.counter.counts);
    return true;
}

// Counts the pieces that start in range `index`.
bool countRange(const Plan& plan, RunControl& control, RangeWorker& worker, std::size_t index) {
    const auto rangeBytes = static_cast<std::int64_t>(plan.options.rangeBytes);
    const std::int64_t rangeBegin = plan.begin + static_cast<std::int64_t>(index) * rangeBytes;
    const std::int64_t rangeEnd = std::min(rangeBegin + rangeBytes, plan.end);
    // From the byte before the range, which says whether a piece starts at
    // its first byte.
    const std::int64_t from = index == 0 ? plan.begin : rangeBegin - 1;
    unsigned char* const buffer = worker.buffer;
    const auto at = [&](std::int64_t offset) { return buffer + (offset - from); };
    const std::int64_t readLimit =
        rangeEnd + static_cast<std::int64_t>(plan.options.longPieceBytes);
    const std::int64_t firstReadEnd = std::min({rangeEnd + firstTailBytes, plan.end, readLimit});
    if (const std::string failure =
            readExactly(plan, from, buffer, static_cast<std::size_t>(firstReadEnd - from));
        !failure.empty()) {
        return stopRun(control, failure, false);
    }
    std::int64_t firstPiece = plan.begin;
    if (index != 0) {
        const unsigned char* const separator =
            std::find_if(at(from), at(rangeEnd - 1), isSeparatorByte);
        if (separator == at(rangeEnd - 1)) {
            return true;  // a piece from an earlier range covers this one
        }
        firstPiece = from + (separator - buffer) + 1;
    }
    // The last piece that starts here ends at the first separator from the
    // range's last byte on.
    std::int64_t stretchEnd = rangeEnd;
    bool atInputEnd = false;
    bool longPiece = false;
    if (rangeEnd == plan.end) {
        atInputEnd = true;
    } else if (!isSeparatorByte(*at(rangeEnd - 1))) {
        for (std::int64_t searched = rangeEnd, have = firstReadEnd;;) {
            const unsigned char* const separator =
                std::find_if(at(searched), at(have), isSeparatorByte);
            if (separator != at(have)) {
                stretchEnd = from + (separator - buffer) + 1;
                break;
            }
            searched = have;
            if (have == plan.end) {
                stretchEnd = have;
                atInputEnd = true;
                break;
            }
            if (have >= readLimit) {
                longPiece = true;
                break;
            }
            const auto size = static_cast<std::size_t>(std::min(
                {static_cast<std::int64_t>(stepBytes), plan.end - have, readLimit - have}));
            if (const std::string failure = readExactly(plan, have, at(have), size);
                !failure.empty()) {
                return stopRun(control, failure, false);
            }
            have += static_cast<std::int64_t>(size);
        }
    }
    if (longPiece) {
        // The stretch stops where the last piece starting in the range does.
        std::int64_t lastPiece = rangeEnd - 1;
        while (lastPiece > firstPiece && !isSeparatorByte(*at(lastPiece - 1))) {
            --lastPiece;
        }
        stretchEnd = lastPiece;
    }
    countStretch(worker.counter, at(firstPiece), at(stretchEnd),
                 {firstPiece == plan.begin, atInputEnd, plan.removeCarriageReturns});
    return !longPiece || countLongPieceAt(plan, control, worker, stretchEnd);
}

WordCounts failedCounts(const RunControl& control) {
    WordCounts counts;
    counts.readFailure = control.readFailure;
    counts.overlongWord = control.overlong;
    return counts;
}

}  // namespace

WordCounts countFileRanges(const ReadAt& readAt, std::int64_t begin, std::int64_t end,
                           bool removeCarriageReturns, const CountingOptions& options) {
    auto rangeBytes = static_cast<std::int64_t>(std::max<std::size_t>(options.rangeBytes, 1));
    const auto rangesOf = [&] {
        return static_cast<std::size_t>((end - begin + rangeBytes - 1) / rangeBytes);
    };
    // No more workers than there are ranges, nor than the bytes are worth.
    const std::int64_t bytesPerWorker = std::max<std::int64_t>(options.bytesPerWorker, 1);
    const auto worthWorkers =
        static_cast<std::uint64_t>((end - begin + bytesPerWorker - 1) / bytesPerWorker);
    const auto workers = static_cast<unsigned>(std::min<std::uint64_t>(
        {std::max(options.workers, 1U), std::max<std::size_t>(rangesOf(), 1),
         std::max<std::uint64_t>(worthWorkers, 1)}));
    if (workers == 1) {
        // Alone, a worker needs no large ranges to share out, and a smaller
        // buffer leaves more of the processor's cache to the tally.
        rangeBytes = std::min(rangeBytes, oneWorkerRangeBytes);
    }
    const std::size_t rangeCount = rangesOf();
    CountingOptions settled = options;
    settled.rangeBytes = static_cast<std::size_t>(rangeBytes);
    const Plan plan{readAt, begin, end, removeCarriageReturns, settled};
    RunControl control;

    if (workers == 1) {
        RangeWorker worker(plan);
        while (const std::optional<std::size_t> index = takeRange(control, rangeCount)) {
            if (!countRange(plan, control, worker, *index)) {
                return failedCounts(control);
            }
        }
        return std::move(worker.counter.counts);
    }

    SharedTally shared(workers);
    runWorkers(workers, [&](unsigned index, unsigned) {
        try {
            RangeWorker worker(plan);
            WordCounts& own = worker.counter.counts;
            while (const std::optional<std::size_t> range = takeRange(control, rangeCount)) {
                if (!countRange(plan, control, worker, *range)) {
                    return;
                }
                if (own.countMap.size() >= options.spillDistinct) {
                    handOver(own, shared, index);
                }
            }
            handOver(own, shared, index);
        } catch (...) {
            stopRun(control, {}, false);
            throw;
        }
    });
    if (!control.readFailure.empty() || control.overlong) {
        return failedCounts(control);
    }
    return joinShards(shared);
}
