// The finishing half of a dictation: the recording becomes text (the live stream's final
// transcript, else an upload to the service), the clip is kept, the history gets its row and the
// text is pasted. The blocking steps run on the blocking pool; the clip and the history row are
// written beside the paste, so a slow disk never holds it up.
#include <fmt/chrono.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <map>
#include <utility>

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/text.h"
#include "dictation/core.h"
#include "dictation/dictation.h"
#include "dictation/transcribe.h"
#include "store/erase.h"

namespace vesko {
namespace {

constexpr std::string_view kTarget = "vesko_lib::core";
constexpr double kShortestSeconds = 0.3;
constexpr float kQuietestPeak = 0.01f;

// A closure's own outcome travels inside the box, so it stays apart from a failure of the
// blocking worker itself.
template <class T>
struct Boxed {
  T value;
};

// The sentence with its closing full stop, so another may follow it.
std::string full_stop(const std::string& sentence) {
  const bool ended =
      !sentence.empty() && std::string_view(".!?").find(sentence.back()) != std::string_view::npos;
  return ended ? sentence : sentence + ".";
}

// The failure's sentence, then the offer to send the recording again.
std::string with_resend_offer(const std::string& sentence) {
  return fmt::format("{} {}", full_stop(sentence), kResendOffer);
}

}  // namespace

std::optional<std::string> unsaved_notice(const std::optional<Status>& row,
                                          const std::optional<std::string>& clip_error,
                                          bool copied_only) {
  const std::string_view place =
      copied_only ? "The text is on the clipboard" : "The text was typed";
  // The cause in words, never the system's text with the file's path.
  auto because = [](std::string_view error) {
    return error_number_of(error) ? fmt::format(": {}", os_failure_reason(error)) : std::string();
  };
  auto remedy = [](std::string_view error, std::string_view next) {
    const std::optional<int> errnum = error_number_of(error);
    const bool full = errnum && (*errnum == ENOSPC || *errnum == EDQUOT);
    return fmt::format("{} so the next {} are kept.",
                       full ? "Free some disk space" : "Check the disk", next);
  };
  if (row && !*row) {
    return fmt::format("{}, but this dictation couldn't be saved to your history{}. {}", place,
                       because(row->error()), remedy(row->error(), "ones"));
  }
  if (clip_error) {
    return fmt::format("{}{}, but its recording couldn't be kept{}. {}", place,
                       row ? " and saved to your history" : "", because(*clip_error),
                       remedy(*clip_error, "recordings"));
  }
  return std::nullopt;
}

Task<void> Dictation::paste_result() {
  DictationOutcome outcome;
  try {
    // Taken at once: the user may click elsewhere while the service transcribes.
    std::optional<PasteTarget> target;
    // Named first: g++ 12 destroys the temporaries of an awaited call twice.
    auto probe = [&desktop = ports_.desktop] { return desktop.front_window(); };
    auto front = co_await blocking(std::move(probe));
    if (front) target = PasteTarget{std::move(*front)};
    outcome = co_await transcribe_dictation(std::move(target));
  } catch (...) {
    outcome = Failed{describe_exception(std::current_exception())};
  }
  if (std::holds_alternative<Skipped>(outcome)) {
    // The tone alone is missed with the speakers muted.
    overlay_.nothing_heard();
  } else if (auto* failed = std::get_if<Failed>(&outcome)) {
    // The main window is usually closed: the card and the tray tell the user where they are.
    overlay_.failed(failed->sentence, failed->kept, failed->words);
    play_beep(audio::TONE_ERROR);
    core_.set_error(failed->sentence);
    core_.set_dictation_failed(true);
  } else {
    auto& done = std::get<Transcribed>(outcome);
    if (done.unsaved) {
      // Shown on the card even with captions off; the window's banner keeps it after.
      core_.set_error(done.unsaved);
      overlay_.done_with_warning(done.text, done.notice
                                                ? fmt::format("{} {}", *done.notice, *done.unsaved)
                                                : *done.unsaved);
    } else {
      // A text that waits on the clipboard is told in the window's banner too, which keeps it
      // after the card has gone.
      if (done.notice) core_.set_error(done.notice);
      overlay_.done(done.text, done.notice);
    }
  }
  core_.set_status(DictationStatus::idle);
}

Task<DictationOutcome> Dictation::transcribe_dictation(std::optional<PasteTarget> target) {
  auto stop = [&recorder = ports_.recorder, turn = next_recorder_turn()]() mutable {
    return in_turn(turn, [&] { return recorder.stop_recording(); });
  };
  const auto stopping = std::chrono::steady_clock::now();
  Result<std::optional<audio::Recording>> stopped = co_await blocking(std::move(stop));
  if (!stopped) co_return Failed{stopped.error()};
  std::shared_ptr<service::LiveStream> live = take_live();
  if (!*stopped) co_return Failed{"Nothing was recorded."};
  audio::Recording recording = std::move(**stopped);
  log::debug(kTarget, "stopped the recorder in {}: {:.2f}s at {} Hz, {} bytes of WAV",
             std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stopping),
             recording.seconds(), recording.sample_rate, recording.wav.size());

  if (recording.failure) {
    core_.set_error(
        fmt::format("Your microphone stopped partway ({}). What you said before that was kept.",
                    *recording.failure));
  }

  const double seconds = recording.seconds();
  if (seconds < kShortestSeconds || recording.frames == 0 || recording.peak < kQuietestPeak) {
    log::info(kTarget, "skipping {:.2f}s recording (too short or silent)", seconds);
    if (live) live->abort();
    play_beep(audio::TONE_SKIPPED);
    co_return Skipped{};
  }

  const auto began = std::chrono::steady_clock::now();
  Settings settings = core_.clone_settings();
  // The recorder made the WAV file while it recorded: the upload, a resend and the kept clip
  // all share these bytes.
  const bool encoded = !recording.wav_error;
  WavBytes wav = std::make_shared<const std::vector<std::uint8_t>>(std::move(recording.wav));

  std::optional<std::string> transcript;
  std::string source = "upload";
  if (live) {
    auto streamed = co_await live->outcome();
    // A final without words is no transcript: the upload still has the whole clip to go by.
    if (streamed && !trim_white_space(*streamed).empty()) {
      transcript = std::move(streamed).value();
      source = "stream";
    }
  }

  if (!transcript) {
    if (!encoded) co_return Failed{fmt::format("Encoding audio: {}", *recording.wav_error)};
    auto sent = co_await send_clip(wav);
    if (!sent) co_return co_await keep_failed(wav, seconds, sent.error(), target);
    // Words were heard (the clip is neither short nor silent) and none came back.
    if (trim_white_space(*sent).empty())
      co_return co_await keep_failed(wav, seconds, std::string(kNoWords), target);
    transcript = std::move(sent).value();
  }

  std::optional<ClipJob> clip_job;
  if (settings.keep_recordings && encoded) clip_job = save_clip(wav, seconds, *transcript, source);

  log::info(kTarget, "transcribed {} chars in {}", transcript->size(),
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began));

  if (trim_white_space(*transcript).empty()) co_return Skipped{};

  settings = core_.clone_settings();
  std::optional<RowJob> row_job;
  if (settings.history) {
    std::optional<std::string> app;
    auto probe = [&desktop = ports_.desktop] { return desktop.foreground_app(); };
    auto found = co_await blocking(std::move(probe));
    if (found) app = std::move(*found);
    row_job =
        add_dictation_entry(*transcript, seconds, settings.language, std::move(app), clip_job);
  }

  PasteOptions options = PasteOptions::from(settings);
  options.target = target;
  // The keys the user is told to press when the text could only be copied.
  const platform::PasteKeys keys =
      paste_keys_for(target ? target->app : std::nullopt, options.terminal_classes);
  auto paste = [&outlet = outlet_, text = *transcript, options = std::move(options)] {
    return Boxed<Result<Pasted>>{outlet.paste_keystroke(text, options)};
  };
  auto pasted = co_await blocking(std::move(paste));
  if (!pasted || !pasted->value) {
    std::string sentence =
        pasted ? fmt::format("Paste failed: {}", pasted->value.error()) : pasted.error();
    co_return co_await undelivered(std::move(*transcript), std::move(sentence), keys, wav, seconds,
                                   encoded, std::move(target), std::move(row_job),
                                   std::move(clip_job));
  }
  const Pasted how = *pasted->value;
  // Written beside the paste; the user hears of a full disk once the text is where it goes.
  auto lost = co_await unsaved(std::move(row_job), std::move(clip_job), how.copied_only);
  co_return Transcribed{
      std::move(*transcript), how.copied_only,
      how.copied_only ? std::optional<std::string>(copied_notice(how)) : std::nullopt,
      std::move(lost)};
}

Task<Dictation::Written> Dictation::written(std::optional<RowJob> row,
                                            std::optional<ClipJob> clip) {
  if (!row && !clip) co_return Written{};
  const bool had_row = row.has_value(), had_clip = clip.has_value();
  // Queued after both writers, so a worker that waits here never starves them.
  auto wait = [row = std::move(row), clip = std::move(clip)] {
    Written out;
    if (row) out.row = row->get();
    if (clip) {
      auto kept = clip->get();
      if (!kept) out.clip_error = kept.error();
    }
    return out;
  };
  auto done = co_await blocking(std::move(wait));
  if (!done) {
    Written unknown;
    if (had_row) unknown.row = Status(err(done.error()));
    if (had_clip) unknown.clip_error = done.error();
    co_return unknown;
  }
  co_return std::move(*done);
}

Task<std::optional<std::string>> Dictation::unsaved(std::optional<RowJob> row,
                                                    std::optional<ClipJob> clip, bool copied_only) {
  if (!row && !clip) co_return std::nullopt;
  Written done = co_await written(std::move(row), std::move(clip));
  co_return unsaved_notice(done.row, done.clip_error, copied_only);
}

Task<DictationOutcome> Dictation::undelivered(std::string text, std::string sentence,
                                              platform::PasteKeys keys, WavBytes wav,
                                              double seconds, bool encoded,
                                              std::optional<PasteTarget> target,
                                              std::optional<RowJob> row,
                                              std::optional<ClipJob> clip) {
  log::warn(kTarget, "{}", sentence);
  // On the clipboard the text waits for the user's own paste.
  auto copy = [&outlet = outlet_, text] { return outlet.clipboard_set(text); };
  Status copied = co_await blocking(std::move(copy));
  if (copied) {
    auto lost = co_await unsaved(std::move(row), std::move(clip), true);
    Pasted how;
    how.copied_only = true;
    how.keys = keys;
    co_return Transcribed{std::move(text), true, copied_notice(how), std::move(lost)};
  }
  log::warn(kTarget, "copying the dictated text: {}", copied.error());
  if (row) {
    Written done = co_await written(std::move(row), std::move(clip));
    if (done.row && *done.row)
      co_return Failed{fmt::format("{} {}", full_stop(sentence), kInHistory), std::nullopt, text};
  }
  // Nowhere else: the recording waits to be sent again, and the card shows what was said.
  if (!encoded) co_return Failed{sentence, std::nullopt, text};
  Failed kept =
      co_await keep_failed(std::move(wav), seconds, std::move(sentence), std::move(target));
  kept.words = std::move(text);
  co_return kept;
}

Task<Result<std::string>> Dictation::send_clip(WavBytes wav) {
  Settings settings = core_.clone_settings();
  auto token = core_.clone_token();
  if (!token) co_return err("Signed out.");
  TranscribeOptions options = transcribe_options(settings);
  auto reply = co_await post_transcribe(ports_.http, settings.server_url, *token, std::move(wav),
                                        std::move(options));
  if (!reply) {
    if (reply.error().unauthorized()) {
      core_.sign_out();
      ports_.desktop.show_main_window();
      co_return err("Your session expired. Sign in again.");
    }
    co_return err(fmt::format("Transcription failed. {}", reply.error().display()));
  }
  co_return std::move(reply->transcript);
}

Result<std::filesystem::path> Dictation::failed_folder() const {
  auto folder = ports_.records.recordings_folder();
  if (!folder) return folder;
  return *folder / "failed";
}

Task<Failed> Dictation::keep_failed(WavBytes wav, double seconds, std::string sentence,
                                    std::optional<PasteTarget> target) {
  std::int64_t stamp = std::max<std::int64_t>(store::system_now_ms(), 0);
  {
    // Two failures within a millisecond still keep two recordings.
    std::lock_guard lock(failed_mutex_);
    while (failed_.count(fmt::format("vesko-{:013}", stamp))) ++stamp;
  }
  FailedDictation failed{fmt::format("vesko-{:013}", stamp), stamp, seconds, wav,
                         std::move(target)};
  const std::string id = failed.id;
  // On disk it survives a restart; in memory it can be sent again even when the disk is full.
  if (auto folder = failed_folder()) {
    auto write = [folder = folder->string(), id = failed.id, wav, seconds] {
      return store::write_failed_clip(folder, id, *wav, seconds);
    };
    auto written = co_await blocking(std::move(write));
    if (!written) log::warn(kTarget, "keeping recording: {}", written.error());
  } else {
    log::warn(kTarget, "keeping recording: {}", folder.error());
  }
  {
    std::lock_guard lock(failed_mutex_);
    failed_[failed.id] = std::move(failed);
  }
  log::info(kTarget, "kept the {:.1f}s recording of a failed transcription to send again", seconds);
  co_return Failed{with_resend_offer(sentence), id};
}

Task<Result<std::vector<FailedDictationView>>> Dictation::failed_list() {
  std::vector<store::FailedClip> on_disk;
  if (auto folder = failed_folder()) {
    auto list = [folder = folder->string()] { return store::list_failed_clips(folder); };
    auto listed = co_await blocking(std::move(list));
    if (!listed) co_return err(listed.error());
    on_disk = std::move(*listed);
  }
  std::map<std::string, FailedDictationView> all;
  for (const auto& clip : on_disk) all[clip.stem] = {clip.stem, clip.stamp, clip.seconds};
  {
    std::lock_guard lock(failed_mutex_);
    for (const auto& [id, failed] : failed_) all[id] = {id, failed.created_ms, failed.seconds};
    for (const auto& id : sending_) all.erase(id);
  }
  std::vector<FailedDictationView> out;
  for (auto& [id, view] : all) out.push_back(std::move(view));
  // Newest first.
  std::reverse(out.begin(), out.end());
  co_return out;
}

Task<Status> Dictation::discard_failed(std::string id) {
  {
    std::lock_guard lock(failed_mutex_);
    if (sending_.count(id)) co_return err("That recording is being sent.");
    failed_.erase(id);
  }
  auto folder = failed_folder();
  if (!folder) co_return Status{};
  auto drop = [folder = folder->string(), id] { return store::delete_clip(folder, id); };
  auto left = co_await blocking(std::move(drop));
  if (!left) co_return err(left.error());
  if (*left) co_return err("The recording couldn't be deleted.");
  co_return Status{};
}

Task<Result<std::string>> Dictation::resend_failed(std::optional<std::string> id, ResendFrom from) {
  if (!id) {
    auto listed = co_await failed_list();
    if (!listed) co_return err(listed.error());
    if (listed->empty()) co_return err("There's no recording to send again.");
    id = listed->front().id;
  }
  // Only while no dictation runs: its status and its error line are the user's view of both.
  if (core_.read_status() != DictationStatus::idle)
    co_return err("Wait until the dictation in progress has finished.");
  std::optional<FailedDictation> failed;
  {
    std::lock_guard lock(failed_mutex_);
    if (sending_.count(*id)) co_return err("That recording is being sent.");
    if (auto it = failed_.find(*id); it != failed_.end()) failed = it->second;
    sending_.insert(*id);
  }
  struct Unmark {
    Dictation& d;
    std::string id;
    ~Unmark() {
      std::lock_guard lock(d.failed_mutex_);
      d.sending_.erase(id);
    }
  } unmark{*this, *id};
  auto folder = failed_folder();
  if (!failed) {
    // Kept by an earlier run: read back from its file.
    if (!folder) co_return err("There's no recording to send again.");
    auto read = [folder = folder->string(), stem = *id] {
      return store::read_clip_wav(folder, stem);
    };
    auto bytes = co_await blocking(std::move(read));
    if (!bytes) co_return err(bytes.error());
    double seconds = 0;
    if (auto clips = store::list_failed_clips(folder->string()))
      for (const auto& clip : *clips)
        if (clip.stem == *id) seconds = clip.seconds;
    failed = FailedDictation{*id, 0, seconds,
                             std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes))};
  }
  core_.set_status(DictationStatus::transcribing);
  core_.set_error(std::nullopt);
  if (from == ResendFrom::card) {
    // The card the user clicked stays up, with its spinner, until the text is back.
    overlay_.show_for_dictation();
    overlay_.send_transcribing();
  }

  WavBytes wav = failed->wav;
  Result<std::string> sent = err("");
  try {
    sent = co_await send_clip(std::move(wav));
  } catch (...) {
    sent = err(describe_exception(std::current_exception()));
  }
  if (sent && trim_white_space(*sent).empty()) sent = err(std::string(kNoWords));
  if (!sent) {
    const std::string sentence = with_resend_offer(sent.error());
    {
      std::lock_guard lock(failed_mutex_);
      failed_.emplace(failed->id, *failed);
    }
    play_beep(audio::TONE_ERROR);
    if (from == ResendFrom::card) overlay_.failed(sentence, failed->id);
    core_.set_error(sentence);
    core_.set_dictation_failed(true);
    core_.set_status(DictationStatus::idle);
    co_return err(sentence);
  }

  const std::string transcript = std::move(sent).value();
  log::info(kTarget, "transcribed {} chars of a recording sent again", transcript.size());
  const Settings settings = core_.clone_settings();
  std::optional<ClipJob> clip;
  if (settings.keep_recordings)
    clip = save_clip(failed->wav, failed->seconds, transcript, "upload");
  std::optional<RowJob> row;
  if (settings.history)
    row = add_dictation_entry(transcript, failed->seconds, settings.language, std::nullopt, clip);
  std::optional<PasteTarget> target = failed->target;
  if (from == ResendFrom::window) {
    // The dictation's own card shows the text; the user clicked in Vesko, so it opens now.
    overlay_.show_for_dictation();
    // The user is in Vesko's window now, so the text goes on the clipboard for them to paste.
    target.reset();
  }
  auto undelivered =
      co_await deliver_resent(transcript, std::move(target), std::move(row), std::move(clip));
  if (undelivered) {
    // Neither typed, copied nor in the history: the recording stays to be sent again.
    const std::string sentence = with_resend_offer(*undelivered);
    {
      std::lock_guard lock(failed_mutex_);
      failed_.emplace(failed->id, *failed);
    }
    play_beep(audio::TONE_ERROR);
    overlay_.failed(sentence, failed->id, transcript);
    core_.set_error(sentence);
    core_.set_dictation_failed(true);
    core_.set_status(DictationStatus::idle);
    co_return err(sentence);
  }
  core_.set_dictation_failed(false);
  {
    std::lock_guard lock(failed_mutex_);
    failed_.erase(failed->id);
  }
  // Its text is safe now: the failed clip goes (kept with the others when the user keeps
  // recordings), before the list is read again.
  if (folder) {
    auto drop = [folder = folder->string(), id = failed->id] {
      return store::delete_clip(folder, id);
    };
    if (auto left = co_await blocking(std::move(drop)); !left || *left)
      log::warn(kTarget, "removing a recording that was sent again: {}",
                left ? "it couldn't be deleted" : left.error());
  }
  core_.set_status(DictationStatus::idle);
  co_return transcript;
}

Task<std::optional<std::string>> Dictation::deliver_resent(std::string text,
                                                           std::optional<PasteTarget> target,
                                                           std::optional<RowJob> row,
                                                           std::optional<ClipJob> clip) {
  std::optional<std::string> notice;
  bool copied_only = true;
  bool shown = false;
  if (target) {
    PasteOptions options = PasteOptions::from(core_.clone_settings());
    options.target = std::move(target);
    auto paste = [&outlet = outlet_, text, options = std::move(options)] {
      return Boxed<Result<Pasted>>{outlet.paste_keystroke(text, options)};
    };
    auto pasted = co_await blocking(std::move(paste));
    if (pasted && pasted->value) {
      const Pasted& how = *pasted->value;
      copied_only = how.copied_only;
      if (how.copied_only) notice = copied_notice(how);
      shown = true;
    } else {
      log::warn(kTarget, "typing the text sent again: {}",
                pasted ? pasted->value.error() : pasted.error());
    }
  }
  std::optional<std::string> uncopied;
  if (!shown) {
    auto copy = [&outlet = outlet_, text] { return outlet.clipboard_set(text); };
    Status copied = co_await blocking(std::move(copy));
    if (copied) {
      notice = std::string(kResentNotice);
    } else {
      log::warn(kTarget, "copying the text sent again: {}", copied.error());
      uncopied = fmt::format("Paste failed: {}", copied.error());
    }
  }
  Written done = co_await written(std::move(row), std::move(clip));
  if (uncopied) {
    // Only the history has it now, if it is on and took the row.
    if (!done.row || !*done.row) co_return uncopied;
    const std::string told = fmt::format("{} {}", full_stop(*uncopied), kInHistory);
    core_.set_error(told);
    overlay_.done_with_warning(text, told);
    co_return std::nullopt;
  }
  if (auto lost = unsaved_notice(done.row, done.clip_error, copied_only)) {
    core_.set_error(lost);
    overlay_.done_with_warning(text, notice ? fmt::format("{} {}", *notice, *lost) : *lost);
    co_return std::nullopt;
  }
  overlay_.done(text, std::move(notice));
  co_return std::nullopt;
}

std::optional<ClipJob> Dictation::save_clip(WavBytes wav, double seconds, std::string transcript,
                                            std::string source) {
  auto folder = ports_.records.recordings_folder();
  if (!folder) {
    log::warn(kTarget, "keeping recording: {}", folder.error());
    return std::nullopt;
  }
  auto done = std::make_shared<std::promise<Result<std::string>>>();
  ClipJob job = done->get_future().share();
  asio::post(blocking_pool(), [done, folder = folder->string(), wav = std::move(wav), seconds,
                               transcript = std::move(transcript), source = std::move(source)] {
    Result<std::string> path = err("");
    try {
      auto written = store::write_clip_files(folder, *wav, seconds, transcript, source);
      if (written) {
        path = std::move(*written);
      } else {
        path = err(written.error());
      }
    } catch (...) {
      path = err(describe_exception(std::current_exception()));
    }
    if (!path) log::warn(kTarget, "keeping recording: {}", path.error());
    done->set_value(std::move(path));
  });
  return job;
}

RowJob Dictation::add_dictation_entry(std::string text, double seconds,
                                      std::optional<std::string> language,
                                      std::optional<std::string> app, std::optional<ClipJob> clip) {
  store::NewEntry entry;
  entry.created_ms = std::max<std::int64_t>(store::system_now_ms(), 0);
  entry.kind = "dictation";
  entry.text = std::move(text);
  entry.seconds = seconds;
  entry.language = std::move(language);
  entry.app = std::move(app);
  auto done = std::make_shared<std::promise<Status>>();
  RowJob row = done->get_future().share();
  tasks_.spawn(store_history_entry(std::move(entry), std::move(clip), done), "dictation-history");
  return row;
}

Task<void> Dictation::store_history_entry(store::NewEntry entry, std::optional<ClipJob> clip,
                                          std::shared_ptr<std::promise<Status>> done) {
  // However this ends (stopped with the program too), whoever waits on the row hears of it.
  struct Answer {
    std::shared_ptr<std::promise<Status>> done;
    Status status = err("the program was closing");
    ~Answer() { done->set_value(std::move(status)); }
  } answer{std::move(done)};
  // The clip's writer was queued on the pool before this closure, so by the time a worker runs
  // this one the clip is being written or done: the wait can't starve it.
  auto job = [&records = ports_.records, entry = std::move(entry), clip]() mutable {
    if (clip) {
      try {
        // A clip that failed leaves the row without one.
        if (auto path = clip->get()) entry.audio_path = std::move(*path);
      } catch (...) {
      }
    }
    return records.insert_entry(entry);
  };
  auto stored = co_await blocking(std::move(job));
  if (stored) {
    answer.status = Status{};
    emitter_.emit(events::history_changed);
  } else {
    log::warn(kTarget, "saving to history: {}", stored.error());
    answer.status = err(stored.error());
  }
}

}  // namespace vesko
