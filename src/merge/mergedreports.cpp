// The merge's reports: the alphabetical one through spools, the summary
// from the counts alone, the frequency report sorted as lexitally sorts its
// own; the merge run on ranges of words on several threads when the
// reports are plain files; and the lines that refuse the inputs.
#include "merge/mergedreports.h"

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "merge/merging.h"
#include "merge/rangemerge.h"
#include "merge/reportinput.h"
#include "merge/reportline.h"
#include "merge/spool.h"
#include "report/countedword.h"
#include "report/ordering.h"
#include "report/output.h"
#include "report/report.h"
#include "report/utf16order.h"
#include "threads/taskpool.h"

namespace {

constexpr const char* program = "lexitally-merge";

QByteArray displayName(const QByteArray& name) {
    return name == "-" ? QByteArray("standard input") : name;
}

void printFault(const MergeFault& fault, const QList<QByteArray>& names) {
    const QByteArray name = displayName(names[static_cast<int>(fault.input)]);
    if (fault.kind == FaultKind::unreadable) {
        if (fault.line == 0) {
            std::fprintf(stderr, "%s: cannot read %s\n", program, name.constData());
        } else {
            std::fprintf(stderr, "%s: cannot read %s after line %lld\n", program, name.constData(),
                         static_cast<long long>(fault.line));
        }
        return;
    }
    const char* what = "";
    switch (fault.kind) {
        case FaultKind::notOfTheForm:
            what = "not a line of an alphabetical report, \"word (count)\"";
            break;
        case FaultKind::zeroCount:
            what = "a count of 0";
            break;
        case FaultKind::countTooLarge:
            what = "a count past 9223372036854775807";
            break;
        case FaultKind::twice:
            what = "a word the report holds already";
            break;
        case FaultKind::outOfOrder:
            what = "out of order: a word before one above it";
            break;
        case FaultKind::sumTooLarge:
            what = "the word's counts add up past 9223372036854775807";
            break;
        case FaultKind::unreadable:
            break;
    }
    std::fprintf(stderr, "%s: %s:%lld: %s\n", program, name.constData(),
                 static_cast<long long>(fault.line), what);
}

void printSpoolFailure(int error) {
    std::fprintf(stderr, "%s: cannot write the merge to a temporary file in %s: %s\n", program,
                 Spool::folder().constData(), std::strerror(error));
}

// Opens every input, in order; the first that cannot be opened is named.
bool openInputs(const QList<QByteArray>& names, unsigned workers,
                std::vector<std::unique_ptr<ReportInput>>& inputs) {
    for (const QByteArray& name : names) {
        auto input = std::make_unique<ReportInput>();
        const int error = input->open(name, workers);
        if (error != 0) {
            std::fprintf(stderr, "%s: cannot read %s: %s\n", program, displayName(name).constData(),
                         std::strerror(error));
            return false;
        }
        inputs.push_back(std::move(input));
    }
    return true;
}

// The merge, each range's words into a new sink of `sinks`.
template <typename Sink>
MergeResult runMerge(std::vector<std::unique_ptr<ReportInput>>& inputs, unsigned workers,
                     std::vector<std::unique_ptr<Sink>>& sinks) {
    return mergeReports(inputs, workers, [&sinks]() -> MergedWords& {
        return *sinks.emplace_back(std::make_unique<Sink>());
    });
}

// Whether the merge may be reported: else says why.
bool cleanly(const MergeResult& result, const QList<QByteArray>& names) {
    if (result.fault) {
        printFault(*result.fault, names);
        return false;
    }
    if (result.tooManyWords) {
        std::fprintf(stderr, "%s: the reports hold more than 9223372036854775807 words in all\n",
                     program);
        return false;
    }
    return true;
}

// The words taken aside, added into the merge's words, both in the
// alphabetical report's order; `add(word, count)` gets the result in order.
// false when a sum passes 2^63-1.
template <typename Words, typename Add>
bool addAside(const std::vector<AsideWord>& aside, Words&& nextMerged, Add&& add) {
    std::string_view word;
    std::int64_t count = 0;
    bool more = nextMerged(word, count);
    for (const AsideWord& entry : aside) {
        while (more && precedesInUtf16(word, entry.word)) {
            add(word, count);
            more = nextMerged(word, count);
        }
        if (more && word == entry.word) {
            if (!addCount(count, entry.count)) {
                return false;
            }
            add(word, count);
            more = nextMerged(word, count);
            continue;
        }
        add(entry.word, entry.count);
    }
    while (more) {
        add(word, count);
        more = nextMerged(word, count);
    }
    return true;
}

void printSumTooLarge() {
    std::fprintf(stderr, "%s: a word's counts add up past 9223372036854775807\n", program);
}

void appendLine(std::string& out, std::string_view word, std::int64_t count) {
    appendReportLine(out, CountedWord{count, word}, true, false);
}

// The lines a range merged into its spool.
struct SpooledLines : MergedWords {
    void add(std::string_view word, std::int64_t count) override {
        line.clear();
        appendLine(line, word, count);
        spool.write(line);
        ++lines;
    }
    Spool spool;
    std::string line;
    std::int64_t lines = 0;
};

// Reads the lines of spools one after the other, as one report.
class SpoolsReader {
public:
    explicit SpoolsReader(std::vector<int> descriptors) : files(std::move(descriptors)) {}

    bool next(std::string_view& word, std::int64_t& count) {
        for (;;) {
            if (!current) {
                if (index == files.size()) {
                    return false;
                }
                current = std::make_unique<ReportInput>();
                if (current->openDescriptor(files[index++], false, 1) != 0) {
                    failed = true;
                    return false;
                }
            }
            std::string_view text;
            std::string_view keep;
            ReportLine parsed;
            if (current->nextLine(text, keep) && parseReportLine(text, parsed) == LineFault::none) {
                word = parsed.word;
                count = parsed.count;
                return true;
            }
            failed = failed || current->readFailed();
            current.reset();
        }
    }
    bool readFailed() const { return failed; }

private:
    std::vector<int> files;
    std::size_t index = 0;
    std::unique_ptr<ReportInput> current;
    bool failed = false;
};

// Copies each spool to standard output in turn.
bool copyOut(const std::vector<int>& descriptors) {
    std::vector<char> block(std::size_t(1) << 20);
    for (const int descriptor : descriptors) {
        for (;;) {
            const ssize_t got = read(descriptor, block.data(), block.size());
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                return false;
            }
            if (got == 0) {
                break;
            }
            writeOut(block.data(), static_cast<std::size_t>(got));
        }
    }
    return true;
}

// Finishes the spools; their descriptors, or nothing when one failed.
template <typename Sinks, typename SpoolOf>
std::optional<std::vector<int>> finishSpools(Sinks& sinks, SpoolOf&& spoolOf) {
    std::vector<int> descriptors;
    for (auto& sink : sinks) {
        Spool& spool = spoolOf(*sink);
        if (!spool.finish()) {
            printSpoolFailure(spool.error());
            return std::nullopt;
        }
        if (spool.descriptor() >= 0) {
            descriptors.push_back(spool.descriptor());
        }
    }
    return descriptors;
}

int printAlphabetical(const QList<QByteArray>& names, unsigned workers) {
    std::vector<std::unique_ptr<ReportInput>> inputs;
    if (!openInputs(names, workers, inputs)) {
        return 1;
    }
    std::vector<std::unique_ptr<SpooledLines>> sinks;
    const MergeResult result = runMerge(inputs, workers, sinks);
    if (!cleanly(result, names)) {
        return 1;
    }
    const auto spools =
        finishSpools(sinks, [](SpooledLines& sink) -> Spool& { return sink.spool; });
    if (!spools) {
        return 1;
    }
    if (result.aside.empty()) {
        if (!copyOut(*spools)) {
            printSpoolFailure(errno);
            return 1;
        }
        return 0;
    }
    // The words taken aside go in where they belong, through one more
    // spool, since their sums may yet fail.
    SpoolsReader merged(*spools);
    SpooledLines whole;
    const bool added = addAside(
        result.aside,
        [&merged](std::string_view& word, std::int64_t& count) { return merged.next(word, count); },
        [&whole](std::string_view word, std::int64_t count) { whole.add(word, count); });
    if (!added) {
        printSumTooLarge();
        return 1;
    }
    if (merged.readFailed() || !whole.spool.finish()) {
        printSpoolFailure(whole.spool.error() != 0 ? whole.spool.error() : EIO);
        return 1;
    }
    if (whole.spool.descriptor() >= 0 && !copyOut({whole.spool.descriptor()})) {
        printSpoolFailure(errno);
        return 1;
    }
    return 0;
}

// How many words a range merged; those with a '?' are spooled, for the
// words taken aside may be among them.
struct CountedWords : MergedWords {
    void add(std::string_view word, std::int64_t count) override {
        ++distinct;
        if (mayStandForSurrogate(word)) {
            questioned.add(word, count);
        }
    }
    std::int64_t distinct = 0;
    SpooledLines questioned;
};

int printSummary(const QList<QByteArray>& names, unsigned workers) {
    std::vector<std::unique_ptr<ReportInput>> inputs;
    if (!openInputs(names, workers, inputs)) {
        return 1;
    }
    std::vector<std::unique_ptr<CountedWords>> sinks;
    const MergeResult result = runMerge(inputs, workers, sinks);
    if (!cleanly(result, names)) {
        return 1;
    }
    std::int64_t distinct = 0;
    for (const auto& sink : sinks) {
        distinct += sink->distinct;
    }
    if (!result.aside.empty()) {
        const auto spools =
            finishSpools(sinks, [](CountedWords& sink) -> Spool& { return sink.questioned.spool; });
        if (!spools) {
            return 1;
        }
        SpoolsReader merged(*spools);
        std::int64_t together = 0;
        const bool added = addAside(
            result.aside,
            [&merged](std::string_view& word, std::int64_t& count) {
                return merged.next(word, count);
            },
            [&together](std::string_view, std::int64_t) { ++together; });
        if (!added) {
            printSumTooLarge();
            return 1;
        }
        if (merged.readFailed()) {
            printSpoolFailure(EIO);
            return 1;
        }
        // The spooled words are among those already counted.
        std::int64_t spooled = 0;
        for (const auto& sink : sinks) {
            spooled += sink->questioned.lines;
        }
        distinct += together - spooled;
    }
    const std::string summary =
        std::to_string(result.words) + " (" + std::to_string(distinct) + ")\n";
    writeOut(summary.data(), summary.size());
    return 0;
}

// The words of the merge in the frequency report: held in blocks that never
// move, each word viewed where it lies.
class HeldWords {
public:
    std::string_view hold(std::string_view word) {
        if (blocks.empty() || blockSize - used < word.size()) {
            blocks.push_back(std::make_unique<char[]>(std::max(blockSize, word.size())));
            used = 0;
        }
        char* const place = blocks.back().get() + used;
        std::memcpy(place, word.data(), word.size());
        used += word.size();
        return {place, word.size()};
    }

private:
    static constexpr std::size_t blockSize = std::size_t(4) << 20;
    std::vector<std::unique_ptr<char[]>> blocks;
    std::size_t used = 0;
};

struct HeldEntries : MergedWords {
    void add(std::string_view word, std::int64_t count) override {
        entries.push_back(CountedWord{count, held.hold(word)});
    }
    HeldWords held;
    std::vector<CountedWord> entries;
};

// The ranges' words one after the other, in one array for the sort.  The
// array's pages are first touched on as many threads as there are ranges,
// each range's share, and each range's words are copied there by a thread
// of its own: tens of megabytes written on one thread, a page fault every
// 4 KiB, cost as much as sorting them.
std::vector<CountedWord> joinedEntries(std::vector<std::unique_ptr<HeldEntries>>& sinks,
                                       unsigned workers) {
    std::vector<std::size_t> starts;
    std::size_t total = 0;
    for (const auto& sink : sinks) {
        starts.push_back(total);
        total += sink->entries.size();
    }
    std::vector<CountedWord> entries;
    entries.reserve(total);
    // Declared after what its tasks use, so that it has finished them before
    // any of that goes, even when an exception leaves early.
    TaskPool pool(static_cast<unsigned>(std::min<std::size_t>(workers, sinks.size())));
    // The storage itself, bytes not yet holding entries: the entries are
    // made there once every page is in.
    auto* const storage = reinterpret_cast<unsigned char*>(entries.data());
    for (std::size_t s = 0; s < sinks.size(); ++s) {
        pool.submit([storage, &starts, &sinks, s] {
            std::memset(storage + starts[s] * sizeof(CountedWord), 0,
                        sinks[s]->entries.size() * sizeof(CountedWord));
        });
    }
    pool.wait();
    entries.resize(total);
    for (std::size_t s = 0; s < sinks.size(); ++s) {
        pool.submit([&entries, &sinks, &starts, s] {
            std::vector<CountedWord>& words = sinks[s]->entries;
            std::copy(words.begin(), words.end(),
                      entries.begin() + static_cast<std::ptrdiff_t>(starts[s]));
            std::vector<CountedWord>().swap(words);
        });
    }
    pool.wait();
    return entries;
}

int printFrequency(const QList<QByteArray>& names, unsigned workers) {
    std::vector<std::unique_ptr<ReportInput>> inputs;
    if (!openInputs(names, workers, inputs)) {
        return 1;
    }
    std::vector<std::unique_ptr<HeldEntries>> sinks;
    const MergeResult result = runMerge(inputs, workers, sinks);
    if (!cleanly(result, names)) {
        return 1;
    }
    std::vector<CountedWord> entries = joinedEntries(sinks, workers);
    HeldEntries aside;
    if (!result.aside.empty()) {
        std::size_t next = 0;
        const bool added = addAside(
            result.aside,
            [&](std::string_view& word, std::int64_t& count) {
                if (next == entries.size()) {
                    return false;
                }
                word = entries[next].word;
                count = entries[next].count;
                ++next;
                return true;
            },
            [&aside](std::string_view word, std::int64_t count) { aside.add(word, count); });
        if (!added) {
            printSumTooLarge();
            return 1;
        }
        entries.swap(aside.entries);
    }
    sortByCount(entries, workers);
    printWordReport(entries, false, workers, false);
    return 0;
}

}  // namespace

int printMergedReport(const QList<QByteArray>& names, MergedReport report, unsigned workers) {
    switch (report) {
        case MergedReport::alphabetical:
            return printAlphabetical(names, workers);
        case MergedReport::summary:
            return printSummary(names, workers);
        case MergedReport::frequency:
            break;
    }
    return printFrequency(names, workers);
}
