// The merge of whole reports: on ranges of words on several threads when
// the reports are plain files, else in one range, each report read in order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "merge/merging.h"
#include "merge/reportinput.h"

// A range for each this many bytes of reports, at most one a worker: fewer
// would leave threads idle, more would cost their start.
inline constexpr std::int64_t defaultBytesPerRange = std::int64_t(4) << 20;

// Merges the opened reports on up to `workers` threads.  `nextSink` is
// called once for each range, in the order of their words, before any is
// merged, and gives where that range's words go; the whole merge is the
// ranges' words one after the other.  The result is the same however many
// ranges there are.
MergeResult mergeReports(std::vector<std::unique_ptr<ReportInput>>& inputs, unsigned workers,
                         const std::function<MergedWords&()>& nextSink,
                         std::int64_t bytesPerRange = defaultBytesPerRange);
