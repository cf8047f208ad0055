// Summaries the service finishes after their note session: the note is saved without one and
// remembers the session; the summary is fetched afterwards (right after the save, for at most
// five minutes, and again at the next start for every note still waiting) and stored only
// while the note still waits for that session's summary, so one the user wrote meanwhile is
// never overwritten.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/runtime.h"
#include "records/summary.h"
#include "service/account_port.h"
#include "service/http.h"
#include "shell/emitter.h"
#include "store/history.h"

namespace vesko::notes {

inline constexpr std::chrono::seconds kPendingSummaryDeadline{300};
inline constexpr std::chrono::seconds kPendingSummaryPoll{2};

// Rewrites a note's Markdown file from its row once its summary is stored; logs its own
// failures. Runs on the blocking pool.
class NoteFileWriter {
 public:
  virtual ~NoteFileWriter() = default;
  virtual void rewrite_note_file(store::History& history, std::int64_t note_id) = 0;
};

// The program's own: the note's file in the notes folder, written again from its row.
NoteFileWriter& markdown_note_files();

// What the wait reaches of the rest of the program.
struct PendingSummaryDeps {
  store::History* history = nullptr;
  std::shared_ptr<service::HttpClient> http;
  shell::Emitter* emitter = nullptr;
  service::Account& account;
  NoteFileWriter& files;
  Clock* clock = &real_clock();
};

// The wait as the note session and the recoveries reach it.
class SummaryWait {
 public:
  virtual ~SummaryWait() = default;
  // Waits for the summary of `session_id` and stores it in the note; `segments` are those it
  // is written from when the service's status carries none.
  virtual Task<void> apply(std::int64_t note_id, std::string session_id,
                           std::vector<Segment> segments) = 0;
};

class PendingSummaries final : public SummaryWait {
 public:
  explicit PendingSummaries(PendingSummaryDeps deps) : deps_(std::move(deps)) {}
  PendingSummaries(const PendingSummaries&) = delete;
  PendingSummaries& operator=(const PendingSummaries&) = delete;

  // Reports through note-summary.
  Task<void> apply(std::int64_t note_id, std::string session_id,
                   std::vector<Segment> segments) override;

  // One resumed wait at start-up: the note's saved segments, then the wait, then the delete
  // of the service's copy.
  Task<void> resume(std::int64_t note_id, std::string session_id);

  // At start-up: one resumed wait per waiting note, all at once. Nothing while nobody is
  // signed in or before the database exists; false when it started nothing.
  bool resume_all();

 private:
  Task<void> resume_listed();
  Task<void> give_up(std::int64_t note_id, const std::string& session_id);

  PendingSummaryDeps deps_;
};

// note-summary {id, state}: "pending", "done" or "none".
void emit_note_summary(shell::Emitter* emitter, std::int64_t note_id, std::string_view state);

}  // namespace vesko::notes
