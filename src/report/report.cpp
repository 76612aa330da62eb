// Formatting the report lines, on several threads for a large report, and
// writing them out in order.
#include "report/report.h"

#include <unistd.h>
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
    std::size_t unclaimed = 0;  // the first chunk no thread has claimed
    std::size_t sent = 0;       // chunks the caller has taken to send
    // How far beyond the chunk being sent a chunk may be claimed, which
    // bounds the memory a slow reader makes the report hold.
    std::size_t ahead = 0;
    std::exception_ptr failure;
    bool stopping = false;

    bool claimable() const { return unclaimed < texts.size() && unclaimed < sent + ahead; }
};

void sendFormattedInParallel(const std::vector<CountedWord>& entries, const LineFormat& format,
                             unsigned workers, const std::function<void(std::string_view)>& send) {
    // About one block's worth of lines of ordinary words per chunk.
    constexpr std::size_t chunkEntries = 4096;
    const std::size_t chunks = (entries.size() + chunkEntries - 1) / chunkEntries;
    FormattedChunks shared;
    shared.texts.resize(chunks);
    shared.ready.assign(chunks, 0);
    shared.ahead = 4 * std::size_t(workers);
    // Claims the next chunk under `lock` and formats it with the lock
    // released.
    const auto formatNext = [&](std::unique_lock<std::mutex>& lock) {
        const std::size_t chunk = shared.unclaimed++;
        lock.unlock();
        const CountedWord* const from = entries.data() + chunk * chunkEntries;
        const CountedWord* const end =
            entries.data() + std::min(entries.size(), (chunk + 1) * chunkEntries);
        std::string text;
        text.reserve(blockBytes + 256);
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
    TaskPool pool(workers);
    for (unsigned i = 1; i < workers; ++i) {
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
            const std::string text = std::move(shared.texts[chunk]);
            shared.sent = chunk + 1;
            lock.unlock();
            shared.changed.notify_all();
            send(text);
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
    if (lineByLine) {
        std::string line;
        for (const CountedWord& entry : entries) {
            line.clear();
            appendReportLine(line, entry, alphabetical, mayHoldSurrogates);
            send(line);
        }
        return;
    }
    const LineFormat format{alphabetical, mayHoldSurrogates};
    if (workers <= 1 || entries.size() < parallelReportFrom) {
        std::string block;
        block.reserve(blockBytes + 256);
        const CountedWord* const end = entries.data() + entries.size();
        for (const CountedWord* from = entries.data(); from != end;) {
            from = appendLines(block, from, end, format, blockBytes);
            send(block);
            block.clear();
        }
        return;
    }
    sendFormattedInParallel(entries, format, workers, send);
}

void printWordReport(const CountMap& countMap, bool alphabetical, unsigned workers,
                     bool mayHoldSurrogates) {
    const std::vector<CountedWord> entries =
        alphabetical ? alphabeticalWords(countMap, workers) : frequencyWords(countMap, workers);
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
