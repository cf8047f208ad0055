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
inline constexpr std::string_view kSendingUnavailableText =
    "Vesko can't send recordings to its server in this version.";

// The run's parts that a stage uses.
struct ImportContext {
  Importer& importer;
  std::shared_ptr<ImportStop> stop;
  ImportLimits limits;

  const ImportPorts& ports() const { return importer.ports(); }
  store::History& history() const { return importer.history(); }
  Clock& clock() const { return importer.clock(); }
  bool stopped() const { return stop->raised(); }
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

// Points the ports' recovery members at the notes' recoveries, which `find` names at each use
// (none: no recovery runs, and none can be started).
void bind_recoveries(ImportPorts& ports, std::function<notes::Recoveries*()> find);

// Deletes the half-made note of a cancelled import with its files.
Task<void> discard_cancelled_import(const Importer& importer, std::int64_t note_id);

}  // namespace vesko::import
