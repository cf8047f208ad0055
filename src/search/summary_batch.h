// The bar over the notes list that writes every missing summary in the background: its start,
// its stop, its progress for the pages, and the task that goes through the notes one by one.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/result.h"
#include "base/runtime.h"
#include "records/events.h"
#include "search/summaries.h"
#include "search/waits.h"

namespace vesko::search {

// The batch ends at the third failure in a row.
inline constexpr std::uint64_t kStopAfterFailures = 3;

// Stores the progress and tells the pages (summary-batch).
void emit_summary_batch(Summarizer& summarizer, const SummaryBatchProgress& progress);

// How many notes could have a summary now, and the batch's last progress.
Task<Result<SummaryBatchState>> summary_state(Summarizer& summarizer);

// Checks the sign-in, lists the notes without a summary and starts the batch over them.
Task<Status> summary_batch_start(Summarizer& summarizer);

// Stops the running batch; does nothing when none runs. Never waits.
void stop_summary_batch(Summarizer& summarizer);

// One batch over `ids`, newest first; it reports through summary-batch as it goes.
Task<void> summary_batch_task(Summarizer& summarizer, std::vector<std::int64_t> ids,
                              StopToken stop);

}  // namespace vesko::search
