// Sharing a merge out: the reports cut into ranges of words, each range
// merged by a task of its own.
#include "merge/rangemerge.h"

#include <algorithm>
#include <optional>
#include <string>

#include "merge/partition.h"
#include "threads/taskpool.h"

namespace {

// The buffer of each piece a range reads: ranges times reports of them.
constexpr std::size_t pieceBufferBytes = std::size_t(64) << 10;

}  // namespace

MergeResult mergeReports(std::vector<std::unique_ptr<ReportInput>>& inputs, unsigned workers,
                         const std::function<MergedWords&()>& nextSink,
                         std::int64_t bytesPerRange) {
    std::int64_t bytes = 0;
    bool plain = true;
    std::vector<PlainReport> reports;
    for (const auto& input : inputs) {
        plain = plain && input->isPlainFile();
        if (plain) {
            reports.push_back(PlainReport{input->fileDescriptor(), input->fileSize()});
            bytes += reports.back().size;
        }
    }
    const auto wanted = static_cast<std::size_t>(
        std::min<std::int64_t>(workers, std::max<std::int64_t>(1, bytes / bytesPerRange)));
    if (!plain || wanted <= 1) {
        std::vector<MergePiece> pieces;
        for (const auto& input : inputs) {
            pieces.push_back(MergePiece{input.get(), std::nullopt});
        }
        std::vector<RangeMerge> ranges;
        ranges.push_back(mergeRange(pieces, nextSink()));
        return joinRanges(ranges, inputs.size());
    }
    const MergePlan plan = planRanges(reports, wanted);
    const std::size_t rangeCount = plan.starts.size();
    std::vector<MergedWords*> sinks;
    std::vector<std::vector<std::unique_ptr<ReportInput>>> readers(rangeCount);
    std::vector<std::vector<MergePiece>> pieces(rangeCount);
    for (std::size_t r = 0; r < rangeCount; ++r) {
        sinks.push_back(&nextSink());
    }
    // Each range's pieces are opened by its own task, so that their buffers
    // are taken on the threads that read them rather than one after the
    // other before the first range starts.
    const auto openPieces = [&](std::size_t r) {
        for (std::size_t i = 0; i < reports.size(); ++i) {
            const std::int64_t end =
                r + 1 < rangeCount ? plan.starts[r + 1][i].offset : reports[i].size;
            auto reader = std::make_unique<ReportInput>();
            reader->openRange(reports[i].descriptor, plan.starts[r][i].offset, end,
                              pieceBufferBytes);
            pieces[r].push_back(MergePiece{reader.get(), plan.starts[r][i].lastBefore});
            readers[r].push_back(std::move(reader));
        }
    };
    std::vector<RangeMerge> ranges(rangeCount);
    {
        // Declared after what its tasks use, so that it has finished them
        // before any of that goes, even when an exception leaves early.
        TaskPool pool(static_cast<unsigned>(std::min<std::size_t>(workers, rangeCount)));
        for (std::size_t r = 0; r < rangeCount; ++r) {
            pool.submit([&, r] {
                openPieces(r);
                ranges[r] = mergeRange(pieces[r], *sinks[r]);
                // A range's buffers go once it is merged.
                pieces[r].clear();
                readers[r].clear();
            });
        }
        pool.wait();
    }
    return joinRanges(ranges, inputs.size());
}
