// The k-way merge: a heap of the inputs' next words, each input checked as
// it is read.
#include "merge/merging.h"

#include <algorithm>

#include "merge/reportline.h"

namespace {

// One input in the merge: its next word in order, and the last one, against
// which the next line is judged.
struct Source {
    ReportInput* input = nullptr;
    std::string_view word;  // the next word of the merge from this input
    std::int64_t count = 0;
    std::int64_t line = 0;
    std::uint64_t head = 0;  // the word's first bytes, as CountedWord keeps them
    std::uint64_t next = 0;
    bool started = false;
    bool ended = false;
};

class Merge {
public:
    Merge(std::vector<std::unique_ptr<ReportInput>>& inputs, MergeResult& into) : result(into) {
        sources.resize(inputs.size());
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            sources[i].input = inputs[i].get();
        }
        faults.resize(inputs.size());
    }

    void run(const std::function<void(std::string_view, std::int64_t)>& merged);

private:
    bool before(std::size_t a, std::size_t b) const {
        const Source& x = sources[a];
        const Source& y = sources[b];
        if (bytesDecide(x.head, y.head)) {
            return x.head < y.head;
        }
        if (x.head == y.head && bytesDecide(x.next, y.next)) {
            return x.next < y.next;
        }
        if (x.word == y.word) {
            return a < b;
        }
        return precedesInUtf16(x.word, y.word);
    }
    // The heap's order: the word that comes first on top.
    bool heapLess(std::size_t a, std::size_t b) const { return before(b, a); }

    void advance(std::size_t index);
    void fail(std::size_t index, FaultKind kind, std::int64_t line, std::int64_t earlier = 0);
    void noteSumTooLarge(std::size_t index, std::int64_t line);

    std::vector<Source> sources;
    std::vector<std::optional<MergeFault>> faults;
    std::optional<MergeFault> sumTooLarge;
    bool anyFault = false;
    MergeResult& result;
};

void Merge::fail(std::size_t index, FaultKind kind, std::int64_t line, std::int64_t earlier) {
    faults[index] = MergeFault{kind, index, line, earlier};
    sources[index].ended = true;
    anyFault = true;
}

void Merge::noteSumTooLarge(std::size_t index, std::int64_t line) {
    if (!sumTooLarge) {
        sumTooLarge = MergeFault{FaultKind::sumTooLarge, index, line};
    }
    anyFault = true;
}

// Reads the input's lines up to its next word in order, taking aside those
// that may stand for a surrogate, or finds it faulty or at its end.
void Merge::advance(std::size_t index) {
    Source& source = sources[index];
    ReportInput& input = *source.input;
    std::string_view last = source.started ? source.word : std::string_view();
    std::string_view text;
    for (;;) {
        if (!input.nextLine(text, last)) {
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
        if (!source.started || precedesInUtf16(last, parsed.word)) {
            source.started = true;
            source.word = parsed.word;
            source.count = parsed.count;
            source.line = line;
            source.head = leadingBytes(parsed.word);
            source.next = leadingBytes(parsed.word.size() > 8 ? parsed.word.substr(8) : "");
            return;
        }
        if (mayStandForSurrogate(parsed.word)) {
            AsideWord& aside = result.aside[std::string(parsed.word)];
            if (!addCount(aside.count, parsed.count)) {
                noteSumTooLarge(index, line);
            }
            aside.input = index;
            aside.line = line;
            continue;
        }
        fail(index, parsed.word == last ? FaultKind::twice : FaultKind::outOfOrder, line,
             source.line);
        return;
    }
}

void Merge::run(const std::function<void(std::string_view, std::int64_t)>& merged) {
    std::vector<std::size_t> heap;
    const auto less = [this](std::size_t a, std::size_t b) { return heapLess(a, b); };
    for (std::size_t i = 0; i < sources.size(); ++i) {
        advance(i);
        if (!sources[i].ended) {
            heap.push_back(i);
        }
    }
    std::make_heap(heap.begin(), heap.end(), less);
    std::vector<std::size_t> equal;
    while (!heap.empty()) {
        // Every input whose next word is the first one: popped in the order
        // of the inputs, since equal words are ordered by their input.
        equal.clear();
        std::pop_heap(heap.begin(), heap.end(), less);
        equal.push_back(heap.back());
        heap.pop_back();
        const Source& first = sources[equal.front()];
        std::int64_t sum = first.count;
        while (!heap.empty() && sources[heap.front()].word == first.word) {
            std::pop_heap(heap.begin(), heap.end(), less);
            const std::size_t index = heap.back();
            heap.pop_back();
            equal.push_back(index);
            if (!addCount(sum, sources[index].count)) {
                noteSumTooLarge(index, sources[index].line);
            }
        }
        if (!anyFault) {
            merged(first.word, sum);
        }
        for (const std::size_t index : equal) {
            advance(index);
            if (!sources[index].ended) {
                heap.push_back(index);
                std::push_heap(heap.begin(), heap.end(), less);
            }
        }
    }
    for (const auto& fault : faults) {
        if (fault) {
            result.fault = fault;
            return;
        }
    }
    result.fault = sumTooLarge;
}

}  // namespace

MergeResult mergeReports(std::vector<std::unique_ptr<ReportInput>>& inputs,
                         const std::function<void(std::string_view, std::int64_t)>& merged) {
    MergeResult result;
    Merge(inputs, result).run(merged);
    return result;
}
