/*
 * Carries a session from its uploaded pieces to a saved note. notes_upload_loop sends the pieces
 * and hands the tally to finish_session, which has the service finish the session, puts its result
 * into the shared Notes state and calls save_note. save_note works from a copy of that state, so
 * segments and summary must be set before it runs. It writes the Markdown file first, then the
 * library row, and only then may a recording be deleted. A row the store refuses goes to a list
 * under unsaved_mu, which one background task writes again until it is empty.
 */
#include "notes/finish.h"

#include <cmath>

#include "base/atomic_file.h"
#include "base/bell.h"
#include "base/log.h"
#include "base/text.h"
#include "notes/markdown.h"
#include "notes/note_files.h"
#include "notes/wav_file.h"
#include "service/api.h"
#include "store/erase.h"
#include "store/library.h"
#include "store/note_edits.h"
#include "store/note_states.h"

namespace vesko::notes {

namespace fs = std::filesystem;
using service::ServiceError;

namespace {

// Retries after the first attempt, so up to 31 requests; at the two seconds finish_session passes,
// that is about a minute of pauses.
constexpr int kFinishRetries = 30;
// Counts failures in a row: a status that arrives sets the count back to zero. At a two-second
// poll, 300 of them make about ten minutes of pauses.
constexpr int kStatusRetries = 300;

// Looks up the signed-in session on each call, so a retry uses the server address and bearer of
// that moment. Without a sign-in it ends with that error before anything is sent.
Task<service::ServiceResult<bool>> post_finish(NotesHost& host, const std::string& session_id) {
  auto session = signed_in_session(host);
  if (!session) co_return err(std::move(session).error());
  service::Request r;
  r.method = "POST";
  r.url = service::endpoint(session->first.server_url,
                            fmt::format("/v1/notes/{}/finish", service::path_segment(session_id)));
  r.bearer(session->second);
  auto reply = co_await host.http().send(std::move(r));
  // Only the status counts: the service's reply body is not read.
  if (auto failure = service::detail::failure_of(reply)) co_return err(std::move(*failure));
  co_return true;
}

Task<service::ServiceResult<NotesStatus>> get_status(NotesHost& host,
                                                     const std::string& session_id) {
  auto session = signed_in_session(host);
  if (!session) co_return err(std::move(session).error());
  co_return co_await service::fetch_server_note(host.http(), session->first.server_url,
                                                session->second, session_id);
}

// Halves go away from zero whatever the rounding mode: 2.5 gives 3 and -2.5 gives -3.
long long round_half_away(double x) {
  return static_cast<long long>(std::llround(x));
}

// Appends a sentence to the message, separated by one space.
void append_sentence(std::optional<std::string>& message, const std::string& sentence) {
  // An empty message counts as none, so the result never starts with the separating space.
  if (!message || message->empty()) {
    message = sentence;
  } else {
    *message += " " + sentence;
  }
}

// Cuts only where a character begins, so no UTF-8 sequence is split. For "añb" and n = 2 the third
// character starts at byte 3, and the first three bytes, "añ", are returned. A text of n
// characters or fewer comes back whole.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t chars = 0;
  for (Utf8Iter it(text); !it.done(); it.next())
    if (chars++ == n) return std::string(text.substr(0, it.offset()));
  return std::string(text);
}

bool has_non_blank(std::string_view text) {
  return !trim_white_space(text).empty();
}

// Deletes the saved note's recording and then its path in the row. A recording that is still
// there keeps its path: without one the next start would adopt the file as a recording that
// lost its note.
Task<void> drop_recording(Notes& notes, std::int64_t id, std::string path) {
  store::History& history = notes.host().history();
  auto erase = [path] { return store::delete_file_logged(path); };
  auto erased = co_await blocking(std::move(erase));
  if (!erased || !*erased) co_return;
  // A later try may save this note while another session records.
  notes.change_state([&path](NotesState& s) {
    if (s.audio_path == path) s.audio_path.reset();
  });
  auto forget = [&history, id] {
    return store::update_note(history, id, [](Note& n) { n.audio_path.reset(); });
  };
  if (auto forgotten = co_await blocking(std::move(forget)); !forgotten)
    log::warn(kNotesTarget, "notes: forgetting the deleted recording: {}", forgotten.error());
}

}  // namespace

// Runs two loops, one until the finish is accepted and one until the status is "done", each with
// its own count of retries. The task owns its session_id but only refers to the host, which has to
// outlive it.
Task<FinishResult> finish_notes(NotesHost& host, std::string session_id,
                                std::chrono::steady_clock::duration poll, StopToken stop) {
  int retries = 0;
  while (true) {
    // Checked before each request, so a stop that comes during the pause below ends the task
    // without another POST.
    if (stop.stop_requested()) co_return FinishStopped{};
    auto finished = co_await post_finish(host, session_id);
    if (finished) break;
    // An error that isn't transient is returned at once; a transient one is returned only when the
    // retries are used up.
    if (!service::is_transient_error(finished.error()) || retries >= kFinishRetries)
      co_return std::move(finished).error();
    ++retries;
    co_await sleep_or_stop(host.clock(), poll, stop);
  }
  retries = 0;
  while (true) {
    // The pause comes first, since the finish was only just accepted. The stop is checked right
    // after it; one that arrives during the status request is noticed after the next pause, unless
    // that request already brings "done".
    co_await sleep_or_stop(host.clock(), poll, stop);
    if (stop.stop_requested()) co_return FinishStopped{};
    auto status = co_await get_status(host, session_id);
    if (!status) {
      if (!service::is_transient_error(status.error()) || retries >= kStatusRetries)
        co_return std::move(status).error();
      ++retries;
      continue;
    }
    retries = 0;
    // Any other status means another round. This wait has no limit of its own: it ends with
    // "done", a stop or an error.
    if (status->status == "done") co_return std::move(status).value();
  }
}

// Adds the samples never sent, turned into seconds, to the spans set aside, and words the sum in
// seconds, minutes or whole hours.
std::string missing_part_notice(const std::vector<SkippedSpan>& set_aside,
                                std::uint64_t unsent_samples, bool recording_intact) {
  double total = static_cast<double>(unsent_samples) / kSampleRate;
  for (const auto& span : set_aside) total += span.secs;
  std::string length;
  // The limit is tested before rounding: 89.6 seconds reads "90 seconds", while 90 seconds is 1.5
  // minutes and reads "2 minutes".
  if (total < 90) {
    // At least one, so that a gap of 0.3 seconds isn't told as "0 seconds".
    const long long n = std::max(1LL, round_half_away(total));
    length = fmt::format("{} second{}", n, n == 1 ? "" : "s");
  } else {
    const long long m = round_half_away(total / 60);
    // Hours are used only when the minutes divide evenly: 7200 seconds reads "2 hours", but 5400
    // seconds stays "90 minutes".
    if (m >= 60 && m % 60 == 0) {
      length = fmt::format("{} hour{}", m / 60, m / 60 > 1 ? "s" : "");
    } else {
      length = fmt::format("{} minute{}", m, m == 1 ? "" : "s");
    }
  }
  std::string sentence = fmt::format("About {} of the recording isn't in this transcript.", length);
  if (recording_intact) sentence += " It's in the recording; Recover sends it again.";
  return sentence;
}

std::vector<Segment> segments_in_recording_time(std::vector<Segment> segments,
                                                const std::vector<TimeShift>& shifts) {
  for (auto& s : segments) {
    // The start is looked up a nanosecond late and the end almost a microsecond early, so that at
    // a gap each falls on its own side. With a shift of 5 from second 10 on, a segment 8 to 10
    // stays put and one from 10 to 12 becomes 15 to 17.
    s.start += shift_at(shifts, s.start + 1e-9);
    s.end += shift_at(shifts, s.end - 1e-6 + 1e-9);
    // A segment without length can be split by the two lookups: with that same shift, 10 to 10
    // would become 15 to 10. Raising the end to the start gives 15 to 15.
    s.end = std::max(s.end, s.start);
  }
  return segments;
}

namespace {

std::string transcript_failed_text(const fs::path& file, std::string_view error) {
  return fmt::format(
      "Couldn't save the transcript \"{}\": {}. The note and its recording are kept in the "
      "library.",
      file.filename().string(), os_failure_reason(error));
}

// Builds the sentence from the reason, if an error number is found in the store's text, the files
// that are kept, and what happens next. Only a note that isn't done gets the advice to choose
// Recover.
std::string library_failed_text(std::string_view store_error, NoteState state,
                                const std::optional<std::string>& recording,
                                const std::optional<std::string>& transcript) {
  // The store's own words stay in the log; the person reads what they can do about it.
  const std::optional<int> errnum = error_number_of(store_error);
  // A full disk and a used-up quota are alike to the user: in both cases the row can be written
  // once there is room.
  const bool full = errnum && (*errnum == ENOSPC || *errnum == EDQUOT);
  std::string sentence =
      errnum ? fmt::format("Couldn't save the note to the library: {}.", os_failure_reason(*errnum))
             : std::string("Couldn't save the note to the library.");
  // In lower case because both return lines below put it after a semicolon.
  const std::string_view room = full ? "make room on the disk and " : "";
  // The row is written again until the library takes it (retry_unsaved_rows).
  const std::string then =
      state == NoteState::done
          ? fmt::format("{}Vesko adds the note to the library as soon as it can.", room)
          : fmt::format(
                "{}Vesko adds the note to the library as soon as it can; then choose "
                "Recover on it to send it again.",
                room);
  if (!recording) return fmt::format("{} Its text is kept; {}", sentence, then);
  std::string kept = fmt::format("Its recording \"{}\"", *recording);
  if (transcript)
    kept += fmt::format(" and transcript \"{}\" are", *transcript);
  else
    kept += " is";
  return fmt::format("{} {} kept in Vesko Notes; {}", sentence, kept, then);
}

// Writes the session's row: an update of the row the start made, else a new one. None: the
// row was deleted meanwhile.
Result<std::optional<std::int64_t>> write_note_row(store::History& history,
                                                   std::optional<std::int64_t> id,
                                                   const Note& note) {
  if (!id) {
    auto added = store::insert_note(history, note);
    if (!added) return err(std::move(added).error());
    return std::optional<std::int64_t>(*added);
  }
  // Copies only what the session produces. Other fields, such as the tags, the user's own notes
  // and the creation time, keep what the row holds, so the session's note doesn't overwrite them
  // with its empty values.
  auto updated = store::update_note(history, *id, [&note](Note& row) {
    row.title = note.title;
    row.seconds = note.seconds;
    row.segments = note.segments;
    row.audio_path = note.audio_path;
    row.transcript_path = note.transcript_path;
    row.error = note.error;
    row.summary = note.summary;
    row.bookmarks = note.bookmarks;
    row.state = note.state;
  });
  if (!updated) return err(std::move(updated).error());
  if (!*updated) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(*id);
}

// What follows a row on disk: the service's copy is no longer the note's, and the recording of
// a complete note goes unless it is kept.
Task<void> after_row_saved(Notes& notes, std::int64_t id, std::optional<std::string> recording) {
  store::History& history = notes.host().history();
  // The result is ignored on purpose: failing to clear the id must not keep the recording from
  // being dealt with.
  auto clear = [&history, id] { return store::set_server_session(history, id, std::nullopt); };
  (void)co_await blocking(std::move(clear));
  if (!recording) co_return;
  std::string path = std::move(*recording);
  co_await drop_recording(notes, id, std::move(path));
}

}  // namespace

// A row the disk refused, as it would have been written.
struct Notes::UnsavedRow {
  // None when the session has no row yet; the retry then inserts one instead of updating.
  std::optional<std::int64_t> id;
  Note note;
  // Set only for a complete note whose audio isn't to be kept and whose Markdown file was written.
  // The deletion waits until the row is on disk.
  std::optional<std::string> recording_to_drop;
  // Compared later with the session's error, to tell whether the view still shows this very
  // failure.
  std::string told;  // the sentence the failure showed
};

namespace {

// The pause doubles after each round that leaves rows behind, up to the longest: 2, 4, 8, 16, 32,
// then 60 seconds from there on.
constexpr std::chrono::seconds kFirstRowRetry{2};
constexpr std::chrono::seconds kLongestRowRetry{60};

// One task serves all refused rows, including those added while it runs, and ends when the list is
// empty or the program is closing.
Task<void> retry_unsaved_rows(Notes& notes) {
  struct Running {
    std::atomic<int>& count;
    // Runs on every way out of the task, so the early returns below need no counting of their own.
    ~Running() { count.fetch_sub(1); }
  } running{notes.unsaved_retry_tasks};  // counted up by the spawner
  NotesHost& host = notes.host();
  store::History& history = host.history();
  std::chrono::seconds pause = kFirstRowRetry;
  while (true) {
    co_await sleep_or_stop(host.clock(), pause, notes.ending.token());
    // Left for the next start, which settles a row still marked recording.
    if (notes.ending.stop_requested()) co_return;
    std::vector<std::shared_ptr<Notes::UnsavedRow>> rows;
    {
      // The rows are copied so that the lock isn't held across an await. A row added meanwhile
      // waits for the next round, and the shared pointers keep the entries alive after they leave
      // the list.
      std::lock_guard lock(notes.unsaved_mu);
      rows = notes.unsaved_rows;
    }
    for (const auto& row : rows) {
      auto write = [&history, row] { return write_note_row(history, row->id, row->note); };
      auto saved = co_await blocking(std::move(write));
      if (!saved) {
        log::debug(kNotesTarget, "notes: saving to the library again: {}", saved.error());
        continue;
      }
      {
        std::lock_guard lock(notes.unsaved_mu);
        // Compares pointers, so just this entry goes. It leaves as soon as the store has answered,
        // whether the row was written or found deleted; left in the list, a new note would be
        // inserted a second time.
        std::erase(notes.unsaved_rows, row);
      }
      if (!*saved) {
        log::warn(kNotesTarget, "notes: the note was deleted while it was being saved");
        continue;
      }
      const std::int64_t id = **saved;
      log::info(kNotesTarget, "notes: saved to the library on a later try");
      std::optional<std::string> to_drop = row->recording_to_drop;
      co_await after_row_saved(notes, id, std::move(to_drop));
      // The session view, while it still shows this note's failure, shows the saved note.
      notes.change_state([&](NotesState& s) {
        if (s.phase != RecordingPhase::done || s.error != row->told) return;
        s.note_id = id;
        // Replaces the failure's sentence with the note's own message, such as the one about a
        // missing part, or with none.
        s.error = row->note.error;
      });
      host.clear_error(row->told);
      host.emitter().emit(events::library_changed);
    }
    {
      std::lock_guard lock(notes.unsaved_mu);
      // The list is checked and the flag cleared under the lock keep_for_retry takes. A row added
      // at this moment is therefore either seen here or finds the flag down and starts a new task;
      // with two separate locks it could be left with no task.
      if (notes.unsaved_rows.empty()) {
        notes.unsaved_retrying = false;
        co_return;
      }
    }
    pause = std::min(pause * 2, kLongestRowRetry);
  }
}

// Queues the row and starts the retry task only if none is running. The caller must not hold
// unsaved_mu, which is taken here.
void keep_for_retry(Notes& notes, std::shared_ptr<Notes::UnsavedRow> row) {
  std::lock_guard lock(notes.unsaved_mu);
  notes.unsaved_rows.push_back(std::move(row));
  if (notes.unsaved_retrying) return;
  notes.unsaved_retrying = true;
  // Counted before the spawn and not inside the task, so that a task that hasn't begun to run is
  // already included.
  notes.unsaved_retry_tasks.fetch_add(1);
  spawn(retry_unsaved_rows(notes), "notes-unsaved-rows");
}

}  // namespace

Task<void> save_note(Notes& notes, NoteState state, std::string file_stem, fs::path folder,
                     const UploadTally& tally) {
  NotesHost& host = notes.host();
  // One snapshot serves the whole save, because the shared state may change during the awaits
  // below. What the save itself changes goes back through change_state.
  const NotesState copy = notes.copy_state();
  store::History& history = host.history();

  std::optional<std::string> message = copy.error;
  if (state != NoteState::done && (!tally.set_aside.empty() || tally.unsent_samples > 0))
    append_sentence(message, missing_part_notice(tally.set_aside, tally.unsent_samples,
                                                 !notes.recording_failed.load()));
  if (copy.write_error) append_sentence(message, *copy.write_error);

  // The recording of a complete note goes only once the Markdown file and the row that replace
  // it are on disk; until then it is what the start-up scan and Recover work from.
  const bool delete_recording = state == NoteState::done && !copy.keep_audio && copy.audio_path;
  bool transcript_saved = true;

  // The Markdown file takes the recording's name, so the two stand together in a folder:
  // "talk.wav" leads to "talk.md". The stem passed in is used only when there is no recording.
  const std::string stem = copy.audio_path ? fs::path(*copy.audio_path).stem().string() : file_stem;
  std::optional<fs::path> transcript;
  if (state != NoteState::unprocessed) transcript = unique_file_path(folder, stem, "md");
  const std::optional<std::string> transcript_text =
      transcript ? std::optional<std::string>(transcript->string()) : std::nullopt;
  // The session names the file before it is written; if the write fails, the name is taken back
  // below.
  notes.change_state([&](NotesState& s) {
    s.transcript_path = transcript_text;
    s.error = message;
  });

  Note note;
  note.title = copy.title;
  // The summary's title fills in only where the session's own is blank, cut to the length a
  // session title may have.
  if (copy.summary && !has_non_blank(copy.title))
    note.title = first_chars(trim_white_space(copy.summary->title), kSessionTitleChars);
  note.created_ms = copy.started_ms;
  note.seconds = copy.seconds;
  note.segments = copy.segments.value_or(std::vector<Segment>{});
  note.summary = copy.summary;
  note.bookmarks = copy.bookmarks;
  // Kept in the row even if the recording is about to go: drop_recording clears it after the file
  // is really deleted.
  note.audio_path = copy.audio_path;
  note.transcript_path = transcript_text;
  note.error = message;
  note.state = state;

  // A failed save is told where the user is looking: the window's status and the pill.
  auto tell = [&host](const std::string& sentence) {
    host.set_error(sentence);
    host.show_pill_error(sentence);
  };
  if (transcript) {
    const fs::path path = *transcript;
    // The text is rendered here, before the blocking call, so the worker has its own copy and
    // touches no shared state. Mode 0600 lets only the owner read the file.
    auto write = [path, text = render_note_markdown(note)] {
      return write_file_atomic(path, text, std::nullopt, 0600);
    };
    if (auto written = co_await blocking(std::move(write)); !written) {
      transcript_saved = false;
      log::warn(kNotesTarget, "notes: saving the transcript: {}", written.error());
      // The row names no file that isn't there, and says why.
      const std::string sentence = transcript_failed_text(path, written.error());
      note.transcript_path.reset();
      append_sentence(note.error, sentence);
      notes.change_state([&](NotesState& s) {
        s.transcript_path.reset();
        s.error = note.error;
      });
      tell(sentence);
    }
  }

  // Captured after the Markdown step, so the row carries the cleared path and the added sentence
  // if that step failed.
  auto store_row = [&history, note, id = copy.note_id] {
    return write_note_row(history, id, note);
  };
  auto saved = co_await blocking(std::move(store_row));
  const bool drop = delete_recording && transcript_saved;
  if (!saved) {
    log::error(kNotesTarget, "notes: saving to the library: {}", saved.error());
    std::optional<std::string> recording, markdown;
    if (copy.audio_path) recording = fs::path(*copy.audio_path).filename().string();
    if (transcript && transcript_saved) markdown = transcript->filename().string();
    const std::string sentence = library_failed_text(saved.error(), state, recording, markdown);
    // Takes the place of the earlier message instead of joining it. That message is still in the
    // note's error, and a later successful try puts it back.
    notes.change_state([&](NotesState& s) { s.error = sentence; });
    tell(sentence);
    keep_for_retry(notes,
                   std::make_shared<Notes::UnsavedRow>(Notes::UnsavedRow{
                       copy.note_id, note, drop ? copy.audio_path : std::nullopt, sentence}));
    co_return;
  }
  if (!*saved) {
    log::warn(kNotesTarget, "notes: the note was deleted while it was being saved");
    co_return;
  }
  const std::int64_t id = **saved;
  // Named first: g++ 12 destroys the temporaries of an awaited call twice.
  std::optional<std::string> to_drop = drop ? copy.audio_path : std::nullopt;
  co_await after_row_saved(notes, id, std::move(to_drop));
  // finish_session reads this id back from the state to attach the voices and a pending summary to
  // the row.
  notes.change_state([id](NotesState& s) { s.note_id = id; });
  host.emitter().emit(events::library_changed);
}

Task<void> finish_session(Notes& notes, std::string session_id, std::string file_stem,
                          fs::path folder, UploadTally tally) {
  NotesHost& host = notes.host();
  const bool incomplete = tally.unsent_samples > 0 || !tally.set_aside.empty();
  // With no piece accepted and some audio missing, the service has nothing to finish: the session
  // is saved as unprocessed, without a Markdown file. A session with no pieces accepted and
  // nothing missing goes on below.
  if (tally.pieces_accepted == 0 && incomplete) {
    co_await forget_server_copy(host, session_id);
    notes.set_nothing_sent_error(!notes.recording_failed.load());
    co_await save_note(notes, NoteState::unprocessed, file_stem, folder, tally);
    notes.set_phase_done();
    log::info(kNotesTarget, "notes: saved as not processed");
    co_return;
  }

  notes.set_phase_speakers();
  auto finished =
      co_await finish_notes(host, session_id, std::chrono::seconds(2), notes.ending.token());
  std::vector<Segment> segments;
  std::vector<SpeakerVoice> voices;
  bool pending = false;
  // Without the finish the note lacks its speakers and summary: it is saved as partial, which
  // keeps the recording for Recover whatever keep-audio says.
  const bool finished_ok = std::holds_alternative<NotesStatus>(finished);
  if (auto* status = std::get_if<NotesStatus>(&finished)) {
    pending = status->summary_status == "pending";
    voices = status->voices.value_or(std::vector<SpeakerVoice>{});
    notes.set_finish_result(status->error, status->summary);
    segments =
        segments_in_recording_time(status->segments.value_or(std::vector<Segment>{}), tally.shifts);
  } else {
    const auto* error = std::get_if<ServiceError>(&finished);
    const std::string reason = error ? error->display() : "Vesko was closed first";
    log::warn(kNotesTarget, "notes: no speakers: {}", reason);
    notes.set_speakers_failed(reason);
    // The texts received during the upload stand in for the service's segments. They have no
    // speaker, and each chunk's offset serves as both start and end, so they have no length.
    for (const auto& chunk : notes.copy_state().chunks)
      segments.push_back(Segment{std::nullopt, chunk.offset, chunk.offset, chunk.text});
  }

  VoiceNaming& naming = notes.voices();
  const std::optional<std::int64_t> session_note = notes.copy_state().note_id;
  std::vector<VoiceMatch> matches;
  if (!voices.empty() && host.settings().recognize_voices) {
    auto recognized = naming.recognize_voices(voices, session_note);
    if (!recognized) {
      log::warn(kNotesTarget, "notes: recognizing voices: {}", recognized.error());
    } else {
      matches = std::move(recognized).value();
      std::size_t named = 0, suggested = 0;
      for (const auto& m : matches) {
        if (m.name) {
          ++named;
        } else if (m.suggestion) {
          ++suggested;
        }
      }
      log::info(kNotesTarget, "notes: {} of {} voices recognized, {} suggested", named,
                voices.size(), suggested);
    }
  }
  // The names go into the segments and the summary alike. The summary is a copy, so it has to be
  // handed back.
  if (!matches.empty()) {
    std::optional<NoteSummary> summary = notes.copy_state().summary;
    naming.apply_voice_names(matches, segments, summary);
    notes.set_summary(std::move(summary));
  }
  // Must come before save_note, which takes the segments and summary from the state and not from
  // its arguments.
  notes.set_segments(segments);
  // Done needs both a finish and a complete upload. It is also the only state in which save_note
  // may delete the recording.
  const NoteState saved_state = incomplete || !finished_ok ? NoteState::partial : NoteState::done;
  co_await save_note(notes, saved_state, file_stem, folder, tally);

  const std::optional<std::int64_t> note_id = notes.copy_state().note_id;
  if (note_id) {
    if (!voices.empty()) {
      if (auto kept = naming.keep_voices(*note_id, voices, matches); !kept) {
        log::warn(kNotesTarget, "notes: keeping voices: {}", kept.error());
      } else if (!matches.empty()) {
        host.emitter().emit(events::library_changed);
      }
    }
    if (pending) {
      store::History& history = host.history();
      // after_row_saved has cleared the row's session id, but a pending summary still needs it. It
      // is stored apart, before apply runs, so that it is on disk should the program end in
      // between.
      auto remember = [&history, id = *note_id, session_id] {
        return store::set_summary_server_id(history, id, session_id);
      };
      if (auto remembered = co_await blocking(std::move(remember)); !remembered)
        log::warn(kNotesTarget, "notes: remembering the pending summary: {}", remembered.error());
    }
  }
  notes.set_phase_done();
  log::info(kNotesTarget, "notes: saved");
  // Runs after the phase is set to done, so the session view doesn't wait for the summary.
  if (pending && note_id) co_await notes.summaries().apply(*note_id, session_id, segments);
  // Comes last because apply above still works with this session id.
  co_await forget_server_copy(host, session_id);
}

Task<void> notes_upload_loop(Notes& notes, std::string session_id, std::string file_stem,
                             fs::path folder, Receiver<Piece> pieces) {
  struct Running {
    std::atomic<int>& count;
    explicit Running(std::atomic<int>& c) : count(c) { count.fetch_add(1); }
    ~Running() {
      // Lowered before the bell rings, so whoever the bell wakes finds the new count.
      count.fetch_sub(1);
      ending_bell().ring();
    }
  } running(notes.uploads_running);
  SessionReporter reporter(notes);
  // Returns once the piece phase is over; the tally tells finish_session what was accepted, what
  // is missing and how the times shifted.
  UploadTally tally =
      co_await upload_pieces(notes.host(), session_id, pieces, notes.waiting_stop(), reporter);
  co_await finish_session(notes, std::move(session_id), std::move(file_stem), std::move(folder),
                          std::move(tally));
}

}  // namespace vesko::notes
