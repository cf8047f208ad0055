/*
 * Runs recoveries as background tasks, one at work at a time. start_recoveries claims a note in
 * active_, marks it recovering and spawns run(), which polls for the shared turn, hands the note
 * to recover_one and passes the outcome to the handle its starter holds. emit_recover_progress
 * keeps the latest report of each note and the start of its waiting, and recoveries_busy judges
 * from these two maps. forget takes a note out of all three maps; RunGuard sees to that when a
 * task ends early. The functions at the end are the commands built on this.
 */
#include "notes/recovery.h"

#include <algorithm>

#include "base/log.h"
#include "notes/upload.h"
#include "store/library.h"
#include "store/note_edits.h"
#include "store/note_states.h"

namespace vesko::notes {

std::optional<RecoveryOutcome> RecoveryHandle::outcome() const {
  std::lock_guard lock(mu_);
  // The outer optional tells whether the task has ended, the inner one whether it had an outcome.
  // Both cases of none look alike to the caller.
  return outcome_ ? *outcome_ : std::nullopt;
}

Task<void> RecoveryHandle::wait() {
  co_await wait_for_stop(done_.token());
}

void RecoveryHandle::finish(std::optional<RecoveryOutcome> outcome) {
  {
    std::lock_guard lock(mu_);
    // RunGuard calls this again with none after a normal end; the outcome stored first has to
    // survive that.
    if (outcome_) return;
    outcome_ = std::move(outcome);
  }
  // Comes after the outcome is stored, so that a woken waiter finds it.
  done_.request_stop();
}

std::vector<StartedRecovery> Recoveries::start_recoveries(const std::vector<std::int64_t>& ids) {
  std::vector<StartedRecovery> started;
  store::History& history = host_.history();
  for (const std::int64_t id : ids) {
    StopSource stop;
    StopToken token = stop.token();
    {
      // Held while the note is read, so two starts of one note can't both pass.
      std::lock_guard lock(active_mu_);
      if (active_.count(id)) continue;
      auto note = store::get_note(history, id);
      if (!note || !*note) continue;
      const Note& n = **note;
      // A note marked recovering but absent from active_ has no task here, so it may start again.
      const bool can = n.state == NoteState::unprocessed || n.state == NoteState::partial ||
                       n.state == NoteState::recovering;
      if (!n.audio_path || !can) continue;
      // From here on cancel_recovery reaches the note, even before its task exists, because run()
      // gets a token of this source.
      active_.emplace(id, std::move(stop));
    }
    (void)store::update_note(history, id, [](Note& n) { n.state = NoteState::recovering; });
    double seconds = 0;
    if (auto again = store::get_note(history, id); again && *again) seconds = (*again)->seconds;
    emit_recover_progress({id, NoteStage::queued, 0, seconds, std::nullopt, false});
    host_.emitter().emit(events::library_changed);

    auto handle = std::make_shared<RecoveryHandle>();
    tasks_.fetch_add(1);
    handle->task = spawn(run(id, std::move(token), handle), "recovery");
    started.push_back({id, std::move(handle)});
  }
  return started;
}

std::uint64_t Recoveries::recover_all_body(const std::vector<std::int64_t>& ids) {
  return start_recoveries(ids).size();
}

bool Recoveries::cancel_recovery(std::int64_t note_id) {
  std::lock_guard lock(active_mu_);
  auto it = active_.find(note_id);
  if (it == active_.end()) return false;
  it->second.request_stop();
  return true;
}

bool Recoveries::is_recovering(std::int64_t note_id) {
  std::lock_guard lock(active_mu_);
  return active_.count(note_id) > 0;
}

std::vector<RecoverProgress> Recoveries::running_progress() {
  std::lock_guard lock(progress_mu_);
  std::vector<RecoverProgress> out;
  for (const auto& [id, p] : last_progress_) out.push_back(p);
  return out;  // the map keeps them by note id
}

bool Recoveries::recoveries_busy() {
  const auto now = host_.clock().now();
  std::lock_guard waiting(waiting_mu_);
  std::lock_guard progress(progress_mu_);
  for (const auto& [id, p] : last_progress_) {
    if (p.stage == NoteStage::queued) continue;
    auto since = waiting_started_.find(id);
    if (since == waiting_started_.end()) return true;
    // Whole seconds: a wait of 1,799 s still counts as busy, one of 1,800 s doesn't.
    if (std::chrono::duration_cast<std::chrono::seconds>(now - since->second) < kBusyWaitingLimit)
      return true;
  }
  return false;
}

void Recoveries::emit_recover_progress(const RecoverProgress& p) {
  {
    std::lock_guard lock(waiting_mu_);
    // Only a report that is neither waiting nor paused ends a wait. Waiting reports at 0 s and 600
    // s count from 0 s, and a pause neither starts nor resets the time.
    if (!p.waiting && !p.paused) {
      waiting_started_.erase(p.note_id);
    } else if (p.waiting && !waiting_started_.count(p.note_id)) {
      waiting_started_.emplace(p.note_id, host_.clock().now());
    }
  }
  {
    std::lock_guard lock(progress_mu_);
    last_progress_[p.note_id] = p;
  }
  host_.emitter().emit(events::recover_progress, p);
}

// The locks are taken one after another, not nested, and the events go out with none of them held.
void Recoveries::forget(std::int64_t note_id) {
  {
    std::lock_guard lock(active_mu_);
    active_.erase(note_id);
  }
  {
    std::lock_guard lock(progress_mu_);
    last_progress_.erase(note_id);
  }
  {
    std::lock_guard lock(waiting_mu_);
    waiting_started_.erase(note_id);
  }
  host_.emitter().emit(events::recover_ended, note_id);
  host_.emitter().emit(events::library_changed);
}

namespace {

// Ends a task that stops without reaching its own end (an exception, or the runtime
// cancelling it): its turn goes back, its note leaves the maps, and its handle is told.
struct RunGuard {
  std::atomic<bool>* turn = nullptr;
  std::function<void()> forget;
  std::shared_ptr<RecoveryHandle> handle;
  std::atomic<std::size_t>* tasks = nullptr;
  // After a normal end run() has cleared forget and turn, so only the last two steps act. The
  // count goes down last because the first two steps still reach into Recoveries.
  ~RunGuard() {
    if (forget) forget();
    if (turn) turn->store(false);
    handle->finish(std::nullopt);
    tasks->fetch_sub(1);  // the task's last touch of Recoveries
  }
};

}  // namespace

Task<void> Recoveries::run(std::int64_t note_id, StopToken stop,
                           std::shared_ptr<RecoveryHandle> handle) {
  RunGuard guard{nullptr, [this, note_id] { forget(note_id); }, handle, &tasks_};
  Clock& clock = host_.clock();
  bool turn = false;
  while (!stop.stop_requested()) {
    // A failed exchange writes true into expected, so it has to be reset each round.
    bool expected = false;
    if (turn_taken_.compare_exchange_strong(expected, true)) {
      turn = true;
      guard.turn = &turn_taken_;
      break;
    }
    // The waiting tasks have no order: whichever polls first after a release gets the turn.
    co_await sleep_or_stop(clock, kQueuePoll, stop);
  }

  auto folder = host_.notes_folder();
  RecoveryOutcome outcome = recovery::Cancelled{};
  // Stopped in the queue or right after getting the turn: no recovery has begun, but
  // start_recoveries has already marked the note recovering in the store.
  if (!turn || stop.stop_requested()) {
    store::History& history = host_.history();
    auto back = [&history, note_id] { put_note_back(history, note_id, std::nullopt); };
    (void)co_await blocking(std::move(back));
  } else {
    // Read after the wait for the turn, so a setting changed while the note was queued still
    // counts.
    const Settings settings = host_.settings();
    RecoveryPlan plan{host_, stop, activity_};
    plan.folder = folder ? *folder : std::filesystem::path();
    plan.keep_audio = settings.notes_keep_audio;
    const RecoveryReport report = [this](const RecoverProgress& p) { emit_recover_progress(p); };
    outcome = co_await recover_one(std::move(plan), note_id, report);
  }

  // Cleared first, or the guard would forget the note again later, when a new recovery of it may
  // have begun.
  guard.forget = nullptr;
  forget(note_id);
  if (auto* failed = std::get_if<recovery::Failed>(&outcome)) {
    log::warn(kSalvageTarget, "recover: {}", failed->text);
  } else if (std::holds_alternative<recovery::Cancelled>(outcome)) {
    log::info(kSalvageTarget, "recover: cancelled");
  } else {
    log::info(kSalvageTarget, "recover: done");
  }
  // The note has left the maps, but the turn is kept: the next one in the queue starts after this
  // step.
  if (auto* done = std::get_if<recovery::Done>(&outcome); done && done->summary_pending) {
    co_await summaries_.apply(note_id, done->session_id, done->segments);
    co_await forget_server_copy(host_, done->session_id);
  }
  if (turn) turn_taken_.store(false);
  // Otherwise the guard would free a turn that another task may have taken since.
  guard.turn = nullptr;
  handle->finish(std::move(outcome));
}

Status recover_start_body(Recoveries& recoveries, std::int64_t note_id) {
  if (!recoveries.host().token()) return err(std::string(kSignInToRecoverText));
  const auto started = recoveries.start_recoveries({note_id});
  // Nothing started: a note already being recovered counts as success, any other as one that can't
  // be recovered.
  if (!started.empty()) return {};
  const auto running = recoveries.running_progress();
  const bool running_now =
      std::any_of(running.begin(), running.end(),
                  [&](const RecoverProgress& p) { return p.note_id == note_id; });
  if (!running_now) return err(std::string(kCantRecoverText));
  return {};
}

Task<Result<RecoverIds>> pending_recoveries(Recoveries& recoveries) {
  store::History& history = recoveries.host().history();
  auto read = [&history] { return store::unprocessed_notes(history); };
  auto ids = co_await blocking(std::move(read));
  if (!ids) co_return err(std::move(ids).error());
  co_return RecoverIds{std::move(*ids), recoveries.running_progress()};
}

Task<Result<std::uint64_t>> recover_all(Recoveries& recoveries) {
  if (!recoveries.host().token()) co_return err(std::string(kSignInToRecoverText));
  auto pending = co_await pending_recoveries(recoveries);
  if (!pending) co_return err(std::move(pending).error());
  const std::vector<std::int64_t> ids = pending->ids;
  // Starting reads and marks each note: store work for the blocking pool.
  auto start = [&recoveries, ids] { return recoveries.recover_all_body(ids); };
  auto started = co_await blocking(std::move(start));
  if (!started) co_return err(std::move(started).error());
  co_return *started;
}

}  // namespace vesko::notes
