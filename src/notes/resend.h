// Sending a stored recording to the service again: the note's WAV file is read back, a new
// note session is opened, the recording goes up in pieces exactly as during a meeting, the
// session is finished, known voices name the speakers, and the result is written into the same
// note. The recovery of an interrupted note and the sending of an imported recording both run
// through here, one at a time (recovery.h holds the turn).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "base/runtime.h"
#include "notes/session.h"
#include "records/events.h"
#include "records/service.h"
#include "service/service_error.h"

namespace vesko::notes {

inline constexpr std::string_view kSalvageTarget = "vesko_lib::salvage";

namespace recovery {
struct Done {
  std::string session_id;
  std::vector<Segment> segments;  // as the service named the speakers
  bool summary_pending = false;
};
struct Cancelled {};
struct Failed {
  std::string text;  // for the person; also stored in the note
};
}  // namespace recovery

using RecoveryOutcome = std::variant<recovery::Done, recovery::Cancelled, recovery::Failed>;

// Whether the user dictates or a note session is under way: a recovery pauses before each
// piece while so.
class AppActivity {
 public:
  virtual ~AppActivity() = default;
  virtual bool app_busy() = 0;
};

// Everything one run needs; the waits and limits are those of a live session unless a test
// shortens them. Known voices name the speakers while the host's settings say so.
struct RecoveryPlan {
  NotesHost& host;
  StopToken stop;
  AppActivity& activity;
  std::filesystem::path folder;  // empty when the notes folder can't be named
  bool keep_audio = true;

  std::chrono::steady_clock::duration first_delay = std::chrono::seconds(1);
  std::chrono::steady_clock::duration longest_delay = std::chrono::seconds(30);
  std::chrono::steady_clock::duration piece_gap = std::chrono::milliseconds(2500);
  std::uint32_t other_codes_limit = 3;
  std::uint32_t server_trouble_limit = 40;
  std::chrono::steady_clock::duration finish_poll = std::chrono::seconds(2);
  std::chrono::steady_clock::duration pause_check = std::chrono::seconds(1);
};

using RecoveryReport = std::function<void(const RecoverProgress&)>;

// The sentence for a recovery (recovery true) or an imported recording that the service
// turned down.
std::string recover_error_text(const service::ServiceError& error, bool recovery);

// The sentence for a library read or write (`what`: "save the note") that stopped a recovery
// (recovery true) or the sending of an imported recording: the cause in words when the store's
// text names one, what was kept and what to do. The store's own text is for the log.
std::string recover_store_failure_text(std::string_view what, std::string_view error,
                                       bool recovery);

// Back to "partial" when the note has segments, else "unprocessed", with the message as its
// error when one is given; its service session cleared. Failures are logged.
void put_note_back(store::History& history, std::int64_t note_id,
                   const std::optional<std::string>& message);

// One run for the note. Every wait ends at once when the plan's stop signal is raised.
Task<RecoveryOutcome> recover_one(RecoveryPlan plan, std::int64_t note_id, RecoveryReport report);

}  // namespace vesko::notes
