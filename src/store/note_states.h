// A note's processing columns: its state, its session at the service (while the service may
// still hold a copy) and the id under which the service is still writing its summary. These
// are the reads and writes that note sessions, recovery, the start-up scan and the summary
// batch make of them; each statement commits by itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "store/history.h"

namespace vesko::store {

inline constexpr std::uint64_t kMinSummaryWords = 40;

struct StaleNote {
  std::int64_t id = 0;
  std::optional<std::string> audio_path;
  std::optional<std::string> server_session;
};

using IdText = std::pair<std::int64_t, std::string>;

// Unprocessed notes with a recording, oldest first.
Result<std::vector<std::int64_t>> unprocessed_notes(History& h);
// Notes left in recovery, oldest first.
Result<std::vector<StaleNote>> recovering_notes(History& h);
// Notes still marked recording and made before `before_ms` become unprocessed; their rows.
Result<std::vector<StaleNote>> settle_stale_recordings(History& h, std::int64_t before_ms);
// Finished notes whose copy may still be at the service: (id, session).
Result<std::vector<IdText>> notes_with_server_session(History& h);
Status set_server_session(History& h, std::int64_t note_id,
                          const std::optional<std::string>& session);
Status set_summary_server_id(History& h, std::int64_t note_id, const std::string& server_id);
// Clears the pending id only while it is still `server_id`.
Status clear_summary_server_id(History& h, std::int64_t note_id, const std::string& server_id);
Result<std::vector<IdText>> notes_with_pending_summary(History& h);
// Notes without summary text and none pending that have at least 40 words to summarize,
// newest first.
Result<std::vector<std::int64_t>> notes_without_summary(History& h);
// Notes made before the time (every note without one) that are not being recorded.
Result<std::uint64_t> count_notes_before(History& h, std::optional<std::int64_t> before_ms);

}  // namespace vesko::store
