// Turning a stopped session into a saved note: finishing it at the service, moving the service's
// times back to the recording's, naming speakers by voice, and writing the Markdown file and
// the library row as done, partial or not processed. Recovery finishes its runs the same way.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/runtime.h"
#include "notes/session.h"
#include "notes/upload.h"
#include "records/rows.h"
#include "records/service.h"
#include "service/service_error.h"

namespace vesko::notes {

struct FinishStopped {};
using FinishResult = std::variant<NotesStatus, service::ServiceError, FinishStopped>;

// POST finish, then the session's status every `poll` until the service says "done".
// Transient failures are retried (30 times for the finish, 300 in a row for the status).
Task<FinishResult> finish_notes(NotesHost& host, std::string session_id,
                                std::chrono::steady_clock::duration poll, StopToken stop = {});

// "About 2 minutes of the recording isn't in this transcript." and, when the recording file is
// intact, that Recover sends it again.
std::string missing_part_notice(const std::vector<SkippedSpan>& set_aside,
                                std::uint64_t unsent_samples, bool recording_intact);

// The segments in recording time: starts and ends moved by the shift at their moment, an end
// that lands on a gap's start keeping the shift before the gap.
std::vector<Segment> segments_in_recording_time(std::vector<Segment> segments,
                                                const std::vector<TimeShift>& shifts);

// Writes the session as a note: the Markdown file (unless unprocessed) and the library row.
Task<void> save_note(Notes& notes, NoteState state, std::string file_stem,
                     std::filesystem::path folder, const UploadTally& tally);

// What follows the piece phase of a live session.
Task<void> finish_session(Notes& notes, std::string session_id, std::string file_stem,
                          std::filesystem::path folder, UploadTally tally);

}  // namespace vesko::notes
