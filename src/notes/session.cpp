/*
 * Runs a note session from its start to the moment its capture stops, and keeps the snapshot that
 * the pages see. start_taking_notes opens the session at the service, creates the recording,
 * starts the capture and a recorder thread that waits, publishes the new state, and only then lets
 * the recorder go and spawns the upload loop. stop_notes takes the capture away and moves the
 * phase from recording to sending; the set_ methods carry it on to done. Snapshot changes go
 * through change_state, apart from added chunks and the clock's seconds, which have smaller events
 * of their own. The process-wide count of starts covers the time before the phase says recording.
 */
#include "notes/session.h"

#include <cmath>
#include <future>
#include <limits>
#include <system_error>
#include <thread>

#include "base/bell.h"
#include "base/log.h"
#include "base/text.h"
#include "notes/note_files.h"
#include "notes/recorder.h"
#include "notes/upload.h"
#include "notes/wav_file.h"
#include "store/bookmarks.h"
#include "store/note_edits.h"

namespace vesko::notes {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAlreadyTaking = "Notes are already being taken.";

// Idle and done are the phases left out: in those a new session may start.
bool busy_phase(RecordingPhase p) {
  return p == RecordingPhase::recording || p == RecordingPhase::sending ||
         p == RecordingPhase::speakers;
}

// Counts one start in progress for as long as it lives.
struct StartCount {
  // The count as it was before this start: 0 means no other start was in progress.
  int before;
  StartCount() : before(notes_starting().fetch_add(1)) {}
  ~StartCount() {
    // The count falls before the bell rings, so whoever wakes and tests it finds this start gone.
    // Refused starts pass here too.
    notes_starting().fetch_sub(1);
    ending_bell().ring();
  }
};

}  // namespace

std::atomic<int>& notes_starting() {
  static std::atomic<int> count{0};
  return count;
}

// waiting_stop_ is built from ending's token, which relies on ending being declared before it in
// the class.
Notes::Notes(NotesHost& host, VoiceNaming& voices, SummaryWait& summaries,
             const StopToken& program_stop)
    : ending(program_stop), host_(host), voices_(voices), summaries_(summaries) {
  // Registered in the body, when the other members exist, because the callback uses the whole
  // object.
  on_program_stop_.emplace(program_stop, [this] { end_session_for_exit(*this); });
}

Notes::~Notes() {
  // First of all, so that the program's stop can no longer call into an object being taken down.
  on_program_stop_.reset();
  ending.request_stop();
  // The task wakes from its pause at once; a row write under way ends within the store's own
  // busy limit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (unsaved_retry_tasks.load() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  {
    std::lock_guard lock(capture_mu);
    // The capture's blocks end once it has stopped, and with them the writer.
    if (running_capture) running_capture->stop.request_stop();
  }
  // Swapping in an empty thread joins the last writer. The capture must have been told to stop
  // before this, or the join could wait for a recording that goes on, and capture_mu is already
  // released.
  keep_writer(std::thread{});
}

void Notes::keep_writer(std::thread writer) {
  {
    // Only the swap is under the lock. The join may take as long as the writer needs to complete
    // its file.
    std::lock_guard lock(writer_mu_);
    std::swap(writer, writer_);
  }
  if (writer.joinable()) writer.join();
}

// The lock is needed although a stop is a small thing: renew_waiting_stop replaces the whole
// source when a session starts.
void Notes::stop_waiting() {
  std::lock_guard lock(waiting_mu_);
  waiting_stop_.request_stop();
}

bool Notes::waiting_stopped() const {
  std::lock_guard lock(waiting_mu_);
  return waiting_stop_.stop_requested();
}

StopToken Notes::waiting_stop() const {
  std::lock_guard lock(waiting_mu_);
  return waiting_stop_.token();
}

void Notes::renew_waiting_stop() {
  // Made from ending's token, so the program's end also ends the new session's waiting.
  StopSource fresh(ending.token());
  std::lock_guard lock(waiting_mu_);
  waiting_stop_ = std::move(fresh);
}

// `change` runs with state_mu_ held, so it must not call copy_state, add_chunk or another method
// that takes that lock. A value it gives to `waiting` is lost, as the count is written after it.
void Notes::change_state(const std::function<void(NotesState&)>& change) {
  NotesState copy;
  {
    std::lock_guard lock(state_mu_);
    change(state_);
    state_.waiting = pieces_waiting.load();
    // The chunks stay behind: a long session holds hundreds, and the event would carry them
    // all again every time.
    std::vector<NotesChunk> chunks = std::move(state_.chunks);
    copy = state_;
    // The chunks return to state_ before the lock is released, so copy_state never sees them
    // missing. A change that assigns a fresh NotesState does clear them.
    state_.chunks = std::move(chunks);
  }
  host_.set_pill_notes_active(copy.phase == RecordingPhase::recording);
  host_.emitter().emit(events::notes_state, copy);
  ending_bell().ring();
}

void Notes::add_chunk(NotesChunk chunk) {
  {
    std::lock_guard lock(state_mu_);
    state_.chunks.push_back(chunk);
  }
  host_.emitter().emit(events::notes_chunk, chunk);
}

void Notes::clock_tick(double seconds, std::optional<std::string> notice, NotesLevels levels) {
  bool changed = false;
  {
    std::lock_guard lock(state_mu_);
    state_.seconds = seconds;
    const std::uint64_t waiting = pieces_waiting.load();
    // state_.waiting still holds the count of the last snapshot sent. If that was 2 and 3 pieces
    // wait now, the whole snapshot goes out, and this tick's levels are not sent.
    changed = notice != state_.notice || waiting != state_.waiting;
  }
  // change_state takes state_mu_ itself, hence the test after the block has released it.
  if (changed) {
    change_state([&](NotesState& s) { s.notice = std::move(notice); });
    return;
  }
  host_.emitter().emit(events::notes_clock, NotesClock{seconds, levels.mic, levels.computer});
}

// Unlike the notes-state event, this copy includes the chunks.
NotesState Notes::copy_state() {
  std::lock_guard lock(state_mu_);
  NotesState copy = state_;
  copy.waiting = pieces_waiting.load();
  return copy;
}

void Notes::set_session_started(std::string title, std::int64_t started_ms, double max_seconds,
                                std::string audio_path, bool keep_audio,
                                std::optional<std::string> notice,
                                std::optional<std::int64_t> note_id) {
  change_state([&](NotesState& s) {
    // Wipes what the previous session left, such as its chunks, error, summary and bookmarks,
    // under the same lock that sets the new values, so no snapshot mixes two sessions.
    s = NotesState{};
    s.phase = RecordingPhase::recording;
    s.title = std::move(title);
    s.started_ms = started_ms;
    s.max_seconds = max_seconds;
    s.audio_path = std::move(audio_path);
    s.keep_audio = keep_audio;
    s.notice = std::move(notice);
    s.note_id = note_id;
  });
}

void Notes::set_nothing_sent_error(bool recording_kept) {
  change_state([&](NotesState& s) {
    // An error already there is kept, as it was the earlier cause. The snapshot is sent all the
    // same.
    if (s.error) return;
    s.error = recording_kept
                  ? "None of the recording could be sent. It's saved, and Recover sends it again."
                  : "None of the recording could be sent.";
  });
}

void Notes::set_phase_speakers() {
  change_state([](NotesState& s) { s.phase = RecordingPhase::speakers; });
}

void Notes::set_finish_result(std::optional<std::string> error,
                              std::optional<NoteSummary> summary) {
  change_state([&](NotesState& s) {
    // No error here leaves an earlier one standing, whereas the summary is replaced even by none.
    if (error) s.error = std::move(error);
    s.summary = std::move(summary);
  });
}

void Notes::set_speakers_failed(std::string_view reason) {
  change_state([&](NotesState& s) {
    s.error = fmt::format("Couldn't get speakers ({}). Saved the text as it came in.", reason);
  });
}

void Notes::set_summary(std::optional<NoteSummary> summary) {
  change_state([&](NotesState& s) { s.summary = std::move(summary); });
}

void Notes::set_segments(std::vector<Segment> segments) {
  change_state([&](NotesState& s) { s.segments = std::move(segments); });
}

void Notes::set_phase_done() {
  change_state([](NotesState& s) { s.phase = RecordingPhase::done; });
}

bool notes_session_active(Notes& notes) {
  return busy_phase(notes.copy_state().phase) || notes_starting().load() != 0;
}

// The cut falls where the 101st character begins, so no UTF-8 sequence is split: 101 two-byte
// letters give 200 bytes. Trimming comes before the cut, so a shortened title may end in a space.
std::string session_title(std::string_view title) {
  const std::string_view trimmed = trim_white_space(title);
  std::size_t chars = 0;
  for (Utf8Iter it(trimmed); !it.done(); it.next()) {
    if (chars++ == kSessionTitleChars) return std::string(trimmed.substr(0, it.offset()));
  }
  return std::string(trimmed);
}

std::uint64_t session_limit_samples(double max_seconds) {
  const double samples = max_seconds * kSampleRate;
  if (std::isnan(samples) || samples <= 0) return 0;
  // As a double the largest 64-bit value rounds up to 2^64. Whatever passes this test is therefore
  // below 2^64 and can be cast; infinity saturates here.
  if (samples >= static_cast<double>(std::numeric_limits<std::uint64_t>::max()))
    return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(samples);
}

Task<Result<NotesState>> start_taking_notes(Notes& notes, std::string title) {
  NotesHost& host = notes.host();
  // Lives until the coroutine returns, by which time a successful start has set the phase to
  // recording. The count and the phase thus overlap, with no gap between them.
  StartCount starting;
  // Two starts at once (the hotkey and the button) would both pass the phase test below and
  // record twice into one snapshot; the later one is refused like a running session.
  if (starting.before != 0) co_return err(std::string(kAlreadyTaking));
  if (busy_phase(notes.copy_state().phase)) co_return err(std::string(kAlreadyTaking));
  if (!host.token()) co_return err("Sign in first.");

  // Read once: the session keeps the keep-audio choice made at its start, even if the setting
  // changes while it records.
  const Settings settings = host.settings();
  auto probe = [&host] { return host.probe_capture(); };
  auto probed = co_await blocking(std::move(probe));
  if (!probed) co_return err(std::move(probed).error());
  const CaptureSupport support = std::move(probed).value();
  if (!support.supported) co_return err(support.reason.value_or("Notes can't record here."));

  auto started = co_await start_notes_session(host, false);
  // No session was opened at the service, so there is nothing to forget and a plain return will
  // do.
  if (!started) co_return err(started.error().display());
  const std::string session_id = started->id;
  const double max_seconds = started->max_seconds;

  // From here on every refusal also closes the session the service just opened.
  auto refuse = [&host, session_id](std::string why) -> Task<Result<NotesState>> {
    co_await forget_server_copy(host, session_id);
    co_return err(std::move(why));
  };
  auto folder = host.notes_folder();
  if (!folder) {
    std::string why = std::move(folder).error();
    co_return co_await refuse(std::move(why));
  }
  if (Status made = folders::make_folder_private_when_new(*folder); !made) {
    std::string why = std::move(made).error();
    co_return co_await refuse(std::move(why));
  }
  std::error_code ec;

  const std::string clean_title = session_title(title);
  const std::string stem = note_file_stem_now(clean_title);
  const fs::path wav_path = unique_file_path(*folder, stem, "wav");
  auto wav = SessionWav::create(wav_path);
  if (!wav) {
    std::string why = fmt::format("Couldn't create the recording \"{}\": {}.",
                                  wav_path.filename().string(), wav.error());
    co_return co_await refuse(std::move(why));
  }

  auto open = [&host, support] { return host.start_capture(support); };
  auto opened = co_await blocking(std::move(open));
  // The recording was created before the capture opened. Left in the folder, it would be a
  // recording without a note, which the start-up scan looks for. The result in `ec` is ignored so
  // that the capture's own error is the one reported.
  if (!opened) {
    (*wav)->close();
    fs::remove(wav_path, ec);
    std::string why = std::move(opened).error();
    co_return co_await refuse(std::move(why));
  }
  audio::CaptureSession capture = std::move(opened).value();

  // The recorder thread starts before anything shows the session, and waits for the word to
  // go: a thread that can't start then leaves nothing behind that looks like a recording.
  auto [piece_tx, piece_rx] = make_channel<Piece>();
  auto go = std::make_shared<std::promise<bool>>();
  std::thread recorder;
  {
    // Only the threads and blocks leave `capture`, with a copy of its notice. Its stop and its
    // started flags stay behind for the steps below.
    RecorderInputs inputs{std::move(capture.threads),
                          std::move(capture.blocks),
                          capture.notice,
                          std::move(*wav),
                          std::move(piece_tx),
                          session_limit_samples(max_seconds)};
    // spawn_recorder takes a std::function, which must be copyable. The inputs hold move-only
    // parts, so they sit behind a shared_ptr, and the future is shared for the same reason.
    auto body = [&notes, go_word = go->get_future().share(),
                 inputs = std::make_shared<RecorderInputs>(std::move(inputs))] {
      if (go_word.get()) recorder_loop(notes, std::move(*inputs));
    };
    // co_await isn't allowed inside a catch handler, so the text is carried out and the refusal
    // happens after it.
    std::optional<std::string> no_thread;
    try {
      recorder = host.spawn_recorder(std::move(body));
    } catch (const std::system_error& e) {
      no_thread = e.what();
    }
    if (no_thread) {
      log::error(kNotesTarget, "notes: the recorder didn't start: {}", *no_thread);
      capture.stop.request_stop();
      fs::remove(wav_path, ec);
      std::string why = fmt::format("Notes couldn't start recording ({}).", *no_thread);
      co_return co_await refuse(std::move(why));
    }
  }
  notes.keep_writer(std::move(recorder));

  const std::int64_t started_ms = store::now_ms_or_zero();
  auto add_row = [&host, started_ms, clean_title, wav_path, session_id] {
    return add_session_to_library(host.history(), host.emitter(), started_ms, clean_title, wav_path,
                                  session_id);
  };
  auto added = co_await blocking(std::move(add_row));
  // A library row that couldn't be added doesn't stop the session: it records on without a note
  // id.
  const std::optional<std::int64_t> note_id = added ? *added : std::nullopt;
  // A press that comes before the phase is recording is refused by add_bookmark_now.
  host.set_bookmark_hotkey_active(true);

  std::optional<std::string> notice = capture.notice ? capture.notice->get() : std::nullopt;
  // Both flags are read before `capture` is moved into running_capture.
  const bool mic = capture.microphone_started;
  const bool computer = capture.computer_started;
  {
    std::lock_guard lock(notes.capture_mu);
    if (notes.running_capture) notes.running_capture->stop.request_stop();
    notes.running_capture = std::move(capture);
  }
  // From here to samples_written, the last session's values are cleared before the recorder and
  // the upload loop run. It also has to precede set_session_started: that sends pieces_waiting in
  // its snapshot and opens the phase in which bookmarks take their position from samples_written.
  notes.pieces_waiting.store(0);
  notes.renew_waiting_stop();
  {
    std::lock_guard lock(notes.unreachable_mu);
    notes.unreachable_since.reset();
  }
  {
    std::lock_guard lock(notes.stopped_mu);
    notes.stopped_at.reset();
  }
  notes.recorder_done.store(false);
  notes.recording_failed.store(false);
  notes.samples_written.store(0);

  notes.set_session_started(clean_title, started_ms, max_seconds, wav_path.string(),
                            settings.notes_keep_audio, notice, note_id);
  log::info(kNotesTarget, "notes: started (mic: {}, computer audio: {}, notice: {})", mic, computer,
            notice.value_or("none"));

  // Last after the state is set: recorder_loop may report through the snapshot as soon as it runs.
  go->set_value(true);
  spawn(notes_upload_loop(notes, session_id, stem, *folder, std::move(piece_rx)), "notes-upload");
  co_return notes_status(notes);
}

void stop_notes(Notes& notes) {
  std::lock_guard running(notes.capture_mu);
  // The capture is moved out under the lock, so of two stops at once the second finds none and
  // returns, and stopped_at keeps the time of the first.
  if (!notes.running_capture) return;
  audio::CaptureSession capture = std::move(*notes.running_capture);
  notes.running_capture.reset();
  capture.stop.request_stop();
  {
    std::lock_guard lock(notes.stopped_mu);
    notes.stopped_at = notes.host().clock().now();
  }
  notes.host().set_bookmark_hotkey_active(false);
  notes.change_state([](NotesState& s) {
    // A session that has moved past recording keeps its phase.
    if (s.phase == RecordingPhase::recording) s.phase = RecordingPhase::sending;
  });
  log::info(kNotesTarget, "notes: stopped");
}

void toggle_notes(Notes& notes) {
  switch (notes.copy_state().phase) {
    case RecordingPhase::recording:
      stop_notes(notes);
      break;
    case RecordingPhase::sending:
    case RecordingPhase::speakers:
      notes.host().show_main_no_activate();
      break;
    case RecordingPhase::idle:
    case RecordingPhase::done:
      // A finished session is dismissed before the new start is tried, so it stays dismissed even
      // if that start is refused. A second press while the first start is still under way spawns
      // another, which the count of starts refuses.
      emit_notes_state(notes);
      spawn(start_notes_from_hotkey(notes), "notes-hotkey-start");
      break;
  }
}

Task<void> start_notes_from_hotkey(Notes& notes) {
  std::string no_title;
  auto started = co_await start_taking_notes(notes, std::move(no_title));
  if (!started) {
    log::warn(kNotesTarget, "notes hotkey: {}", started.error());
    notes.host().show_pill_error(started.error());
    notes.host().set_error(started.error());
  }
  // The window is shown after a refusal too, where the error line has just been set.
  notes.host().show_main_no_activate();
}

NotesState notes_status(Notes& notes) {
  NotesState copy = notes.copy_state();
  // While idle no session has fixed the choice, so the current setting is shown; otherwise the
  // value from the session's start stands.
  if (copy.phase == RecordingPhase::idle)
    copy.keep_audio = notes.host().settings().notes_keep_audio;
  return copy;
}

void emit_notes_state(Notes& notes) {
  notes.change_state([](NotesState& s) {
    // Only a finished session is reset. One under way is left as it is, and its snapshot is sent
    // again.
    if (s.phase == RecordingPhase::done) s = NotesState{};
  });
}

void end_session_for_exit(Notes& notes) {
  // The waiting's stop is under the ending's; both are stopped before the capture is.
  notes.ending.request_stop();
  stop_notes(notes);
}

// The count of starts is read before the phase. A start lowers it only after setting the phase, so
// a start that has just dropped out of the count shows in the phase instead.
bool session_settled(Notes& notes) {
  // The phase covers a session from its start until its save; the count of upload loops the
  // request that tells the service to forget its copy, which follows the save.
  return notes_starting().load() == 0 && !busy_phase(notes.copy_state().phase) &&
         notes.uploads_running.load() == 0;
}

Result<Bookmark> add_bookmark_now(Notes& notes) {
  const std::uint64_t samples = notes.samples_written.load();
  bool recording = false;
  store::Placement placed;
  // The phase test and the placing share one hold of the state lock, so a bookmark can't land in a
  // session that has just stopped recording. The position is in seconds: ten times kSampleRate
  // samples give 10.0.
  notes.change_state([&](NotesState& s) {
    recording = s.phase == RecordingPhase::recording;
    if (recording)
      placed = store::place_bookmark(s.bookmarks, static_cast<double>(samples) / kSampleRate, "");
  });
  if (!recording) return err("Notes aren't being recorded.");
  switch (placed.kind) {
    case store::Placement::Added:
      if (notes.host().settings().beeps) notes.host().play_bookmark_tone();
      return placed.bookmark;
    // An existing bookmark counts as success but plays no tone, since nothing was added.
    case store::Placement::Existing:
      return placed.bookmark;
    case store::Placement::Full:
      break;
  }
  return err(fmt::format("A note keeps at most {} bookmarks.", store::kMaxBookmarks));
}

// A refusal is only logged; unlike a refused start from the hotkey, it shows no error.
void bookmark_hotkey_pressed(Notes& notes) {
  if (auto placed = add_bookmark_now(notes); !placed)
    log::info(kNotesTarget, "bookmark hotkey: {}", placed.error());
}

}  // namespace vesko::notes
