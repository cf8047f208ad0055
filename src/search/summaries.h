// Note summaries written by the service on demand: one at a time in the whole program (the
// summary buttons, restyles, the batch and the import's summary step all pass one gate), with
// a mark that tells every window a note's summary is being written.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/runtime.h"
#include "notes/pending_summaries.h"
#include "records/events.h"
#include "records/rows.h"
#include "records/summary.h"
#include "search/waits.h"
#include "service/account_port.h"
#include "service/http.h"
#include "service/service_error.h"
#include "shell/emitter.h"
#include "store/history.h"

namespace vesko::search {

inline constexpr std::uint64_t kSummaryMinWords = 40;
inline constexpr std::array<std::string_view, 6> kSummaryStyles{
    "general", "one_on_one", "interview", "deposition", "writers_room", "lecture"};

enum class SummaryErrorKind {
  skip,  // this note can't have a summary now, for a reason of its own
  fail,  // the service refused this note for another reason
  stop,  // nothing can be summarized until something outside the note changes
};

struct SummaryError {
  std::string message;  // a sentence for the person
  bool wait = false;    // the service is busy or asked us to slow down: try again later
  SummaryErrorKind kind = SummaryErrorKind::fail;
};

template <class T>
using SummaryResult = Result<T, SummaryError>;

// What writing summaries reaches of the rest of the program.
struct SummaryDeps {
  store::History* history = nullptr;
  std::shared_ptr<service::HttpClient> http;
  shell::Emitter* emitter = nullptr;
  service::Account& account;
  notes::NoteFileWriter& files;
};

// The summary writer's state. `pending` and `batch` each have a plain lock held only for a
// few reads or writes, never across a wait, and neither is held while the other is taken.
class Summarizer {
 public:
  explicit Summarizer(SummaryDeps deps) : deps_(std::move(deps)) {}
  Summarizer(const Summarizer&) = delete;
  Summarizer& operator=(const Summarizer&) = delete;

  const SummaryDeps& deps() const { return deps_; }
  Gate& gate() { return gate_; }

  // Whether this program is writing the note's summary right now.
  bool is_pending(std::int64_t note_id) const;
  // A summary is being written or the batch runs: the update waits with its restart.
  bool busy() const;

  // The batch's last progress, and its stop while it runs.
  SummaryBatchProgress batch_progress() const;
  void store_batch_progress(const SummaryBatchProgress& progress);
  // Nothing when a batch runs; otherwise stores the starting progress and gives the new batch's
  // stop.
  std::optional<StopToken> start_batch(const SummaryBatchProgress& progress);
  // The batch's end: its stop goes and its final progress stays.
  void end_batch(const SummaryBatchProgress& progress);
  // Stops the running batch; nothing when none runs.
  void stop_batch();

  // The marks of with_pending and PendingMark; false when the note is marked already.
  bool add_pending(std::int64_t note_id);
  void remove_pending(std::int64_t note_id);

 private:
  SummaryDeps deps_;
  mutable std::mutex pending_mutex_;
  std::set<std::int64_t> pending_;
  mutable std::mutex batch_mutex_;
  SummaryBatchProgress batch_;
  std::optional<StopSource> stop_;
  Gate gate_;
};

// Proof that a note is marked as having its summary written. Going away unmarks it and tells
// the pages "done" when the summary was written, "none" otherwise.
class PendingMark {
 public:
  PendingMark(Summarizer* summarizer, std::int64_t note_id)
      : summarizer_(summarizer), note_id_(note_id) {}
  PendingMark(PendingMark&& other) noexcept
      : summarizer_(std::exchange(other.summarizer_, nullptr)),
        note_id_(other.note_id_),
        written_(other.written_) {}
  PendingMark& operator=(PendingMark&&) = delete;
  ~PendingMark();

  void set_written() { written_ = true; }

 private:
  Summarizer* summarizer_;
  std::int64_t note_id_;
  bool written_ = false;
};

// Marks the note and tells the pages "pending"; refused when the note is marked already.
SummaryResult<PendingMark> with_pending(Summarizer& summarizer, std::int64_t note_id);

// note-summary {id, state}; a failure to deliver is ignored.
void emit_note_summary_state(shell::Emitter* emitter, std::int64_t note_id, std::string_view state);

// The note as the pages should see it: marked pending while this program writes its summary.
Note mark_summary_pending(const Summarizer& summarizer, Note note);

SummaryError summary_error_from_api(const service::ServiceError& error);

// A restyle must come back in the style asked for; an empty style counts as "general".
std::optional<SummaryError> check_summary_style(std::string_view asked, const NoteSummary& got);

bool is_summary_style(std::string_view style);

// The service step: signed-in check, the request, and sign-out on a refused token. `hold`,
// the writer's hold on the gate, is kept until the request ends, even when the writer stops
// waiting for it.
Task<SummaryResult<NoteSummary>> fetch_summary(Summarizer& summarizer, std::int64_t note_id,
                                               std::vector<Segment> segments,
                                               std::optional<std::string> style,
                                               std::shared_ptr<Gate::Hold> hold = nullptr);

// Writes the summary of a note that has none, from start to finish. Cancelling the task
// abandons the request and stores nothing; the gate and the mark are always given back.
Task<SummaryResult<Note>> summarize_note(Summarizer& summarizer, std::int64_t note_id);

// Writes the note's summary again in `style`, replacing the one it has; a note without one
// gets its first. A style outside kSummaryStyles is refused before anything happens.
Task<SummaryResult<Note>> restyle_summary(Summarizer& summarizer, std::int64_t note_id,
                                          std::string style);

}  // namespace vesko::search
