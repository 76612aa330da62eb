// Counting a file in ranges that the workers take in any order.
#include "count/fileranges.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "count/longword.h"
#include "tally/sharedtally.h"
#include "threads/taskpool.h"

namespace {

// How far a range reads on past its end at a time to finish its last piece,
// and how much of a long piece is taken in at a time.
constexpr std::size_t stepBytes = std::size_t(1) << 16;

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
    bool readFailed = false;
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

// Stops the run for every worker; always false, for the caller to return.
bool stopRun(RunControl& control, bool readFailed, bool overlong) {
    const std::lock_guard<std::mutex> lock(control.mutex);
    control.stopped = true;
    control.readFailed = control.readFailed || readFailed;
    control.overlong = control.overlong || overlong;
    return false;
}

// A worker's own: its tally and a buffer for one range and what it reads
// past the range's end, starting at a 64-byte boundary, where the kernel
// copies a read several times faster than to most other addresses.
struct RangeWorker {
    explicit RangeWorker(const Plan& plan)
        : storage(plan.options.rangeBytes + 1 + std::max(plan.options.longPieceBytes, stepBytes) +
                  stretchPaddingBytes + 64) {
        const auto address = reinterpret_cast<std::uintptr_t>(storage.data());
        buffer = storage.data() + (64 - address % 64) % 64;
    }

    StretchCounter counter;
    std::vector<unsigned char> storage;
    unsigned char* buffer;
};

bool readExactly(const Plan& plan, std::int64_t offset, unsigned char* into, std::size_t size) {
    return plan.readAt(offset, into, size) == static_cast<std::int64_t>(size);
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
        if (!readExactly(plan, at, worker.buffer, size)) {
            return stopRun(control, true, false);
        }
        bool ended = false;
        extendLongPiece(longPiece, worker.buffer, worker.buffer + size, ended);
        if (overlong(longPiece)) {
            return stopRun(control, false, true);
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
    if (!readExactly(plan, from, buffer, static_cast<std::size_t>(rangeEnd - from))) {
        return stopRun(control, true, false);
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
        const std::int64_t readLimit =
            rangeEnd + static_cast<std::int64_t>(plan.options.longPieceBytes);
        for (std::int64_t have = rangeEnd;;) {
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
            if (!readExactly(plan, have, at(have), size)) {
                return stopRun(control, true, false);
            }
            const unsigned char* const separator =
                std::find_if(at(have), at(have) + size, isSeparatorByte);
            if (separator != at(have) + size) {
                stretchEnd = from + (separator - buffer) + 1;
                break;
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
    counts.readFailed = control.readFailed;
    counts.overlongWord = control.overlong;
    return counts;
}

}  // namespace

WordCounts countFileRanges(const ReadAt& readAt, std::int64_t begin, std::int64_t end,
                           bool removeCarriageReturns, const CountingOptions& options) {
    const auto rangeBytes = static_cast<std::int64_t>(std::max<std::size_t>(options.rangeBytes, 1));
    const auto rangeCount = static_cast<std::size_t>((end - begin + rangeBytes - 1) / rangeBytes);
    CountingOptions settled = options;
    settled.rangeBytes = static_cast<std::size_t>(rangeBytes);
    const Plan plan{readAt, begin, end, removeCarriageReturns, settled};
    RunControl control;
    unsigned workers = std::max(options.workers, 1U);
    if (end - begin < options.smallInputBytes) {
        workers = 1;
    }
    workers =
        static_cast<unsigned>(std::min<std::size_t>(workers, std::max<std::size_t>(rangeCount, 1)));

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
            stopRun(control, false, false);
            throw;
        }
    });
    if (control.readFailed || control.overlong) {
        return failedCounts(control);
    }
    return joinShards(shared);
}
