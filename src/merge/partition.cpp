// Cutting reports into ranges of words: bounds sampled from lines at even
// places, then each found in each report by binary search over its bytes.
#include "merge/partition.h"

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <iterator>

#include "merge/reportline.h"
#include "report/utf16order.h"
#include "threads/taskpool.h"

namespace {

// A line found in a report, and where it starts.
struct FoundLine {
    std::int64_t start;
    std::int64_t end;  // past its line feed
    std::string word;  // the line itself when it is not of the form
    bool questioned;
};

// Reads the report's bytes a window at a time, from anywhere.
class Probe {
public:
    explicit Probe(const PlainReport& report) : file(report) {}

    // The line that starts at `start` (a line start); nothing at the end or
    // when the file cannot be read there.
    std::optional<FoundLine> lineAt(std::int64_t start) {
        if (start >= file.size) {
            return std::nullopt;
        }
        std::size_t window = 256;
        for (;;) {
            const std::string_view bytes = read(start, window);
            const std::size_t feed = bytes.find('\n');
            if (feed == std::string_view::npos && bytes.size() == window) {
                window *= 4;
                continue;
            }
            if (bytes.empty()) {
                return std::nullopt;
            }
            const std::string_view line = bytes.substr(0, std::min(feed, bytes.size()));
            ReportLine parsed;
            const bool ofTheForm = parseReportLine(line, parsed) == LineFault::none;
            const std::string_view word = ofTheForm ? parsed.word : line;
            return FoundLine{start,
                             start + static_cast<std::int64_t>(line.size()) +
                                 (feed == std::string_view::npos ? 0 : 1),
                             std::string(word), mayStandForSurrogate(word)};
        }
    }

    // Where the first line that starts at `offset` or after it starts.
    std::int64_t lineStartFrom(std::int64_t offset) {
        if (offset <= 0) {
            return 0;
        }
        std::int64_t at = offset - 1;
        while (at < file.size) {
            const std::string_view bytes = read(at, 4096);
            if (bytes.empty()) {
                return file.size;
            }
            const std::size_t feed = bytes.find('\n');
            if (feed != std::string_view::npos) {
                return at + static_cast<std::int64_t>(feed) + 1;
            }
            at += static_cast<std::int64_t>(bytes.size());
        }
        return file.size;
    }

    // The first line without a '?' that starts at `offset` or after it.
    std::optional<FoundLine> plainLineFrom(std::int64_t offset) {
        std::int64_t start = lineStartFrom(offset);
        for (;;) {
            std::optional<FoundLine> line = lineAt(start);
            if (!line || !line->questioned) {
                return line;
            }
            start = line->end;
        }
    }

    std::int64_t size() const { return file.size; }

private:
    std::string_view read(std::int64_t offset, std::size_t bytes) {
        buffer.resize(bytes);
        std::size_t got = 0;
        while (got < bytes) {
            const ssize_t more = pread(file.descriptor, buffer.data() + got, bytes - got,
                                       offset + static_cast<std::int64_t>(got));
            if (more < 0 && errno == EINTR) {
                continue;
            }
            if (more <= 0) {
                break;
            }
            got += static_cast<std::size_t>(more);
        }
        return std::string_view(buffer.data(), got);
    }

    const PlainReport& file;
    std::string buffer;
};

bool before(const std::string& a, const std::string& b) { return precedesInUtf16(a, b); }

// Where the range that begins with `bound` starts in the report.
PieceStart findStart(Probe& probe, const std::string& bound) {
    // The last line without a '?' whose word comes before the bound, by
    // binary search over the bytes: the first such line from `low` on comes
    // before the bound, from `high` on none does.
    std::optional<FoundLine> last;
    std::int64_t scanFrom = 0;
    std::optional<FoundLine> first = probe.plainLineFrom(0);
    if (first && before(first->word, bound)) {
        std::int64_t low = 0;
        std::int64_t high = probe.size();
        while (high - low > 1) {
            const std::int64_t middle = low + (high - low) / 2;
            const std::optional<FoundLine> line = probe.plainLineFrom(middle);
            if (line && before(line->word, bound)) {
                low = middle;
            } else {
                high = middle;
            }
        }
        last = probe.plainLineFrom(low);
        scanFrom = last->end;
    }
    // The lines with a '?' after it: those in order and before the bound
    // belong to the range before, the first in order from the bound on
    // begins this one.
    PieceStart start;
    if (last) {
        start.lastBefore = last->word;
    }
    std::int64_t at = scanFrom;
    for (;;) {
        const std::optional<FoundLine> line = probe.lineAt(at);
        if (!line) {
            start.offset = probe.size();
            return start;
        }
        const bool inOrder = !start.lastBefore || before(*start.lastBefore, line->word);
        if (!line->questioned || (inOrder && !before(line->word, bound))) {
            start.offset = line->start;
            return start;
        }
        if (inOrder) {
            start.lastBefore = line->word;
        }
        at = line->end;
    }
}

}  // namespace

MergePlan planRanges(const std::vector<PlainReport>& reports, std::size_t ranges) {
    MergePlan plan;
    // Each report is probed by a task of its own: thousands of small reads
    // in all, one after the other on one thread, held every range back.
    std::vector<std::vector<std::string>> sampled(reports.size());
    // Declared after what its tasks use, so that it has finished them
    // before any of that goes, even when an exception leaves early.
    TaskPool pool(
        static_cast<unsigned>(std::max<std::size_t>(1, std::min(ranges, reports.size()))));
    // Bounds from words sampled at even places of every report, so that
    // ranges come out of about the same size in lines.
    const std::size_t perReport = 8 * ranges;
    for (std::size_t i = 0; i < reports.size() && ranges > 1; ++i) {
        pool.submit([&reports, &sampled, perReport, i] {
            const PlainReport& report = reports[i];
            Probe probe(report);
            for (std::size_t j = 1; j < perReport; ++j) {
                const auto offset = static_cast<std::int64_t>(static_cast<double>(report.size) *
                                                              double(j) / double(perReport));
                if (std::optional<FoundLine> line = probe.plainLineFrom(offset)) {
                    sampled[i].push_back(std::move(line->word));
                }
            }
        });
    }
    pool.wait();
    std::vector<std::string> samples;
    for (std::vector<std::string>& words : sampled) {
        std::move(words.begin(), words.end(), std::back_inserter(samples));
    }
    std::sort(samples.begin(), samples.end(), before);
    samples.erase(std::unique(samples.begin(), samples.end()), samples.end());
    for (std::size_t r = 1; r < ranges && !samples.empty(); ++r) {
        std::string bound = samples[samples.size() * r / ranges];
        if (plan.bounds.empty() || before(plan.bounds.back(), bound)) {
            plan.bounds.push_back(std::move(bound));
        }
    }
    plan.starts.assign(plan.bounds.size() + 1, std::vector<PieceStart>(reports.size()));
    for (std::size_t i = 0; i < reports.size(); ++i) {
        // Each task writes only its own report's starts.
        pool.submit([&reports, &plan, i] {
            Probe probe(reports[i]);
            for (std::size_t r = 1; r <= plan.bounds.size(); ++r) {
                PieceStart start = findStart(probe, plan.bounds[r - 1]);
                // In a report out of order the places need not rise: a piece
                // then starts where the one before does, and is empty.
                if (start.offset < plan.starts[r - 1][i].offset) {
                    start = plan.starts[r - 1][i];
                }
                plan.starts[r][i] = std::move(start);
            }
        });
    }
    pool.wait();
    return plan;
}
