// The k-way merge: a heap of the inputs' next words, each input checked as
// it is read; and the ranges' findings joined.
#include "merge/merging.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "merge/reportline.h"
#include "report/countedword.h"
#include "report/utf16order.h"

namespace {

// One input in the merge: its next word in order, and the last one, against
// which the next line is judged.
struct Source {
    ReportInput* input = nullptr;
    std::string lastBefore;  // holds the piece's lastBefore until a word replaces it
    // The last word in order, with its first bytes (see CountedWord); the
    // next of the merge while the input has not ended.
    CountedWord entry{0, {}};
    std::int64_t line = 0;
    bool started = false;
    bool ended = false;
};

// Up to eight bytes from `bytes` as CountedWord keeps them: big-endian,
// zero-padded.
std::uint64_t headAt(const char* bytes, std::size_t size) {
    std::uint64_t head = 0;
    std::memcpy(&head, bytes, std::min<std::size_t>(size, 8));
    return __builtin_bswap64(head);
}

// Whether two words are the same, their heads filled in: words of up to
// sixteen bytes are told by their heads alone.
bool sameWord(const CountedWord& a, const CountedWord& b) {
    return a.head == b.head && a.next == b.next && a.word.size() == b.word.size() &&
           (a.word.size() <= 16 ||
            std::memcmp(a.word.data() + 16, b.word.data() + 16, a.word.size() - 16) == 0);
}

CountedWord entryOf(std::string_view word, std::int64_t count) {
    return {count, word, headAt(word.data(), word.size()),
            word.size() > 8 ? headAt(word.data() + 8, word.size() - 8) : 0};
}

class Merge {
public:
    Merge(std::vector<MergePiece>& pieces, RangeMerge& into) : result(into) {
        sources.resize(pieces.size());
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            Source& source = sources[i];
            source.input = pieces[i].input;
            if (pieces[i].lastBefore) {
                source.lastBefore = *pieces[i].lastBefore;
                source.entry = entryOf(source.lastBefore, 0);
                source.started = true;
            }
        }
        result.faults.resize(pieces.size());
        result.lines.resize(pieces.size());
    }

    void run(MergedWords& merged);

private:
    // Whether input a's next word comes before input b's: equal words by
    // their input, an ended input after all.
    bool before(std::size_t a, std::size_t b) const {
        const Source& x = sources[a];
        const Source& y = sources[b];
        if (x.ended || y.ended) {
            return !x.ended || (y.ended && a < b);
        }
        // Most words part in their first sixteen bytes.
        if (bytesDecide(x.entry.head, y.entry.head)) {
            return x.entry.head < y.entry.head;
        }
        if (x.entry.head == y.entry.head && bytesDecide(x.entry.next, y.entry.next)) {
            return x.entry.next < y.entry.next;
        }
        if (sameWord(x.entry, y.entry)) {
            return a < b;
        }
        return precedesInUtf16(x.entry.word, y.entry.word);
    }

    // The tournament of the inputs' next words: `losers[0]` is the input
    // whose word comes first, each other node the input that lost the match
    // played there, the inputs themselves the leaves below the last nodes.
    // A word taken replays only its own path, one match a level.
    void playAll();
    void replay(std::size_t index);

    void advance(std::size_t index);
    void fail(std::size_t index, FaultKind kind, std::int64_t line);
    void takeAside(std::size_t index, const ReportLine& parsed, std::int64_t line);

    std::vector<Source> sources;
    std::vector<std::size_t> losers;
    bool anyFault = false;
    RangeMerge& result;
};

void Merge::playAll() {
    const std::size_t count = sources.size();
    losers.assign(count, 0);
    // The winner of each node's subtree, played bottom-up.
    std::vector<std::size_t> winners(2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        winners[count + i] = i;
    }
    for (std::size_t node = count - 1; node >= 1; --node) {
        const std::size_t left = winners[2 * node];
        const std::size_t right = winners[2 * node + 1];
        const bool leftWins = before(left, right);
        winners[node] = leftWins ? left : right;
        losers[node] = leftWins ? right : left;
    }
    losers[0] = count == 1 ? 0 : winners[1];
}

void Merge::replay(std::size_t index) {
    std::size_t winner = index;
    for (std::size_t node = (index + sources.size()) / 2; node >= 1; node /= 2) {
        if (before(losers[node], winner)) {
            std::swap(losers[node], winner);
        }
    }
    losers[0] = winner;
}

void Merge::fail(std::size_t index, FaultKind kind, std::int64_t line) {
    result.faults[index] = MergeFault{kind, index, line};
    sources[index].ended = true;
    anyFault = true;
}

void Merge::takeAside(std::size_t index, const ReportLine& parsed, std::int64_t line) {
    result.aside.push_back(AsideLine{std::string(parsed.word), parsed.count, index, line});
}

// Reads the input's lines up to its next word in order, taking aside those
// that may stand for a surrogate, or finds it faulty or at its end.
void Merge::advance(std::size_t index) {
    Source& source = sources[index];
    ReportInput& input = *source.input;
    std::string_view text;
    for (;;) {
        if (!input.nextLine(text, source.entry.word)) {
            result.lines[index] = input.lineNumber();
            if (input.readFailed()) {
                fail(index, FaultKind::unreadable, input.lineNumber());
            }
            source.ended = true;
            return;
        }
        const std::int64_t line = input.lineNumber();
        ReportLine parsed;
        const LineFault lineFault = parseReportLine(text, parsed);
        if (lineFault != LineFault::none) {
            fail(index,
                 lineFault == LineFault::zeroCount       ? FaultKind::zeroCount
                 : lineFault == LineFault::countTooLarge ? FaultKind::countTooLarge
                                                         : FaultKind::notOfTheForm,
                 line);
            return;
        }
        if (!addCount(result.words, parsed.count)) {
            result.tooManyWords = true;
        }
        const CountedWord entry = entryOf(parsed.word, parsed.count);
        if (!source.started || alphabeticallyBefore(source.entry, entry)) {
            source.started = true;
            source.entry = entry;
            source.line = line;
            return;
        }
        if (mayStandForSurrogate(parsed.word)) {
            takeAside(index, parsed, line);
            continue;
        }
        fail(index, parsed.word == source.entry.word ? FaultKind::twice : FaultKind::outOfOrder,
             line);
        return;
    }
}

void Merge::run(MergedWords& merged) {
    if (sources.empty()) {
        return;
    }
    for (std::size_t i = 0; i < sources.size(); ++i) {
        advance(i);
    }
    playAll();
    // The word being summed, copied: the input it came from reads on.
    std::string word;
    while (!sources[losers[0]].ended) {
        const std::size_t first = losers[0];
        word.assign(sources[first].entry.word);
        CountedWord current = sources[first].entry;
        current.word = word;
        std::int64_t sum = current.count;
        bool overflow = false;
        advance(first);
        replay(first);
        // Equal words come one after the other, in the order of the inputs.
        while (!sources[losers[0]].ended && sameWord(sources[losers[0]].entry, current)) {
            const std::size_t index = losers[0];
            if (!addCount(sum, sources[index].entry.count) && !overflow) {
                overflow = true;
                if (!result.sumTooLarge) {
                    result.sumTooLarge =
                        MergeFault{FaultKind::sumTooLarge, index, sources[index].line};
                }
                anyFault = true;
            }
            advance(index);
            replay(index);
        }
        if (!anyFault) {
            merged.add(word, sum);
        }
    }
}

}  // namespace

RangeMerge mergeRange(std::vector<MergePiece>& pieces, MergedWords& merged) {
    RangeMerge result;
    Merge(pieces, result).run(merged);
    return result;
}

MergeResult joinRanges(std::vector<RangeMerge>& ranges, std::size_t inputs) {
    MergeResult result;
    // Where each range's piece of each input starts, in lines.
    std::vector<std::vector<std::int64_t>> linesBefore(ranges.size(),
                                                       std::vector<std::int64_t>(inputs, 0));
    for (std::size_t r = 1; r < ranges.size(); ++r) {
        for (std::size_t i = 0; i < inputs; ++i) {
            linesBefore[r][i] = linesBefore[r - 1][i] + ranges[r - 1].lines[i];
        }
    }
    for (std::size_t i = 0; i < inputs && !result.fault; ++i) {
        for (std::size_t r = 0; r < ranges.size(); ++r) {
            if (const auto& fault = ranges[r].faults[i]) {
                result.fault = *fault;
                result.fault->line += linesBefore[r][i];
                break;
            }
        }
    }
    for (std::size_t r = 0; r < ranges.size() && !result.fault; ++r) {
        if (const auto& fault = ranges[r].sumTooLarge) {
            result.fault = *fault;
            result.fault->line += linesBefore[r][fault->input];
        }
    }
    for (const RangeMerge& range : ranges) {
        if (range.tooManyWords || !addCount(result.words, range.words)) {
            result.tooManyWords = true;
        }
    }
    // The words aside, summed in the order of the inputs and their lines,
    // so that the line named for a sum too large is the same however the
    // words were shared out.
    std::vector<AsideLine> aside;
    for (std::size_t r = 0; r < ranges.size(); ++r) {
        for (AsideLine& line : ranges[r].aside) {
            line.line += linesBefore[r][line.input];
            aside.push_back(std::move(line));
        }
    }
    std::sort(aside.begin(), aside.end(), [](const AsideLine& a, const AsideLine& b) {
        if (a.word != b.word) {
            return precedesInUtf16(a.word, b.word);
        }
        return std::tie(a.input, a.line) < std::tie(b.input, b.line);
    });
    for (AsideLine& line : aside) {
        if (!result.aside.empty() && result.aside.back().word == line.word) {
            if (!addCount(result.aside.back().count, line.count) && !result.fault) {
                result.fault = MergeFault{FaultKind::sumTooLarge, line.input, line.line};
            }
            continue;
        }
        result.aside.push_back(AsideWord{std::move(line.word), line.count});
    }
    return result;
}
