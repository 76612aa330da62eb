#include "report.h"

#include <unistd.h>
#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <utility>

#include "introsort.h"
#include "output.h"
#include "parallelsort.h"
#include "taskpool.h"

namespace {

// Decodes the code point whose first byte is at `i` and steps past it.  The
// bytes are well-formed: the tally only holds what appendWtf8 made.
char32_t decodeAt(std::string_view bytes, std::size_t& i) {
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        i += 1;
        return lead;
    }
    if (lead < 0xE0) {
        i += 2;
        return (char32_t(lead & 0x1F) << 6) | (byte(i - 1) & 0x3F);
    }
    if (lead < 0xF0) {
        i += 3;
        return (char32_t(lead & 0x0F) << 12) | (char32_t(byte(i - 2) & 0x3F) << 6) |
               (byte(i - 1) & 0x3F);
    }
    i += 4;
    return (char32_t(lead & 0x07) << 18) | (char32_t(byte(i - 3) & 0x3F) << 12) |
           (char32_t(byte(i - 2) & 0x3F) << 6) | (byte(i - 1) & 0x3F);
}

// The UTF-16 code units of a word's bytes, one at a time, from a code point
// boundary on.
struct Utf16Units {
    std::string_view bytes;
    std::size_t next;
    char16_t pendingLow = 0;  // second half of a pair already begun

    bool done() const { return pendingLow == 0 && next == bytes.size(); }

    char16_t take() {
        if (pendingLow != 0) {
            return std::exchange(pendingLow, char16_t(0));
        }
        const char32_t codePoint = decodeAt(bytes, next);
        if (codePoint < 0x10000) {
            return static_cast<char16_t>(codePoint);
        }
        pendingLow = static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
        return static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
    }
};

bool unitsPrecede(Utf16Units a, Utf16Units b) {
    while (!a.done()) {
        if (b.done()) {
            return false;
        }
        const char16_t unitA = a.take();
        const char16_t unitB = b.take();
        if (unitA != unitB) {
            return unitA < unitB;
        }
    }
    return !b.done();
}

// Lead bytes of U+D000..U+FFFF, which hold the surrogates and U+E000..U+FFFF.
bool leadsHighBmp(unsigned char lead) { return lead >= 0xED && lead <= 0xEF; }
bool leadsSupplementary(unsigned char lead) { return lead >= 0xF0; }

// Whether x and y, eight bytes from the same place in two words, settle
// which word comes first: they differ, and their first differing byte decides
// in byte order unless both bytes lead code points from U+D000 on (see
// precedesInUtf16).  A shorter word's zero padding is below any byte of the
// longer one but a U+0000, and there the two are equal.
bool bytesDecide(std::uint64_t x, std::uint64_t y) {
    if (x == y) {
        return false;
    }
    const int shift = 56 - (__builtin_clzll(x ^ y) & ~7);
    return ((x >> shift) & 0xFF) < 0xED || ((y >> shift) & 0xFF) < 0xED;
}

// precedesInUtf16 for words whose heads are filled in.
bool alphabeticallyBefore(const CountedWord& a, const CountedWord& b) {
    if (bytesDecide(a.head, b.head)) {
        return a.head < b.head;
    }
    if (a.head == b.head && bytesDecide(a.next, b.next)) {
        return a.next < b.next;
    }
    return precedesInUtf16(a.word, b.word);
}

// The two orderings as lambdas rather than function pointers, so that the
// sorts' comparisons are inlined.
const auto byWord = [](const CountedWord& a, const CountedWord& b) {
    return alphabeticallyBefore(a, b);
};
const auto byCount = [](const CountedWord& a, const CountedWord& b) {
    return compareByCount(a, b);
};

char* appendDecimal(char* out, std::int64_t value) {
    return std::to_chars(out, out + 20, value).ptr;
}

CountedWord countedWord(const CountMap::Entry& entry) {
    const std::string_view rest = entry.word.size() > 8 ? entry.word.substr(8) : "";
    return {entry.count, entry.word, leadingBytes(entry.word), leadingBytes(rest)};
}

// The alphabetical sort on several threads first deals the words into
// buckets by their first two bytes, ordered so that every word of a bucket
// comes before every word of a later one; the buckets are then sorted
// independently.  Byte order is UTF-16 order but where a character above
// U+FFFF meets one from U+D000 to U+FFFF (see precedesInUtf16): so the lead
// bytes ED (U+D000..U+DFFF, lone surrogates included) and F0..F4 share one
// place, just before EE and EF (U+E000..U+FFFF), and the word's order
// within it is left to the sort.
constexpr std::size_t bucketCount = 1 << 16;

unsigned leadPlace(unsigned char lead) { return lead >= 0xF0 ? 0xED : lead; }

std::size_t bucketOf(std::string_view word) {
    const auto first = static_cast<unsigned char>(word.empty() ? 0 : word[0]);
    const auto second = static_cast<unsigned char>(word.size() < 2 ? 0 : word[1]);
    const unsigned place = leadPlace(first);
    if (place == 0xED) {
        return std::size_t(place) << 8;
    }
    // After an ASCII character the second byte leads a character itself;
    // after a lead byte it continues the first, in code point order.
    return std::size_t(place) << 8 | (first < 0x80 ? leadPlace(second) : second);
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

std::uint64_t leadingBytes(std::string_view word) {
    std::uint64_t head = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        head = (head << 8) | (i < word.size() ? static_cast<unsigned char>(word[i]) : 0U);
    }
    return head;
}

bool precedesInUtf16(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    const auto [mismatchA, mismatchB] = std::mismatch(a.begin(), a.begin() + common, b.begin());
    const std::size_t at = static_cast<std::size_t>(mismatchA - a.begin());
    if (at == common) {
        return a.size() < b.size();
    }
    const auto x = static_cast<unsigned char>(*mismatchA);
    const auto y = static_cast<unsigned char>(*mismatchB);
    // UTF-8 bytes compare in code point order, which is UTF-16 order except
    // where a character above U+FFFF meets one from U+D800 to U+FFFF: its
    // leading surrogate puts it before U+E000..U+FFFF, and next to a lone
    // surrogate only the units decide.  So the units decide whenever a
    // supplementary lead byte meets one of ED..EF; differing continuation
    // bytes belong to code points with the same lead, where byte order holds.
    const bool unitsDecide =
        (leadsSupplementary(x) && leadsHighBmp(y)) || (leadsSupplementary(y) && leadsHighBmp(x));
    if (!unitsDecide) {
        return x < y;
    }
    return unitsPrecede(Utf16Units{a, at}, Utf16Units{b, at});
}

std::vector<CountedWord> alphabeticalWords(const CountMap& countMap, unsigned workers) {
    if (workers <= 1 || countMap.size() < parallelReportFrom) {
        std::vector<CountedWord> entries;
        entries.reserve(countMap.size());
        for (const CountMap::Entry entry : countMap) {
            entries.push_back(countedWord(entry));
        }
        introsort(entries.begin(), entries.end(), byWord);
        return entries;
    }
    // Two walks over the tally.  The first, on the calling thread, counts
    // the words of each bucket in each of `workers` segments of the tally
    // and notes where each segment starts; then every word has its place,
    // and the second walk puts each word there, each segment on a thread of
    // its own, so the buckets need no second array to be gathered in.
    const std::size_t segmentSize = (countMap.size() + workers - 1) / workers;
    std::vector<CountMap::const_iterator> segmentStarts;
    std::vector<std::size_t> next(std::size_t(workers) * bucketCount, 0);
    std::vector<std::size_t> bounds(bucketCount + 1, 0);
    std::vector<CountedWord> entries;
    {
        // Declared after what its tasks use, so that it has finished them
        // before any of that goes, even when an exception leaves early.
        TaskPool pool(workers);
        // The array is made on another thread meanwhile: touching each of
        // its pages for the first time costs about as much as the walk.
        pool.submit([&entries, &countMap] { entries = std::vector<CountedWord>(countMap.size()); });
        std::size_t index = 0;
        for (auto word = countMap.begin(); word != countMap.end(); ++word, ++index) {
            if (index % segmentSize == 0) {
                segmentStarts.push_back(word);
            }
            ++next[index / segmentSize * bucketCount + bucketOf((*word).word)];
        }
        std::size_t place = 0;
        for (std::size_t bucket = 0; bucket < bucketCount; ++bucket) {
            bounds[bucket] = place;
            for (std::size_t segment = 0; segment < segmentStarts.size(); ++segment) {
                std::size_t& count = next[segment * bucketCount + bucket];
                place += std::exchange(count, place);
            }
        }
        bounds[bucketCount] = place;
        pool.wait();
        for (std::size_t segment = 0; segment < segmentStarts.size(); ++segment) {
            pool.submit([&, segment] {
                std::size_t* const places = next.data() + segment * bucketCount;
                const std::size_t size =
                    std::min(segmentSize, countMap.size() - segment * segmentSize);
                auto word = segmentStarts[segment];
                for (std::size_t i = 0; i < size; ++i, ++word) {
                    const CountMap::Entry entry = *word;
                    entries[places[bucketOf(entry.word)]++] = countedWord(entry);
                }
            });
        }
        pool.wait();
    }
    sortRangesInParallel(entries.begin(), bounds, byWord, workers);
    return entries;
}

std::vector<CountedWord> frequencyWords(const CountMap& countMap, unsigned workers) {
    std::vector<CountedWord> entries = alphabeticalWords(countMap, workers);
    if (workers <= 1 || entries.size() < parallelReportFrom) {
        introsort(entries.begin(), entries.end(), byCount);
    } else {
        parallelIntrosort(entries.begin(), entries.end(), byCount, workers);
    }
    return entries;
}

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
