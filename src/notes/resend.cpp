#include "notes/resend.h"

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

constexpr std::size_t kBlock = 1'600;
// Samples read from the file per trip to the blocking pool: ten seconds.
constexpr std::size_t kReadBatch = 160'000;
constexpr std::string_view kNothingTakenText =
    "The server wouldn't take any of the recording. Try again later.";
constexpr std::string_view kNoSpeakersText = "Couldn't get speakers. Saved the text as it came in.";
constexpr std::string_view kTooManySessionsText =
    "Older notes on the server are still being cleared away";

std::string whole_seconds(std::chrono::steady_clock::duration d) {
  return fmt::format("{}s", std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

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
  BlockSource(std::unique_ptr<WavSamples> reader, std::uint64_t limit)
      : reader_(std::move(reader)), left_(limit) {}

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
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadBatch, left_));
    WavSamples* reader = reader_.get();
    auto job = [reader, want] {
      std::vector<std::int16_t> got;
      Status read = reader->read(want, got);
      return std::make_pair(std::move(got), std::move(read));
    };
    auto batch = co_await blocking(std::move(job));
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
    if (batch_.size() < want) ended_ = true;
    left_ -= batch_.size();
  }

  std::unique_ptr<WavSamples> reader_;
  std::uint64_t left_;
  std::vector<std::int16_t> batch_;
  std::size_t at_ = 0;
  bool ended_ = false;
};

// What a run tells the pages.
struct Progress {
  std::int64_t note_id;
  double total;
  const RecoveryReport& report;

  void operator()(NoteStage stage, double done, std::optional<std::string> waiting = std::nullopt,
                  bool paused = false) const {
    if (report) report(RecoverProgress{note_id, stage, done, total, std::move(waiting), paused});
  }
};

}  // namespace

std::string recover_error_text(const ServiceError& error, bool recovery) {
  if (error.unauthorized())
    return recovery ? "Signed out. Sign in, then Recover." : "Signed out. Sign in, then try again.";
  if (const ErrorBody* body = error.server(); body && body->error == "quota_exceeded")
    return recovery ? "Today's recovery allowance is used up. Try Recover again tomorrow."
                    : "Today's notes allowance is used up. Try again tomorrow.";
  return fmt::format("The server refused it: {}", error.display());
}

void put_note_back(store::History& history, std::int64_t note_id,
                   const std::optional<std::string>& message) {
  auto back = store::update_note(history, note_id, [&](Note& n) {
    n.state = n.segments.empty() ? NoteState::unprocessed : NoteState::partial;
    if (message) n.error = *message;
  });
  if (!back) log::warn(kSalvageTarget, "recover: putting a note back: {}", back.error());
  (void)store::set_server_session(history, note_id, std::nullopt);
}

Task<RecoveryOutcome> recover_one(RecoveryPlan plan, std::int64_t note_id, RecoveryReport report) {
  NotesHost& host = *plan.host;
  StopSignal& stop = *plan.stop;
  store::History& history = host.history();
  Clock& clock = host.clock();

  auto put_back = [&history, note_id](std::optional<std::string> message) -> Task<void> {
    auto job = [&history, note_id, message] { put_note_back(history, note_id, message); };
    (void)co_await blocking(std::move(job));
  };
  auto fail = [&put_back](std::string text) -> Task<RecoveryOutcome> {
    std::optional<std::string> message = text;
    co_await put_back(std::move(message));
    co_return recovery::Failed{std::move(text)};
  };

  // 1. The note and its recording.
  auto read_note = [&history, note_id] { return store::get_note(history, note_id); };
  auto loaded = co_await blocking(std::move(read_note));
  if (!loaded) {
    std::string why = fmt::format("Couldn't read the note: {}", loaded.error());
    co_return co_await fail(std::move(why));
  }
  if (!*loaded) co_return recovery::Cancelled{};
  const Note note = std::move(**loaded);
  if (!note.audio_path) {
    std::string why = "This note has no recording to send.";
    co_return co_await fail(std::move(why));
  }
  const fs::path audio = *note.audio_path;
  const bool recovered = !note.imported.has_value();

  auto check = [audio] {
    return std::optional<Result<CheckedWav, SalvageError>>(repair_wav_header(audio));
  };
  auto checked = co_await blocking(std::move(check));
  if (!checked) {
    std::string why = fmt::format("Couldn't read the recording: {}", checked.error());
    co_return co_await fail(std::move(why));
  }
  const Result<CheckedWav, SalvageError>& wav = **checked;
  if (!wav) {
    const SalvageError& e = wav.error();
    if (e.not_found()) {
      std::string why = "The recording is gone (it was moved or deleted).";
      co_return co_await fail(std::move(why));
    }
    std::string why = fmt::format("Couldn't read the recording: {}", e.text);
    co_return co_await fail(std::move(why));
  }
  const std::uint64_t total = wav->samples;
  const double seconds = static_cast<double>(total) / kSampleRate;

  auto mark = [&history, note_id, seconds] {
    return store::update_note(history, note_id, [seconds](Note& n) {
      n.state = NoteState::recovering;
      n.seconds = seconds;
    });
  };
  auto marked = co_await blocking(std::move(mark));
  if (!marked) {
    std::string why = fmt::format("Couldn't update the note: {}", marked.error());
    co_return co_await fail(std::move(why));
  }

  const Progress progress{note_id, seconds, report};
  progress(NoteStage::starting, 0);

  // 5. A session at the service, for as long as it is only out of reach or busy.
  auto delay = plan.first_delay;
  NotesStarted started;
  while (true) {
    if (stop.raised()) {
      std::optional<std::string> no_message;
      co_await put_back(std::move(no_message));
      co_return recovery::Cancelled{};
    }
    auto opened = co_await start_notes_session(host, recovered);
    if (opened) {
      started = std::move(opened).value();
      break;
    }
    const ServiceError& e = opened.error();
    const ErrorBody* body = e.server();
    const bool too_many = body && body->error == "too_many_sessions";
    // Only an outage, a busy service or its own clean-up are waited out; any other refusal
    // stays a refusal however often it is asked, so it ends this recovery and the queue goes on.
    if (!service::is_transient_error(e) && !too_many) {
      std::string why = recover_error_text(e, recovered);
      co_return co_await fail(std::move(why));
    }
    log::info(kSalvageTarget, "recover: can't start a session yet ({}); trying again in {}",
              e.detail(), whole_seconds(delay));
    progress(NoteStage::starting, 0, too_many ? std::string(kTooManySessionsText) : e.display());
    co_await sleep_or_stop(clock, delay, stop);
    delay = std::min(delay * 2, plan.longest_delay);
  }
  const std::string session_id = started.id;
  auto remember = [&history, note_id, session_id] {
    return store::set_server_session(history, note_id, session_id);
  };
  (void)co_await blocking(std::move(remember));

  auto give_up_session = [&host, session_id]() -> Task<void> {
    co_await forget_server_copy(host, session_id);
  };

  auto open_reader = [audio] { return WavSamples::open(audio); };
  auto opened_reader = co_await blocking(std::move(open_reader));
  if (!opened_reader) {
    co_await give_up_session();
    std::string why = fmt::format("Couldn't read the recording: {}", opened_reader.error());
    co_return co_await fail(std::move(why));
  }

  const std::uint64_t max_samples = session_limit_samples(started.max_seconds);
  const std::uint64_t beyond = total > max_samples ? total - max_samples : 0;
  std::uint64_t left_out = beyond;
  BlockSource source(std::move(*opened_reader), std::min(total, max_samples));

  PieceUpload upload;
  upload.session_id = session_id;
  upload.first_delay = plan.first_delay;
  upload.longest_delay = plan.longest_delay;
  upload.other_codes_limit = plan.other_codes_limit;
  upload.server_trouble_limit = plan.server_trouble_limit;

  std::vector<SkippedSpan> set_aside;
  std::vector<NotesChunk> chunks;
  std::optional<std::string> refusal;
  bool stopped = false;
  bool first_piece = true;
  std::uint64_t handled_before = 0;
  const OnWait on_wait = [&](const std::optional<ServiceError>& e) {
    progress(NoteStage::sending, static_cast<double>(handled_before) / kSampleRate,
             e ? std::optional<std::string>(e->display()) : std::nullopt);
  };

  auto send_piece = [&](Piece piece) -> Task<void> {
    if (stopped || refusal) {
      left_out += piece.size();
      upload.samples_handled += piece.size();
      co_return;
    }
    if (!first_piece) co_await sleep_or_stop(clock, plan.piece_gap, stop);
    first_piece = false;
    while (plan.busy && plan.busy() && !stop.raised()) {
      progress(NoteStage::sending, static_cast<double>(upload.samples_handled) / kSampleRate,
               std::nullopt, true);
      co_await sleep_or_stop(clock, plan.pause_check, stop);
    }
    handled_before = upload.samples_handled;
    auto result = co_await put_notes_chunk(host, upload, piece, stop, on_wait);
    if (auto* chunk = std::get_if<outcome::Chunk>(&result)) {
      chunks.push_back(std::move(chunk->chunk));
    } else if (auto* aside = std::get_if<outcome::SetAside>(&result)) {
      set_aside.push_back({aside->at, aside->secs});
    } else if (std::holds_alternative<outcome::Stopped>(result)) {
      stopped = true;
      left_out += piece.size();
    } else if (auto* refused = std::get_if<outcome::Refused>(&result)) {
      log::warn(kSalvageTarget, "recover: a piece was refused: {}", refused->error.detail());
      refusal = recover_error_text(refused->error, recovered);
      left_out += piece.size();
    }
    progress(NoteStage::sending, static_cast<double>(upload.samples_handled) / kSampleRate);
  };

  // 7. Read, cut and send.
  std::vector<std::int16_t> buffer;
  while (true) {
    auto block = co_await source.next();
    const bool end = block.empty();
    std::vector<Piece> pieces = piece_cutter(buffer, block);
    if (end && buffer.size() >= kSmallestPiece) pieces.push_back(std::move(buffer));
    for (auto& piece : pieces) co_await send_piece(std::move(piece));
    if (end) break;
  }

  // 9. What came through.
  if (stopped || stop.raised()) {
    co_await give_up_session();
    std::optional<std::string> no_message;
    co_await put_back(std::move(no_message));
    co_return recovery::Cancelled{};
  }
  const bool missing = !set_aside.empty() || left_out > 0;
  if (upload.chunk_index == 0 && missing) {
    co_await give_up_session();
    std::string why = refusal.value_or(std::string(kNothingTakenText));
    co_return co_await fail(std::move(why));
  }
  progress(NoteStage::speakers, 0);

  // 10. Finish: the speakers and the summary.
  auto finished = co_await finish_notes(host, session_id, plan.finish_poll, &stop);
  if (std::holds_alternative<FinishStopped>(finished)) {
    co_await give_up_session();
    std::optional<std::string> no_message;
    co_await put_back(std::move(no_message));
    co_return recovery::Cancelled{};
  }
  std::optional<std::string> notice;
  std::optional<NoteSummary> summary;
  bool pending = false;
  std::vector<SpeakerVoice> voices;
  std::vector<Segment> segments;
  if (auto* e = std::get_if<ServiceError>(&finished)) {
    log::warn(kSalvageTarget, "recover: no speakers: {}", e->detail());
    notice = std::string(kNoSpeakersText);
    for (const auto& c : chunks)
      segments.push_back(Segment{std::nullopt, c.offset, c.offset, c.text});
  } else {
    auto& status = std::get<NotesStatus>(finished);
    notice = status.error;
    summary = status.summary;
    pending = status.summary_status == "pending";
    voices = status.voices.value_or(std::vector<SpeakerVoice>{});
    segments =
        segments_in_recording_time(status.segments.value_or(std::vector<Segment>{}), upload.shifts);
  }
  const std::vector<Segment> served = segments;

  // 12. Known voices name the speakers.
  std::vector<VoiceMatch> matches;
  const bool voices_on = plan.voices_on && plan.voices_on();
  if (voices_on) {
    auto recognize = [&history, voices, note_id] {
      return recognize_note_voices(history, voices, note_id);
    };
    auto recognized = co_await blocking(std::move(recognize));
    if (!recognized) {
      log::warn(kSalvageTarget, "recover: recognizing voices: {}", recognized.error());
    } else {
      matches = std::move(*recognized);
    }
  }
  apply_recognized_names(matches, segments, &summary);

  // 13. The note's new values.
  // A note without the finish's speakers and summary keeps its recording for the next Recover.
  const bool finished_ok = std::holds_alternative<NotesStatus>(finished);
  const NoteState state = missing || !finished_ok ? NoteState::partial : NoteState::done;
  std::optional<std::string> message = notice;
  const std::uint64_t lost = left_out - beyond;
  if (!set_aside.empty() || lost > 0) {
    if (refusal) join_sentence(message, *refusal);
    join_sentence(message, missing_part_notice(set_aside, lost, true));
  }
  if (beyond > 0)
    join_sentence(message, fmt::format("This recording is longer than the {} the server "
                                       "transcribes at once; only the first part is here, and "
                                       "the recording is kept.",
                                       format_length(started.max_seconds)));
  // Deleting is confined to the notes folder; without one the recording stays with its note.
  const bool delete_recording =
      state == NoteState::done && !plan.keep_audio && !plan.folder.empty();
  std::optional<std::string> transcript = note.transcript_path;
  // Without a notes folder there is nowhere a new Markdown file belongs.
  if (!transcript && !plan.folder.empty() && !audio.stem().empty())
    transcript = unique_file_path(plan.folder, audio.stem().string(), "md").string();

  auto save = [&history, note_id, segments, message, summary, pending, transcript, delete_recording,
               state] {
    return store::update_note(history, note_id, [&](Note& n) {
      n.segments = segments;
      n.error = message;
      if (summary) {
        n.summary = summary;
        if (trim_white_space(n.title).empty())
          n.title = std::string(
              store::first_chars(trim_white_space(summary->title), store::kMaxRecoveredTitleChars));
      } else if (!pending) {
        n.summary.reset();
      }
      n.transcript_path = transcript;
      if (delete_recording) n.audio_path.reset();
      n.state = state;
    });
  };
  auto saved = co_await blocking(std::move(save));
  if (!saved) {
    co_await give_up_session();
    std::string why = fmt::format("Couldn't save the note: {}", saved.error());
    co_return co_await fail(std::move(why));
  }
  if (!*saved) {
    co_await give_up_session();
    co_return recovery::Cancelled{};
  }
  const Note updated = std::move(**saved);

  if (updated.transcript_path) {
    auto write = [path = fs::path(*updated.transcript_path), text = render_note_markdown(updated)] {
      return write_file_atomic(path, text, std::nullopt, 0600);
    };
    if (auto written = co_await blocking(std::move(write)); !written)
      log::warn(kSalvageTarget, "recover: saving the transcript: {}", written.error());
  }
  if (delete_recording) {
    auto erase = [folder = plan.folder.string(), path = audio.string()] {
      return store::erase_checked(folder, path);
    };
    (void)co_await blocking(std::move(erase));
  }
  if (!voices.empty()) {
    auto keep = [&history, note_id, voices, matches, test = plan.voices_on] {
      return keep_note_voices(history, note_id, voices, matches, test);
    };
    if (auto kept = co_await blocking(std::move(keep)); !kept)
      log::warn(kSalvageTarget, "recover: keeping voices: {}", kept.error());
  }
  auto clear = [&history, note_id] {
    return store::set_server_session(history, note_id, std::nullopt);
  };
  (void)co_await blocking(std::move(clear));
  if (pending) {
    auto wait_for_summary = [&history, note_id, session_id] {
      return store::set_summary_server_id(history, note_id, session_id);
    };
    (void)co_await blocking(std::move(wait_for_summary));
  } else {
    co_await give_up_session();
  }
  co_return recovery::Done{session_id, served, pending};
}

}  // namespace vesko::notes
