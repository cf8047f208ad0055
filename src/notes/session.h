// The meeting-notes session: the managed state Notes with its snapshot NotesState, starting and
// stopping a session, the notes hotkey's toggle, the end of a session when the program ends,
// bookmarks taken while it records, and the snapshot changes through which the upload and the
// save report. The recorder thread is recorder.h, the upload and the save upload.h and
// finish.h.
//
// Locks of Notes, each taken alone except: stop_notes holds capture_mu while it takes
// stopped_mu, the host's bookmark hotkey (HotkeyRegistry's mutex_ and the shortcuts' own) and
// later state_mu; the wait for the service holds unreachable_mu while it takes stopped_mu.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audio/capture.h"
#include "base/result.h"
#include "base/runtime.h"
#include "notes/pending_summaries.h"
#include "records/events.h"
#include "records/replies.h"
#include "records/service.h"
#include "records/settings.h"
#include "service/http.h"
#include "shell/emitter.h"
#include "store/history.h"

namespace vesko::notes {

inline constexpr std::size_t kSessionTitleChars = 100;

// What the session reaches of the rest of the application. Members with a body are optional
// parts of it; tests replace the capture and the clock.
class NotesHost {
 public:
  virtual ~NotesHost() = default;
  virtual std::optional<std::string> token() = 0;
  virtual Settings settings() = 0;
  virtual service::HttpClient& http() = 0;
  virtual store::History& history() = 0;
  virtual shell::Emitter& emitter() = 0;
  virtual Result<std::filesystem::path> notes_folder() = 0;
  // Both block: they run on the blocking pool.
  virtual CaptureSupport probe_capture() = 0;
  virtual Result<audio::CaptureSession> start_capture(const CaptureSupport& support) = 0;
  virtual Clock& clock() { return real_clock(); }
  // The session's recorder thread; throws std::system_error when the system has none to give.
  virtual std::thread spawn_recorder(std::function<void()> body) {
    return spawn_thread("notes-writer", std::move(body));
  }
  virtual void set_pill_notes_active(bool /*recording*/) {}
  virtual void set_bookmark_hotkey_active(bool /*active*/) {}
  virtual void show_main_no_activate() {}
  virtual void show_pill_error(const std::string& /*sentence*/) {}
  virtual void set_error(std::optional<std::string> /*text*/) {}
  // Clears the window's error line while it still shows `text`.
  virtual void clear_error(const std::string& /*text*/) {}
  virtual void play_bookmark_tone() {}
};

// A speaker of the finished session as the voice recognition named it: the service's label,
// the name it was recognised as, or only a suggested name.
struct VoiceMatch {
  std::string speaker;
  std::optional<std::string> name;
  std::optional<std::string> suggestion;
};

// Speaker naming by voice belongs to its own part of meeting notes (the voices commands).
class VoiceNaming {
 public:
  virtual ~VoiceNaming() = default;
  virtual Result<std::vector<VoiceMatch>> recognize_voices(const std::vector<SpeakerVoice>& voices,
                                                           std::optional<std::int64_t> note_id) = 0;
  // Gives the recognised names to the segments and the summary.
  virtual void apply_voice_names(const std::vector<VoiceMatch>& matches,
                                 std::vector<Segment>& segments,
                                 std::optional<NoteSummary>& summary) = 0;
  virtual Status keep_voices(std::int64_t note_id, const std::vector<SpeakerVoice>& voices,
                             const std::vector<VoiceMatch>& matches) = 0;
};

using Instant = std::chrono::steady_clock::time_point;

class Notes {
 public:
  // The voices name the speakers of a finished session; `summaries` waits for a summary the
  // service is still writing; the program's stop ends the session as end_session_for_exit does.
  Notes(NotesHost& host, VoiceNaming& voices, SummaryWait& summaries,
        const StopToken& program_stop);
  Notes(const Notes&) = delete;
  Notes& operator=(const Notes&) = delete;
  // Stops the retry of unsaved rows and waits for it to let go; stops the capture that runs
  // and waits for the session's writer to complete the recording.
  ~Notes();

  NotesHost& host() { return host_; }
  VoiceNaming& voices() { return voices_; }
  SummaryWait& summaries() { return summaries_; }

  // Snapshot changes: under the state lock the change is made and `waiting` refreshed; then,
  // without the lock, the pill learns whether the phase is recording and notes-state goes out,
  // without the chunks (the pages have each one already, from add_chunk).
  void change_state(const std::function<void(NotesState&)>& change);
  NotesState copy_state();
  // A transcript chunk joins the snapshot and goes out once, as notes-chunk.
  void add_chunk(NotesChunk chunk);
  // The recorder's clock, about once a second: only the length and the levels go out
  // (notes-clock), unless the notice or the count of waiting pieces changed with it, which
  // sends the snapshot.
  void clock_tick(double seconds, std::optional<std::string> notice, NotesLevels levels);

  void set_session_started(std::string title, std::int64_t started_ms, double max_seconds,
                           std::string audio_path, bool keep_audio,
                           std::optional<std::string> notice, std::optional<std::int64_t> note_id);
  void set_nothing_sent_error(bool recording_kept);
  void set_phase_speakers();
  void set_finish_result(std::optional<std::string> error, std::optional<NoteSummary> summary);
  void set_speakers_failed(std::string_view reason);
  void set_summary(std::optional<NoteSummary> summary);
  void set_segments(std::vector<Segment> segments);
  void set_phase_done();

  // The session's writer ("notes-writer") that was just started. A session starts only once
  // the one before it has been saved, so its writer has ended by then: it is joined here.
  void keep_writer(std::thread writer);

  // The running capture; empty when none runs. Order: capture_mu before stopped_mu, before
  // HotkeyRegistry's mutex_ (the bookmark hotkey) and before state_mu_.
  std::mutex capture_mu;
  std::optional<audio::CaptureSession> running_capture;

  std::atomic<std::uint64_t> pieces_waiting{0};
  std::atomic<std::uint64_t> samples_written{0};
  std::atomic<bool> recorder_done{false};
  std::atomic<bool> recording_failed{false};
  // The program is ending: the session's finish at the service is not waited for. Under the
  // program's stop.
  StopSource ending;
  // The user's "stop waiting" for the pieces the service hasn't taken: one stop a session,
  // renewed by its start, under `ending`. Any thread.
  void stop_waiting();
  bool waiting_stopped() const;
  StopToken waiting_stop() const;
  void renew_waiting_stop();
  // Upload loops still running. Each goes on after its note is saved and the phase is done:
  // it tells the service to forget its copy.
  std::atomic<int> uploads_running{0};

  // Saved notes whose library row the disk didn't take; one task writes them again, spaced
  // out, until it does or the program ends (finish.cpp). Both under unsaved_mu.
  struct UnsavedRow;
  std::mutex unsaved_mu;
  std::vector<std::shared_ptr<UnsavedRow>> unsaved_rows;
  bool unsaved_retrying = false;
  // The retry task is running: the destructor waits until it is 0.
  std::atomic<int> unsaved_retry_tasks{0};

  std::mutex unreachable_mu;  // before stopped_mu
  std::optional<Instant> unreachable_since;
  std::mutex stopped_mu;  // after capture_mu and unreachable_mu; nothing is taken under it
  std::optional<Instant> stopped_at;

 private:
  NotesHost& host_;
  VoiceNaming& voices_;
  SummaryWait& summaries_;
  std::mutex state_mu_;  // after capture_mu; nothing is taken under it
  NotesState state_;
  mutable std::mutex waiting_mu_;  // a leaf: held to reach waiting_stop_
  StopSource waiting_stop_{ending.token()};
  std::mutex writer_mu_;  // a leaf: held to swap the thread, never for its join
  std::thread writer_;
  // Last: it goes first, so the program's stop never meets a Notes that is going.
  std::optional<StopCallback> on_program_stop_;
};

// Start runs in progress in the whole process; an active session for the busy tests.
std::atomic<int>& notes_starting();
bool notes_session_active(Notes& notes);

// The body of notes_start: the snapshot of the new session, or the sentence that refused it.
Task<Result<NotesState>> start_taking_notes(Notes& notes, std::string title);
// Stops the running capture; nothing when none runs.
void stop_notes(Notes& notes);
// The notes hotkey and the tray's notes item, on the hotkey worker.
void toggle_notes(Notes& notes);
Task<void> start_notes_from_hotkey(Notes& notes);
// A copy of the snapshot with the current `waiting` (and, while idle, the keep-audio setting).
NotesState notes_status(Notes& notes);
// Dismisses a finished session and sends the snapshot again.
void emit_notes_state(Notes& notes);
// The program is ending (its stop: Quit, a signal): the recording stops and its file is
// completed, no further piece is sent and the service's finish is not waited for, so the
// session is saved with the text transcribed so far, as partial, its recording kept for
// Recover.
void end_session_for_exit(Notes& notes);
// No session records, starts, or is still being sent or saved.
bool session_settled(Notes& notes);

// The bookmark of the current audio position, or the sentence that refused it.
Result<Bookmark> add_bookmark_now(Notes& notes);
void bookmark_hotkey_pressed(Notes& notes);

// The title as a session keeps it: trimmed, at most its first 100 characters.
std::string session_title(std::string_view title);
// max_seconds as a sample count, saturating (negative or not a number gives 0).
std::uint64_t session_limit_samples(double max_seconds);

}  // namespace vesko::notes
