// Where the import meets the service: the day's notes allowance, looked at before a recording
// is decoded, and the sending of an imported recording, which the import leaves to the note's
// recovery and only starts, waits for and, when the run is cancelled, stops.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/runtime.h"
#include "import/state.h"
#include "notes/recovery.h"

namespace vesko::import {

inline constexpr std::string_view kRecordingNotSentText = "The recording wasn't transcribed.";
inline constexpr std::string_view kCouldNotStartSendingText =
    "Couldn't start sending the recording.";
inline constexpr std::string_view kSendingDiedText = "Vesko stopped while sending the recording.";

// The run's parts that a stage uses.
struct ImportContext {
  Importer& importer;
  StopToken stop;
  ImportLimits limits;

  const ImportPorts& ports() const { return importer.ports(); }
  store::History& history() const { return importer.history(); }
  Clock& clock() const { return importer.clock(); }
  bool stopped() const { return stop.stop_requested(); }
};

// Whether the account reply says less than a second of the day's notes allowance is left. A
// reply without the numbers lets the import go on.
bool allowance_used_up(const json::Value& account);

// True only when the service's account reply says the allowance is used up.
Task<bool> check_notes_allowance(const Importer& importer);

// Sends the note's recording through its recovery and answers what the runner does next.
// `notice` (the cut notice of a long recording) is added to the note's error once sending ended.
Task<FileOutcome> send_imported_recording(ImportContext& ctx, std::string name,
                                          std::int64_t note_id, double seconds,
                                          std::optional<std::string> notice);

// The import's view of the notes' recoveries: each one started is followed to its end.
class RecoveriesForImport final : public ImportRecoveries {
 public:
  explicit RecoveriesForImport(notes::Recoveries& recoveries) : recoveries_(recoveries) {}
  std::shared_ptr<RecoveryDone> start_recovery(std::int64_t note_id) override;
  bool is_recovering(std::int64_t note_id) override;
  bool cancel_recovery(std::int64_t note_id) override;
  std::vector<std::int64_t> recovering_ids() override;

 private:
  notes::Recoveries& recoveries_;
};

// Deletes the half-made note of a cancelled import with its files.
Task<void> discard_cancelled_import(const Importer& importer, std::int64_t note_id);

}  // namespace vesko::import
