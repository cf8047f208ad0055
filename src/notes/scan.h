// The start-up scan: once per start of the window application, a background pass looks after
// what a previous run left behind. Note sessions still marked as recording (the program quit,
// crashed or lost power) get a valid WAV file again and become unprocessed notes; recordings
// in the notes folder that have no note are added as unprocessed notes; copies the service
// still holds of finished notes are deleted there; and recoveries that were running start
// again. Nothing here blocks the start-up: the pass is a task, its disk and store work one job
// on the blocking pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/runtime.h"
#include "notes/recovery.h"
#include "store/history.h"

namespace vesko::notes {

struct ScanSummary {
  std::vector<std::int64_t> added_notes;  // notes made for recordings without one
  // The notes neither recording nor recovering that still name a service session: (id, session).
  std::vector<std::pair<std::int64_t, std::string>> open_sessions;
  std::uint64_t cut_short = 0;  // interrupted sessions that were kept
};

// What a recording's file name tells: its title ("" for "Notes") and its local start time as
// written ("%Y-%m-%d %H.%M"). None for a name this program doesn't give recordings.
struct RecordingName {
  std::string title;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
};
std::optional<RecordingName> parse_recording_name(std::string_view file_name);

// The start time as local time, in epoch milliseconds: of a time the clock passes twice the
// earlier, and none for a time it skips.
std::optional<std::int64_t> local_start_ms(const RecordingName& name);

// The blocking scan. `started` is when this run began: nothing of it is touched.
Result<ScanSummary> salvage_recordings(store::History& history, const std::filesystem::path& folder,
                                       std::chrono::system_clock::time_point started);

// The pass itself: the scan, then the service's left-over copies, then the recoveries that
// were running.
Task<void> startup_recovery_pass(Recoveries& recoveries,
                                 std::chrono::system_clock::time_point started);

// Starts the pass and returns at once.
void spawn_startup_recovery(Recoveries& recoveries);

}  // namespace vesko::notes
