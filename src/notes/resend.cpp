/*
 * Sends a note's stored recording to the notes service and puts the transcript that comes back
 * into the note. recover_one hands the work to a RecoveryRun, whose steps go in a fixed order:
 * check the recording and mark the note, open a session, send the pieces, finish the session, name
 * the speakers, save. Early steps fill in the recording's length, the session id and whether this
 * is a recovery or a first send, and later steps use them. A failed finish still saves the text of
 * the pieces, while most other failures put the note back with a message. Store calls and reads of
 * the recording run as jobs on the blocking pool, and the run waits for each before going on.
 */
#include "notes/resend.h"

#include <cerrno>

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/text.h"
#include "notes/finish.h"
#include "notes/markdown.h"
#include "notes/note_files.h"
#include "notes/piece_cutter.h"
#include "notes/scan_wav.h"
#include "notes/upload.h"
#include "notes/voices.h"
#include "notes/wav_file.h"
#include "store/erase.h"
#include "store/library.h"
#include "store/note_edits.h"
#include "store/note_states.h"
#include "store/text_rules.h"

namespace vesko::notes {

namespace fs = std::filesystem;
using service::ServiceError;

namespace {

// A full batch of 160,000 samples divides into exactly 100 of these.
constexpr std::size_t kBlock = 1'600;
// Samples read from the file per trip to the blocking pool: ten seconds.
constexpr std::size_t kReadBatch = 160'000;
// Used when nothing was taken and no refusal gave a better reason.
constexpr std::string_view kNothingTakenText =
    "The server wouldn't take any of the recording. Try again later.";
constexpr std::string_view kNoSpeakersText = "Couldn't get speakers. Saved the text as it came in.";
constexpr std::string_view kTooManySessionsText =
    "Older notes on the server are still being cleared away";

// Cuts off fractions, so 1.5 seconds reads "1s".
std::string whole_seconds(std::chrono::steady_clock::duration d) {
  return fmt::format("{}s", std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

// An absent or empty message becomes the sentence itself, so no leading space appears.
void join_sentence(std::optional<std::string>& message, const std::string& sentence) {
  if (!message || message->empty()) {
    message = sentence;
  } else {
    *message += " " + sentence;
  }
}

// The recording's samples in blocks of 1,600, read from the file in larger batches on the
// blocking pool. A read error ends the recording where it happened.
class BlockSource {
 public:
  // `limit` caps how many samples are read in total, however long the file is.
  BlockSource(std::unique_ptr<WavSamples> reader, std::uint64_t limit)
      : reader_(std::move(reader)), left_(limit) {}

  // An empty block means the end. A batch is shorter than a full one just when it is the last, so
  // a short block can come only at the end of the recording.
  Task<std::vector<std::int16_t>> next() {
    if (at_ >= batch_.size() && left_ > 0 && !ended_) co_await refill();
    const std::size_t n = std::min(kBlock, batch_.size() - at_);
    std::vector<std::int16_t> block(batch_.begin() + static_cast<std::ptrdiff_t>(at_),
                                    batch_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
    at_ += n;
    co_return block;
  }

 private:
  Task<void> refill() {
    batch_.clear();
    at_ = 0;
    // The smaller value is picked in 64 bits and narrowed afterwards, so a large remainder isn't
    // cut off by the cast.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadBatch, left_));
    // The job holds a plain pointer, which is good because this source stays alive while it awaits
    // the job.
    WavSamples* reader = reader_.get();
    auto job = [reader, want] {
      // Samples and status travel together so that what was read before an error isn't lost with
      // it.
      std::vector<std::int16_t> got;
      Status read = reader->read(want, got);
      return std::make_pair(std::move(got), std::move(read));
    };
    auto batch = co_await blocking(std::move(job));
    // Here the job itself failed, so there are no samples to keep. The batch stays empty and
    // next() returns an empty block.
    if (!batch) {
      log::warn(kSalvageTarget, "recover: the recording ends early: {}", batch.error());
      ended_ = true;
      co_return;
    }
    batch_ = std::move(batch->first);
    if (!batch->second) {
      log::warn(kSalvageTarget, "recover: the recording ends early: {}", batch->second.error());
      ended_ = true;
    }
    // Fewer samples than asked for means the file is at its end, even if left_ says otherwise.
    if (batch_.size() < want) ended_ = true;
    left_ -= batch_.size();
  }

  std::unique_ptr<WavSamples> reader_;
  std::uint64_t left_;
  std::vector<std::int16_t> batch_;
  std::size_t at_ = 0;
  bool ended_ = false;
};

// The note and the recording a run sends.
struct Recording {
  Note note;
  fs::path audio;
  // Taken from the checked header, and compared with the session's limit to see what can't be
  // sent.
  std::uint64_t total = 0;  // samples
  double seconds = 0;
};

// What went up, and what didn't.
struct Sent {
  // Carried from piece to piece: the session id, the chunk index, the samples handled so far, the
  // time shifts and the retry limits.
  PieceUpload upload;
  std::vector<NotesChunk> chunks;
  // Pieces given up on one at a time while sending went on. They are kept as spans and aren't part
  // of left_out.
  std::vector<SkippedSpan> set_aside;
  std::uint64_t beyond = 0;    // past what the session transcribes, never sent
  // Starts out equal to `beyond` and grows from there, so the subtraction in recovered_message
  // can't wrap below zero.
  std::uint64_t left_out = 0;  // not sent, `beyond` included
  // Once set, send_piece sends nothing more.
  std::optional<std::string> refusal;
  bool stopped = false;

  // Decides in save() whether the note ends as partial, which also keeps its recording.
  bool missing() const { return !set_aside.empty() || left_out > 0; }
};

// The finish's transcript, its speakers named by known voices.
struct Transcript {
  bool finished = false;  // the finish's speakers and summary came back
  std::optional<std::string> notice;
  std::optional<NoteSummary> summary;
  bool pending = false;
  std::vector<SpeakerVoice> voices;
  std::vector<VoiceMatch> matches;
  // Copied before known voices rename anything, and handed back in the run's outcome.
  std::vector<Segment> served;  // as the service named the speakers
  std::vector<Segment> segments;
};

// The note's error text after a run: the finish's notice, what is missing and why, and what the
// session's length left out.
std::optional<std::string> recovered_message(const Sent& sent, const Transcript& transcript,
                                             double max_seconds) {
  std::optional<std::string> message = transcript.notice;
  // What was lost within the session's length. With `beyond` at 40,000 and one refused piece of
  // 80,000, left_out is 120,000 and this is 80,000.
  const std::uint64_t lost = sent.left_out - sent.beyond;
  if (!sent.set_aside.empty() || lost > 0) {
    if (sent.refusal) join_sentence(message, *sent.refusal);
    join_sentence(message, missing_part_notice(sent.set_aside, lost, true));
  }
  if (sent.beyond > 0)
    join_sentence(message, fmt::format("This recording is longer than the {} the server "
                                       "transcribes at once; only the first part is here, and "
                                       "the recording is kept.",
                                       format_length(max_seconds)));
  return message;
}

// One run of recover_one, step by step. A step that ends the run early returns its outcome
// as the error, with the note already put back.
class RecoveryRun {
 public:
  // The plan is moved into plan_ first, and host_ and stop_ are then taken from plan_, not from
  // the emptied parameter.
  RecoveryRun(RecoveryPlan plan, std::int64_t note_id, RecoveryReport report)
      : plan_(std::move(plan)),
        note_id_(note_id),
        report_(std::move(report)),
        host_(plan_.host),
        stop_(plan_.stop),
        history_(host_.history()) {}

  // Each of the first three steps gives either its value or the outcome to end with. From
  // open_session on there is a session at the service, so later exits also have to let it go or
  // leave it for a coming summary.
  Task<RecoveryOutcome> run() {
    auto recording = co_await read_recording();
    if (!recording) co_return std::move(recording).error();
    auto started = co_await open_session();
    if (!started) co_return std::move(started).error();
    auto sent = co_await send(*recording, *started);
    if (!sent) co_return std::move(sent).error();
    progress(NoteStage::speakers, 0);
    auto finished = co_await finish_notes(host_, session_id_, plan_.finish_poll, stop_);
    // A stop is the one finish result that ends the run here. A service error goes on to
    // name_speakers, which falls back to the text of the pieces.
    if (std::holds_alternative<FinishStopped>(finished)) {
      co_await give_up_session();
      co_return co_await cancelled();
    }
    Transcript transcript = co_await name_speakers(std::move(finished), *sent);
    co_return co_await save(*recording, *started, *sent, std::move(transcript));
  }

 private:
  void progress(NoteStage stage, double done, std::optional<std::string> waiting = std::nullopt,
                bool paused = false) const {
    // The report is optional, so an empty one is skipped. `done` is in seconds of recording, to be
    // read against seconds_.
    if (report_)
      report_(RecoverProgress{note_id_, stage, done, seconds_, std::move(waiting), paused});
  }

  // Without a message the note keeps the error text it had. The job's own result is ignored
  // because the run's outcome is already settled.
  Task<void> put_back(std::optional<std::string> message) {
    auto job = [&history = history_, note_id = note_id_, message] {
      put_note_back(history, note_id, message);
    };
    (void)co_await blocking(std::move(job));
  }
  // The person's sentence for a store failure at `what`; the store's own text goes to the log.
  std::string store_failed(std::string_view what, const std::string& error) const {
    // Logs the raw error and returns a readable sentence, so the caller passes the returned text
    // on to fail().
    log::warn(kSalvageTarget, "recover: couldn't {}: {}", what, error);
    return recover_store_failure_text(what, error, recovered_);
  }
  Task<RecoveryOutcome> fail(std::string text) {
    // Copied before the move below, since the same text goes into the note and into the outcome.
    std::optional<std::string> message = text;
    co_await put_back(std::move(message));
    co_return recovery::Failed{std::move(text)};
  }
  Task<RecoveryOutcome> cancelled() {
    // No message, so a stop doesn't replace an error the note already showed.
    std::optional<std::string> no_message;
    co_await put_back(std::move(no_message));
    co_return recovery::Cancelled{};
  }
  // Needs the id set by open_session; the steps before it don't call this.
  Task<void> give_up_session() { co_await forget_server_copy(host_, session_id_); }
  // Asked again at each use, so switching voices off during a run affects the steps still to come.
  bool voices_on() const { return host_.settings().recognize_voices; }

  // The note, its recording checked and its header repaired, and the note marked as
  // recovering.
  Task<Result<Recording, RecoveryOutcome>> read_recording() {
    auto read_note = [&history = history_, note_id = note_id_] {
      return store::get_note(history, note_id);
    };
    auto loaded = co_await blocking(std::move(read_note));
    if (!loaded) {
      co_return err(co_await fail(store_failed("read the note", loaded.error())));
    }
    // The note is gone, so there is no row to put back.
    if (!*loaded) co_return err(RecoveryOutcome(recovery::Cancelled{}));
    Recording r;
    r.note = std::move(**loaded);
    if (!r.note.audio_path) {
      std::string why = "This note has no recording to send.";
      co_return err(co_await fail(std::move(why)));
    }
    r.audio = *r.note.audio_path;
    // Set before the recording is checked, because it picks the wording of failures and is passed
    // on when the session is opened.
    recovered_ = !r.note.imported.has_value();

    auto check = [audio = r.audio] {
      // blocking() folds a returned Result into its own, as the note read above shows. The
      // optional keeps the two apart: `checked` tells whether the job ran, and the value inside
      // tells whether the repair worked.
      return std::optional<Result<CheckedWav, SalvageError>>(repair_wav_header(audio));
    };
    auto checked = co_await blocking(std::move(check));
    if (!checked) {
      std::string why = fmt::format("Couldn't read the recording: {}", checked.error());
      co_return err(co_await fail(std::move(why)));
    }
    const Result<CheckedWav, SalvageError>& wav = **checked;
    if (!wav) {
      // A missing file gets its own sentence; other failures quote the error's text.
      const SalvageError& e = wav.error();
      std::string why = e.not_found()
                            ? std::string("The recording is gone (it was moved or deleted).")
                            : fmt::format("Couldn't read the recording: {}", e.text);
      co_return err(co_await fail(std::move(why)));
    }
    // Counted after the repair, so the length written to the note and shown in progress is that of
    // the samples, even if the old header was wrong.
    r.total = wav->samples;
    r.seconds = static_cast<double>(r.total) / kSampleRate;
    seconds_ = r.seconds;

    auto mark = [&history = history_, note_id = note_id_, seconds = r.seconds] {
      return store::update_note(history, note_id, [seconds](Note& n) {
        n.state = NoteState::recovering;
        n.seconds = seconds;
      });
    };
    auto marked = co_await blocking(std::move(mark));
    if (!marked) {
      std::string why = store_failed("update the note", marked.error());
      co_return err(co_await fail(std::move(why)));
    }
    progress(NoteStage::starting, 0);
    co_return r;
  }

  // A session at the service, waited for as long as the service is only out of reach or busy;
  // its id is kept in the note.
  Task<Result<NotesStarted, RecoveryOutcome>> open_session() {
    // Doubles after each failed try up to the longest delay: a first delay of 5 seconds and a
    // longest of 30 gives waits of 5, 10, 20, 30 and 30.
    auto delay = plan_.first_delay;
    while (true) {
      // Checked before each request, so a stop during the wait below ends the run without asking
      // the service again.
      if (stop_.stop_requested()) co_return err(co_await cancelled());
      auto opened = co_await start_notes_session(host_, recovered_);
      if (opened) {
        NotesStarted started = std::move(opened).value();
        session_id_ = started.id;
        // Kept in the note until save() or put_note_back clears it. A failure to store it doesn't
        // stop the run, which works from session_id_.
        auto remember = [&history = history_, note_id = note_id_, id = session_id_] {
          return store::set_server_session(history, note_id, id);
        };
        (void)co_await blocking(std::move(remember));
        co_return started;
      }
      const ServiceError& e = opened.error();
      // Null when the error carries no answer from the service, so the code is compared only after
      // that test.
      const ErrorBody* body = e.server();
      const bool too_many = body && body->error == "too_many_sessions";
      // Only an outage, a busy service or its own clean-up are waited out; any other refusal
      // stays a refusal however often it is asked, so it ends this recovery and the queue goes
      // on.
      if (!service::is_transient_error(e) && !too_many)
        co_return err(co_await fail(recover_error_text(e, recovered_)));
      log::info(kSalvageTarget, "recover: can't start a session yet ({}); trying again in {}",
                e.detail(), whole_seconds(delay));
      // The waiting text tells the user why nothing moves yet: the service's clean-up has its own
      // sentence, other trouble shows the error's text.
      progress(NoteStage::starting, 0, too_many ? std::string(kTooManySessionsText) : e.display());
      co_await sleep_or_stop(host_.clock(), delay, stop_);
      delay = std::min(delay * 2, plan_.longest_delay);
    }
  }

  // The recording read, cut and sent in pieces as during a meeting. A stop, or a service that
  // took none of it, ends the run.
  Task<Result<Sent, RecoveryOutcome>> send(const Recording& recording,
                                           const NotesStarted& started) {
    auto open_reader = [audio = recording.audio] { return WavSamples::open(audio); };
    auto opened_reader = co_await blocking(std::move(open_reader));
    if (!opened_reader) {
      // The session is already open at this point, so it is let go before the note is put back.
      co_await give_up_session();
      std::string why = fmt::format("Couldn't read the recording: {}", opened_reader.error());
      co_return err(co_await fail(std::move(why)));
    }

    const std::uint64_t max_samples = session_limit_samples(started.max_seconds);
    Sent sent;
    // The comparison comes first because the numbers are unsigned: a recording shorter than the
    // limit would wrap to a huge value.
    sent.beyond = recording.total > max_samples ? recording.total - max_samples : 0;
    sent.left_out = sent.beyond;
    sent.upload.session_id = session_id_;
    sent.upload.first_delay = plan_.first_delay;
    sent.upload.longest_delay = plan_.longest_delay;
    sent.upload.other_codes_limit = plan_.other_codes_limit;
    sent.upload.server_trouble_limit = plan_.server_trouble_limit;
    // Limited to the same maximum as `beyond`, so the two together account for the whole
    // recording.
    BlockSource source(std::move(*opened_reader), std::min(recording.total, max_samples));

    // Holds what piece_cutter hasn't cut off yet and carries it from one block to the next.
    std::vector<std::int16_t> buffer;
    bool first_piece = true;
    while (true) {
      auto block = co_await source.next();
      const bool end = block.empty();
      std::vector<Piece> pieces = piece_cutter(buffer, block);
      // After the last block the rest goes up as a piece of its own if it is long enough; a
      // shorter tail isn't sent.
      if (end && buffer.size() >= kSmallestPiece) pieces.push_back(std::move(buffer));
      for (auto& piece : pieces) co_await send_piece(sent, std::move(piece), first_piece);
      if (end) break;
    }

    // A stop can also arrive after the last piece went up, so the token is asked as well as the
    // flag.
    if (sent.stopped || stop_.stop_requested()) {
      co_await give_up_session();
      co_return err(co_await cancelled());
    }
    // Nothing was accepted although something was missing, so there is no text to finish. A
    // recording too short to give a piece isn't missing anything and goes on to the finish.
    if (sent.upload.chunk_index == 0 && sent.missing()) {
      co_await give_up_session();
      co_return err(co_await fail(sent.refusal.value_or(std::string(kNothingTakenText))));
    }
    co_return sent;
  }

  // One piece, after the gap between pieces and while the user isn't dictating or taking
  // notes. After a stop or a refusal the rest is only counted as left out.
  Task<void> send_piece(Sent& sent, Piece piece, bool& first_piece) {
    PieceUpload& upload = sent.upload;
    // The caller keeps reading and cutting after a stop or a refusal so that the rest can be
    // counted here. Both counters move by hand because put_notes_chunk isn't called for these
    // pieces.
    if (sent.stopped || sent.refusal) {
      sent.left_out += piece.size();
      upload.samples_handled += piece.size();
      co_return;
    }
    Clock& clock = host_.clock();
    // first_piece belongs to the caller, so the gap is skipped once per recording rather than once
    // per block.
    if (!first_piece) co_await sleep_or_stop(clock, plan_.piece_gap, stop_);
    first_piece = false;
    // Looks again after each pause_check and reports the run as paused meanwhile. A stop ends the
    // wait, and the call below is then given the same stop token.
    while (plan_.activity.app_busy() && !stop_.stop_requested()) {
      progress(NoteStage::sending, static_cast<double>(upload.samples_handled) / kSampleRate,
               std::nullopt, true);
      co_await sleep_or_stop(clock, plan_.pause_check, stop_);
    }
    // Kept by value so that reports during the upload show the position before this piece, even if
    // the counter changes meanwhile.
    const std::uint64_t handled_before = upload.samples_handled;
    // An empty error clears the waiting text.
    const OnWait on_wait = [this, handled_before](const std::optional<ServiceError>& e) {
      progress(NoteStage::sending, static_cast<double>(handled_before) / kSampleRate,
               e ? std::optional<std::string>(e->display()) : std::nullopt);
    };
    // An accepted piece adds a chunk and one set aside adds a span, and sending goes on after
    // both. A stop or a refusal counts this piece as left out and turns the calls that follow into
    // counting.
    auto result = co_await put_notes_chunk(host_, upload, piece, stop_, on_wait);
    if (auto* chunk = std::get_if<outcome::Chunk>(&result)) {
      sent.chunks.push_back(std::move(chunk->chunk));
    } else if (auto* aside = std::get_if<outcome::SetAside>(&result)) {
      sent.set_aside.push_back({aside->at, aside->secs});
    } else if (std::holds_alternative<outcome::Stopped>(result)) {
      sent.stopped = true;
      sent.left_out += piece.size();
    } else if (auto* refused = std::get_if<outcome::Refused>(&result)) {
      log::warn(kSalvageTarget, "recover: a piece was refused: {}", refused->error.detail());
      sent.refusal = recover_error_text(refused->error, recovered_);
      sent.left_out += piece.size();
    }
    progress(NoteStage::sending, static_cast<double>(upload.samples_handled) / kSampleRate);
  }

  // The finish's speakers, summary and voices, or the pieces' text as it came in when the
  // finish failed; known voices then name the speakers.
  Task<Transcript> name_speakers(FinishResult finished, const Sent& sent) {
    Transcript t;
    if (auto* e = std::get_if<ServiceError>(&finished)) {
      log::warn(kSalvageTarget, "recover: no speakers: {}", e->detail());
      // Shown at the start of the note's error text. With `finished` left false, the note becomes
      // partial and keeps its recording.
      t.notice = std::string(kNoSpeakersText);
      for (const auto& c : sent.chunks)
        t.segments.push_back(Segment{std::nullopt, c.offset, c.offset, c.text});
    } else {
      auto& status = std::get<NotesStatus>(finished);
      t.finished = true;
      // A finish can succeed and still carry an error text, which is shown without making the note
      // partial by itself.
      t.notice = status.error;
      t.summary = status.summary;
      // The summary is still being made, so save() must leave the service's copy in place.
      t.pending = status.summary_status == "pending";
      t.voices = status.voices.value_or(std::vector<SpeakerVoice>{});
      // Brings the segments' times, which are the session's, back to times in the recording by
      // means of the shifts gathered while sending.
      t.segments = segments_in_recording_time(status.segments.value_or(std::vector<Segment>{}),
                                              sent.upload.shifts);
    }
    // Must come before apply_recognized_names, which changes the names in t.segments.
    t.served = t.segments;

    if (voices_on()) {
      auto recognize = [&history = history_, voices = t.voices, note_id = note_id_] {
        return recognize_note_voices(history, voices, note_id);
      };
      auto recognized = co_await blocking(std::move(recognize));
      // Not a reason to fail: without matches the transcript is saved with the speakers as they
      // are.
      if (!recognized) {
        log::warn(kSalvageTarget, "recover: recognizing voices: {}", recognized.error());
      } else {
        t.matches = std::move(*recognized);
      }
    }
    apply_recognized_names(t.matches, t.segments, &t.summary);
    co_return t;
  }

  // The note's new values, then its Markdown file, the recording deleted where the settings
  // say so, the voices kept, and the service's copy let go unless a summary is still coming.
  Task<RecoveryOutcome> save(const Recording& recording, const NotesStarted& started,
                             const Sent& sent, Transcript t) {
    // A note without the finish's speakers and summary keeps its recording for the next
    // Recover.
    const NoteState state = sent.missing() || !t.finished ? NoteState::partial : NoteState::done;
    // Starts from the finish's notice, so an empty result also clears the error text of an earlier
    // run.
    const std::optional<std::string> message = recovered_message(sent, t, started.max_seconds);
    // Deleting is confined to the notes folder; without one the recording stays with its note.
    const bool delete_recording =
        state == NoteState::done && !plan_.keep_audio && !plan_.folder.empty();
    // A path from an earlier run is used again, so the same Markdown file is rewritten. A new one
    // is named after the recording, as in "talk.md" for "talk.wav".
    std::optional<std::string> transcript = recording.note.transcript_path;
    // Without a notes folder there is nowhere a new Markdown file belongs.
    if (!transcript && !plan_.folder.empty() && !recording.audio.stem().empty())
      transcript = unique_file_path(plan_.folder, recording.audio.stem().string(), "md").string();

    auto write_row = [&history = history_, note_id = note_id_, segments = t.segments, message,
                      summary = t.summary, pending = t.pending, transcript, delete_recording,
                      state] {
      return store::update_note(history, note_id, [&](Note& n) {
        n.segments = segments;
        n.error = message;
        if (summary) {
          n.summary = summary;
          // The summary's title fills in only for a blank one, so a title the user gave stays.
          if (trim_white_space(n.title).empty())
            n.title = std::string(store::first_chars(trim_white_space(summary->title),
                                                     store::kMaxRecoveredTitleChars));
        } else if (!pending) {
          // No summary came and none is on its way, so the old one, which belonged to the previous
          // text, goes. While one is pending the old one stays.
          n.summary.reset();
        }
        n.transcript_path = transcript;
        // Cleared in the same update as the new state and before the file is erased. If the run
        // ends in between, a file is left over rather than a note pointing at a missing recording.
        if (delete_recording) n.audio_path.reset();
        n.state = state;
      });
    };
    auto saved = co_await blocking(std::move(write_row));
    if (!saved) {
      // The new text couldn't be stored, so the session is let go and the note put back for
      // another try.
      co_await give_up_session();
      co_return co_await fail(store_failed("save the note", saved.error()));
    }
    // The note was deleted while the run went on. No Markdown file is written and no row is put
    // back.
    if (!*saved) {
      co_await give_up_session();
      co_return recovery::Cancelled{};
    }
    // The Markdown is rendered from the row as it was stored, so it has the title chosen inside
    // the update and any edits made during the run.
    const Note updated = std::move(**saved);

    if (updated.transcript_path) {
      auto write = [path = fs::path(*updated.transcript_path),
                    text = render_note_markdown(updated)] {
        // The mode gives the file's owner alone the right to read and write it. A failed write is
        // only logged, since the library already has the text.
        return write_file_atomic(path, text, std::nullopt, 0600);
      };
      if (auto written = co_await blocking(std::move(write)); !written)
        log::warn(kSalvageTarget, "recover: saving the transcript: {}", written.error());
    }
    if (delete_recording) {
      auto erase = [folder = plan_.folder.string(), path = recording.audio.string()] {
        return store::erase_checked(folder, path);
      };
      (void)co_await blocking(std::move(erase));
    }
    if (!t.voices.empty()) {
      auto keep = [&history = history_, note_id = note_id_, voices = t.voices, matches = t.matches,
                   this] {
        // The setting is passed as a question rather than a value, so that it can be asked again
        // inside the job.
        return keep_note_voices(history, note_id, voices, matches, [this] { return voices_on(); });
      };
      if (auto kept = co_await blocking(std::move(keep)); !kept)
        log::warn(kSalvageTarget, "recover: keeping voices: {}", kept.error());
    }
    // The note is done with its upload session. If a summary is pending, the id is stored again
    // just below as the one to fetch it from.
    auto clear = [&history = history_, note_id = note_id_] {
      return store::set_server_session(history, note_id, std::nullopt);
    };
    (void)co_await blocking(std::move(clear));
    if (t.pending) {
      auto wait_for_summary = [&history = history_, note_id = note_id_, id = session_id_] {
        return store::set_summary_server_id(history, note_id, id);
      };
      (void)co_await blocking(std::move(wait_for_summary));
    } else {
      co_await give_up_session();
    }
    // Hands over the speakers as the service named them, not the names put in by recognized
    // voices.
    co_return recovery::Done{session_id_, std::move(t.served), t.pending};
  }

  // Must be declared before host_, stop_ and history_: members are initialized in the order of
  // declaration, and these are taken from it.
  RecoveryPlan plan_;
  std::int64_t note_id_;
  RecoveryReport report_;
  NotesHost& host_;
  StopToken stop_;
  store::History& history_;
  // Known once the recording is read, the session opened.
  double seconds_ = 0;
  // Stays true until the note has been read, so a failure to read it is worded as a recovery.
  bool recovered_ = true;  // false: an imported recording, sent for the first time
  std::string session_id_;
};

}  // namespace

// A lost sign-in and a used-up allowance get advice on what to do next, worded for a recovery or a
// first send. Other errors are quoted as the service's refusal.
std::string recover_error_text(const ServiceError& error, bool recovery) {
  if (error.unauthorized())
    return recovery ? "Signed out. Sign in, then Recover." : "Signed out. Sign in, then try again.";
  if (const ErrorBody* body = error.server(); body && body->error == "quota_exceeded")
    return recovery ? "Today's recovery allowance is used up. Try Recover again tomorrow."
                    : "Today's notes allowance is used up. Try again tomorrow.";
  return fmt::format("The server refused it: {}", error.display());
}

std::string recover_store_failure_text(std::string_view what, std::string_view error,
                                       bool recovery) {
  // The system error number is read out of the store's text. Without one the sentence gives no
  // reason.
  const std::optional<int> errnum = error_number_of(error);
  // ENOSPC is a full disk and EDQUOT a used-up disk quota; both add the advice to make room. A
  // recovery that can't "save the note" then ends in "Its recording is kept; make room on the
  // disk, then choose Recover on the note to send it again."
  const bool full = errnum && (*errnum == ENOSPC || *errnum == EDQUOT);
  return fmt::format("Couldn't {} in the library{}. Its recording is kept; {}{}.", what,
                     errnum ? fmt::format(": {}", os_failure_reason(*errnum)) : std::string(),
                     full ? "make room on the disk, then " : "",
                     recovery ? "choose Recover on the note to send it again" : "try again");
}

void put_note_back(store::History& history, std::int64_t note_id,
                   const std::optional<std::string>& message) {
  auto back = store::update_note(history, note_id, [&](Note& n) {
    // Text from an earlier run is still in the note, so it goes back to partial; a note without
    // any is unprocessed again.
    n.state = n.segments.empty() ? NoteState::unprocessed : NoteState::partial;
    if (message) n.error = *message;
  });
  // A failure is only logged, and the session id is cleared either way so that the note doesn't
  // keep one from an ended run.
  if (!back) log::warn(kSalvageTarget, "recover: putting a note back: {}", back.error());
  (void)store::set_server_session(history, note_id, std::nullopt);
}

Task<RecoveryOutcome> recover_one(RecoveryPlan plan, std::int64_t note_id, RecoveryReport report) {
  // The run lives in this coroutine's frame until it ends, and its jobs rely on that for what they
  // hold by reference. The plan and the report come by value for the same reason: the caller's
  // copies may be gone by then.
  RecoveryRun run(std::move(plan), note_id, std::move(report));
  co_return co_await run.run();
}

}  // namespace vesko::notes
