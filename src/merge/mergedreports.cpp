// The merge's reports: the alphabetical one through a spool, the summary
// from the counts alone, the frequency report sorted as lexitally sorts its
// own; and the lines that refuse the inputs.
#include "merge/mergedreports.h"

#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "merge/merging.h"
#include "merge/reportinput.h"
#include "merge/reportline.h"
#include "merge/spool.h"
#include "report/countedword.h"
#include "report/ordering.h"
#include "report/output.h"
#include "report/report.h"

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
    std::string what;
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
            what = "the word of line " + std::to_string(fault.earlierLine) + " again";
            break;
        case FaultKind::outOfOrder:
            what = "out of order: a word before that of line " + std::to_string(fault.earlierLine);
            break;
        case FaultKind::sumTooLarge:
            what = "the word's counts add up past 9223372036854775807";
            break;
        case FaultKind::unreadable:
            break;
    }
    std::fprintf(stderr, "%s: %s:%lld: %s\n", program, name.constData(),
                 static_cast<long long>(fault.line), what.c_str());
}

void printTooManyWords() {
    std::fprintf(stderr, "%s: the reports hold more than 9223372036854775807 words in all\n",
                 program);
}

void printSpoolFailure(int error) {
    std::fprintf(stderr, "%s: cannot write the merge to a temporary file in %s: %s\n", program,
                 QFile::encodeName(Spool::folder()).constData(), std::strerror(error));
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

// Whether the merge may be reported: else says why.
bool cleanly(const MergeResult& result, const QList<QByteArray>& names) {
    if (result.fault) {
        printFault(*result.fault, names);
        return false;
    }
    if (result.tooManyWords) {
        printTooManyWords();
        return false;
    }
    return true;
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

// The words taken aside, added into the merge's words, both in the
// alphabetical report's order; `add(word, count)` gets the result in order.
// false when a sum passes 2^63-1, with the fault to report.
template <typename Words, typename Add>
bool addAside(const WordsAside& aside, Words&& nextMerged, Add&& add, MergeFault& fault) {
    std::string_view word;
    std::int64_t count = 0;
    bool more = nextMerged(word, count);
    for (const auto& [asideWord, entry] : aside) {
        while (more && precedesInUtf16(word, asideWord)) {
            add(word, count);
            more = nextMerged(word, count);
        }
        if (more && word == asideWord) {
            if (!addCount(count, entry.count)) {
                fault = MergeFault{FaultKind::sumTooLarge, entry.input, entry.line};
                return false;
            }
            add(word, count);
            more = nextMerged(word, count);
            continue;
        }
        add(asideWord, entry.count);
    }
    while (more) {
        add(word, count);
        more = nextMerged(word, count);
    }
    return true;
}

void copyOut(int descriptor) {
    std::vector<char> block(std::size_t(1) << 20);
    for (;;) {
        const ssize_t got = read(descriptor, block.data(), block.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return;
        }
        writeOut(block.data(), static_cast<std::size_t>(got));
    }
}

void appendLine(std::string& out, std::string_view word, std::int64_t count) {
    appendReportLine(out, CountedWord{count, word}, true, false);
}

int printAlphabetical(const QList<QByteArray>& names, unsigned workers) {
    std::vector<std::unique_ptr<ReportInput>> inputs;
    if (!openInputs(names, workers, inputs)) {
        return 1;
    }
    Spool spool;
    if (!spool.create()) {
        printSpoolFailure(spool.error());
        return 1;
    }
    std::string line;
    const MergeResult result = mergeReports(inputs, [&](std::string_view word, std::int64_t count) {
        line.clear();
        appendLine(line, word, count);
        spool.write(line);
    });
    if (!cleanly(result, names)) {
        return 1;
    }
    if (!spool.finish()) {
        printSpoolFailure(spool.error());
        return 1;
    }
    if (result.aside.empty()) {
        copyOut(spool.descriptor());
        return 0;
    }
    // The words taken aside go in where they belong, through a second spool,
    // since their sums may yet fail.
    ReportInput merged;
    Spool whole;
    if (merged.openDescriptor(spool.descriptor(), false, 1) != 0 || !whole.create()) {
        printSpoolFailure(whole.error() != 0 ? whole.error() : EIO);
        return 1;
    }
    std::string_view keep;
    MergeFault fault{};
    const bool added = addAside(
        result.aside,
        [&](std::string_view& word, std::int64_t& count) {
            std::string_view text;
            ReportLine parsed;
            if (!merged.nextLine(text, keep) || parseReportLine(text, parsed) != LineFault::none) {
                return false;
            }
            word = parsed.word;
            count = parsed.count;
            return true;
        },
        [&](std::string_view word, std::int64_t count) {
            line.clear();
            appendLine(line, word, count);
            whole.write(line);
        },
        fault);
    if (!added) {
        printFault(fault, names);
        return 1;
    }
    if (merged.readFailed() || !whole.finish()) {
        printSpoolFailure(whole.error() != 0 ? whole.error() : EIO);
        return 1;
    }
    copyOut(whole.descriptor());
    return 0;
}

int printSummary(const QList<QByteArray>& names, unsigned workers) {
    std::vector<std::unique_ptr<ReportInput>> inputs;
    if (!openInputs(names, workers, inputs)) {
        return 1;
    }
    // The merged words that hold a '?' are kept in a spool, for the words
    // taken aside may be the same.
    Spool questioned;
    if (!questioned.create()) {
        printSpoolFailure(questioned.error());
        return 1;
    }
    std::int64_t distinct = 0;
    std::string line;
    MergeResult result = mergeReports(inputs, [&](std::string_view word, std::int64_t count) {
        ++distinct;
        if (mayStandForSurrogate(word)) {
            line.clear();
            appendLine(line, word, count);
            questioned.write(line);
        }
    });
    if (!cleanly(result, names)) {
        return 1;
    }
    if (!result.aside.empty()) {
        if (!questioned.finish()) {
            printSpoolFailure(questioned.error());
            return 1;
        }
        ReportInput merged;
        if (merged.openDescriptor(questioned.descriptor(), false, 1) != 0) {
            printSpoolFailure(EIO);
            return 1;
        }
        std::string_view text;
        std::string_view keep;
        while (merged.nextLine(text, keep)) {
            ReportLine parsed;
            if (parseReportLine(text, parsed) != LineFault::none) {
                continue;
            }
            const auto found = result.aside.find(std::string(parsed.word));
            if (found != result.aside.end()) {
                if (!addCount(parsed.count, found->second.count)) {
                    printFault(
                        MergeFault{FaultKind::sumTooLarge, found->second.input, found->second.line},
                        names);
                    return 1;
                }
                result.aside.erase(found);
            }
        }
        if (merged.readFailed()) {
            printSpoolFailure(EIO);
            return 1;
        }
        distinct += static_cast<std::int64_t>(result.aside.size());
    }
    const std::string summary =
        std::to_string(result.words) + " (" + std::to_string(distinct) + ")\n";
    writeOut(summary.data(), summary.size());
    return 0;
}

int printFrequency(const QList<QByteArray>& names, unsigned workers) {
    std::vector<std::unique_ptr<ReportInput>> inputs;
    if (!openInputs(names, workers, inputs)) {
        return 1;
    }
    HeldWords held;
    std::vector<CountedWord> entries;
    const MergeResult result = mergeReports(inputs, [&](std::string_view word, std::int64_t count) {
        entries.push_back(CountedWord{count, held.hold(word)});
    });
    if (!cleanly(result, names)) {
        return 1;
    }
    if (!result.aside.empty()) {
        std::vector<CountedWord> whole;
        whole.reserve(entries.size() + result.aside.size());
        std::size_t next = 0;
        MergeFault fault{};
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
            [&](std::string_view word, std::int64_t count) {
                whole.push_back(CountedWord{count, held.hold(word)});
            },
            fault);
        if (!added) {
            printFault(fault, names);
            return 1;
        }
        entries.swap(whole);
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
