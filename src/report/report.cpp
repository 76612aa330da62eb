// Formatting the report lines, on several threads for a large report, and
// writing them out in order.
#include "report/report.h"

#include <unistd.h>
#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>

#include "report/ordering.h"
#include "report/output.h"
#include "threads/taskpool.h"

namespace {

char* appendDecimal(char* out, std::int64_t value) {
    return std::to_chars(out, out + 20, value).ptr;
}

constexpr std::size_t blockBytes = 1 << 16;

// The entries formatted together when the report is formatted in parallel:
// about one block's worth of lines of ordinary words.
constexpr std::size_t chunkEntries = 4096;

// The most bytes the line of `entry` takes: its word's (an encoded lone
// surrogate's three print as one '?'), its count's digits, the brackets, a
// space and the line feed.
std::size_t lineBytesAtMost(const CountedWord& entry) {
    std::size_t digits = 1;
    for (std::int64_t rest = entry.count; rest >= 10; rest /= 10) {
        ++digits;
    }
    return entry.word.size() + digits + 4;
}

// The room the report's buffers need, known from the words before a byte
// of it goes out, so that it is taken then: a report that ran out of memory
// half-way would leave a script the lines before as if they were all.
struct ReportRoom {
    std::size_t longestLine = 0;
    std::size_t largestChunk = 0;  // of chunkEntries lines
};

ReportRoom roomFor(const std::vector<CountedWord>& entries) {
    ReportRoom room;
    std::size_t chunk = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t line = lineBytesAtMost(entries[i]);
        room.longestLine = std::max(room.longestLine, line);
        chunk += line;
        if ((i + 1) % chunkEntries == 0 || i + 1 == entries.size()) {
            room.largestChunk = std::max(room.largestChunk, chunk);
            chunk = 0;
        }
    }
    return room;
}

struct LineFormat {
    bool alphabetical;
    bool mayHoldSurrogates;
};

// Appends the lines of the entries from `from` on until the block holds at
// least `untilBytes` or `end` is reached; returns where it stopped.
const CountedWord* appendLines(std::string& block, const CountedWord* from, const CountedWord* end,
                               const LineFormat& format, std::size_t untilBytes) {
    // The words lie scattered through the tally's arena.  Asking for each
    // one's bytes some lines before it is printed lets the loads of many
    // words overlap instead of waiting on memory one after the other.
    constexpr std::ptrdiff_t wordsAhead = 16;
    for (; from != end && block.size() < untilBytes; ++from) {
        if (end - from > wordsAhead) {
            __builtin_prefetch(from[wordsAhead].word.data());
        }
        appendReportLine(block, *from, format.alphabetical, format.mayHoldSurrogates);
    }
    return from;
}

// What the caller and the formatting threads share while a report is
// formatted in parallel: the report is cut into chunks of whole lines, each
// formatted by whichever thread claims it, the caller among them, and sent
// in order by the caller.
struct FormattedChunks {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> texts;
    std::vector<char> ready;
    // Buffers of the largest chunk's size, one for each chunk that may be
    // claimed and not yet sent and one for the chunk being sent: taken
    // before the first line goes out, and never outgrown.
    std::vector<std::string> spare;
    std::size_t unclaimed = 0;  // the first chunk no thread has claimed
    std::size_t sent = 0;       // chunks the caller has taken to send
    // How far beyond the chunk being sent a chunk may be claimed, which
    // bounds the memory a slow reader makes the report hold.
    std::size_t ahead = 0;
    std::exception_ptr failure;
    bool stopping = false;

    bool claimable() const {
        return unclaimed < texts.size() && unclaimed < sent + ahead && !spare.empty();
    }
};

// How many chunks may be formatted ahead of the one being sent, for each
// formatting thread.
constexpr std::size_t chunksAheadPerThread = 4;

// The buffers the report takes on `formatters` threads (see
// FormattedChunks::spare); throws std::bad_alloc when they do not fit.
std::vector<std::string> chunkBuffers(unsigned formatters, std::size_t largestChunk) {
    std::vector<std::string> buffers(chunksAheadPerThread * formatters + 1);
    for (std::string& buffer : buffers) {
        buffer.reserve(largestChunk);
    }
    return buffers;
}

void sendFormattedInParallel(const std::vector<CountedWord>& entries, const LineFormat& format,
                             unsigned formatters, std::vector<std::string> buffers,
                             const std::function<void(std::string_view)>& send) {
    const std::size_t chunks = (entries.size() + chunkEntries - 1) / chunkEntries;
    FormattedChunks shared;
    shared.texts.resize(chunks);
    shared.ready.assign(chunks, 0);
    shared.ahead = chunksAheadPerThread * std::size_t(formatters);
    shared.spare = std::move(buffers);
    // Claims the next chunk and a buffer under `lock` and formats it with
    // the lock released.
    const auto formatNext = [&](std::unique_lock<std::mutex>& lock) {
        const std::size_t chunk = shared.unclaimed++;
        std::string text = std::move(shared.spare.back());
        shared.spare.pop_back();
        lock.unlock();
        const CountedWord* const from = entries.data() + chunk * chunkEntries;
        const CountedWord* const end =
            entries.data() + std::min(entries.size(), (chunk + 1) * chunkEntries);
        text.clear();
        appendLines(text, from, end, format, std::string::npos);
        lock.lock();
        shared.texts[chunk] = std::move(text);
        shared.ready[chunk] = 1;
        shared.changed.notify_all();
    };
    const auto formatAhead = [&shared, &formatNext, chunks] {
        std::unique_lock<std::mutex> lock(shared.mutex);
        try {
            for (;;) {
                shared.changed.wait(lock, [&] {
                    return shared.stopping || shared.failure || shared.unclaimed == chunks ||
                           shared.claimable();
                });
                if (shared.stopping || shared.failure || shared.unclaimed == chunks) {
                    return;
                }
                formatNext(lock);
            }
        } catch (...) {
            if (!lock.owns_lock()) {
                lock.lock();
            }
            if (!shared.failure) {
                shared.failure = std::current_exception();
            }
            shared.changed.notify_all();
        }
    };
    TaskPool pool(formatters);
    for (unsigned i = 1; i < formatters; ++i) {
        pool.submit(formatAhead);
    }
    try {
        for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
            std::unique_lock<std::mutex> lock(shared.mutex);
            // While the next chunk to send is not ready, the caller formats
            // one of the next ones itself if it may.
            while (!shared.ready[chunk]) {
                if (shared.failure) {
                    std::rethrow_exception(shared.failure);
                }
                if (shared.claimable()) {
                    formatNext(lock);
                } else {
                    shared.changed.wait(lock);
                }
            }
            std::string text = std::move(shared.texts[chunk]);
            shared.sent = chunk + 1;
            lock.unlock();
            send(text);
            lock.lock();
            shared.spare.push_back(std::move(text));  // within the room it was given
            lock.unlock();
            shared.changed.notify_all();
        }
    } catch (...) {
        // The threads must not wait for chunks that will never be sent.
        {
            const std::lock_guard<std::mutex> lock(shared.mutex);
            shared.stopping = true;
        }
        shared.changed.notify_all();
        throw;
    }
}

}  // namespace

void appendPrintedWord(std::string& out, std::string_view word, bool mayHoldSurrogates) {
    if (!mayHoldSurrogates) {
        out.append(word);
        return;
    }
    // An encoded surrogate is the only thing in a key that starts ED A0..ED BF.
    std::size_t from = 0;
    for (std::size_t at = word.find('\xED'); at != std::string_view::npos;
         at = word.find('\xED', at + 1)) {
        if (static_cast<unsigned char>(word[at + 1]) >= 0xA0) {
            out.append(word, from, at - from);
            out.push_back('?');
            from = at + 3;
            at += 2;
        }
    }
    out.append(word, from, std::string_view::npos);
}

void appendReportLine(std::string& out, const CountedWord& entry, bool alphabetical,
                      bool mayHoldSurrogates) {
    char digits[24];
    if (alphabetical) {
        appendPrintedWord(out, entry.word, mayHoldSurrogates);
        digits[0] = ' ';
        digits[1] = '(';
        char* end = appendDecimal(digits + 2, entry.count);
        *end++ = ')';
        *end++ = '\n';
        out.append(digits, end);
        return;
    }
    digits[0] = '(';
    char* end = appendDecimal(digits + 1, entry.count);
    *end++ = ')';
    *end++ = ' ';
    out.append(digits, end);
    appendPrintedWord(out, entry.word, mayHoldSurrogates);
    out.push_back('\n');
}

void sendReportLines(const std::vector<CountedWord>& entries, bool alphabetical, unsigned workers,
                     bool mayHoldSurrogates, bool lineByLine,
                     const std::function<void(std::string_view)>& send) {
    const ReportRoom room = roomFor(entries);
    if (lineByLine) {
        std::string line;
        line.reserve(room.longestLine);
        for (const CountedWord& entry : entries) {
            line.clear();
            appendReportLine(line, entry, alphabetical, mayHoldSurrogates);
            send(line);
        }
        return;
    }
    const LineFormat format{alphabetical, mayHoldSurrogates};
    // No more threads than chunks to format; where the buffers of as many
    // do not fit, fewer threads need fewer of them.
    const std::size_t chunks = (entries.size() + chunkEntries - 1) / chunkEntries;
    auto formatters = static_cast<unsigned>(std::min<std::size_t>(workers, chunks));
    if (entries.size() < parallelReportFrom) {
        formatters = 1;
    }
    for (; formatters > 1; formatters /= 2) {
        std::vector<std::string> buffers;
        try {
            buffers = chunkBuffers(formatters, room.largestChunk);
        } catch (const std::bad_alloc&) {
            continue;
        }
        sendFormattedInParallel(entries, format, formatters, std::move(buffers), send);
        return;
    }
    // A block ends with the line that takes it past blockBytes.
    std::string block;
    block.reserve(blockBytes + room.longestLine);
    const CountedWord* const end = entries.data() + entries.size();
    for (const CountedWord* from = entries.data(); from != end;) {
        from = appendLines(block, from, end, format, blockBytes);
        send(block);
        block.clear();
    }
}

std::vector<CountedWord> wordsInReportOrder(const CountMap& countMap, bool alphabetical,
                                            unsigned workers) {
    return alphabetical ? alphabeticalWords(countMap, workers) : frequencyWords(countMap, workers);
}

void printWordReport(const std::vector<CountedWord>& entries, bool alphabetical, unsigned workers,
                     bool mayHoldSurrogates) {
    // The whole report is known before its first line, so only a reader
    // watching a terminal gains from seeing each line as it is made.
    const bool lineByLine = isatty(fileno(stdout)) == 1;
    sendReportLines(entries, alphabetical, workers, mayHoldSurrogates, lineByLine,
                    [](std::string_view block) {
                        writeOut(block.data(), block.size());
                        flushOut();
                    });
}

void printCountSummary(const WordCounts& counts) {
    printPiece(QString::number(counts.words));
    printPiece(QLatin1String(" (") + QString::number(qint64(counts.countMap.size())) +
               QLatin1String(")\n"));
}
