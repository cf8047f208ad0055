// One dictation, from the hotkey to the pasted text. The hotkey worker hands every press and
// release of the dictation hotkey to on_hotkey, one at a time: a tap starts and a second tap
// stops, a key held for at least 0.4 s stops on its release. While it records, the microphone
// feeds the live captions; once it stops, the clip is turned into text (the live stream's final
// transcript, else an upload), kept, added to the history and pasted.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "audio/beep.h"
#include "audio/recorder.h"
#include "base/channel.h"
#include "base/result.h"
#include "base/runtime.h"
#include "dictation/overlay.h"
#include "dictation/paste.h"
#include "dictation/ports.h"
#include "dictation/task_set.h"
#include "dictation/transcribe.h"
#include "records/replies.h"
#include "service/http.h"
#include "service/live.h"
#include "store/entries.h"

namespace vesko {

class Core;

// The kept clip's file as its writer hands it over: the WAV file's path, or why it couldn't be
// written.
using ClipJob = std::shared_future<Result<std::string>>;
// The history row of a dictation as its writer hands it over: written, or why not.
using RowJob = std::shared_future<Status>;

// What follows the sentence of a dictation whose transcription failed: its recording waits to
// be sent again (the main window's error line offers it).
inline constexpr std::string_view kResendOffer = "Your recording was kept; you can send it again.";
// Why a clip of real speech that came back without words failed.
inline constexpr std::string_view kNoWords = "The service heard no words in your recording.";
// The notice of a text that a recording sent again brought: it waits on the clipboard.
inline constexpr std::string_view kResentNotice = "Copied. Press Ctrl+V to paste it.";
// Follows the sentence of a text that could be neither typed nor copied but was saved.
inline constexpr std::string_view kInHistory = "The text is in your history.";

// How a dictation ended, as paste_result reports it.
struct Skipped {};
struct Failed {
  std::string sentence;
  std::optional<std::string> kept =
      std::nullopt;        // the id of its recording, which waits to be sent again
  std::string words = "";  // what was said, when the text came back but couldn't be delivered
};
struct Transcribed {
  std::string text;
  bool copied_only = false;
  std::optional<std::string> notice;  // where the text waits when it was only copied
  std::optional<std::string> unsaved = std::nullopt;  // what of it the disk couldn't keep
};

// What the user is told when the disk didn't take a dictation whose text reached them: where
// the text is (`copied_only`: on the clipboard, else typed), what wasn't kept and what to do.
// `row` is the history row's write (none with history off), `clip_error` why the recording
// couldn't be kept. None when everything was kept.
std::optional<std::string> unsaved_notice(const std::optional<Status>& row,
                                          const std::optional<std::string>& clip_error,
                                          bool copied_only);
using DictationOutcome = std::variant<Skipped, Failed, Transcribed>;

class Dictation {
 public:
  static constexpr std::chrono::milliseconds kDebounce{300};
  static constexpr std::chrono::milliseconds kHold{400};
  static constexpr std::chrono::seconds kLimit{295};

  Dictation(Core& core, Overlay& overlay, shell::Emitter& emitter, TextOutlet& outlet,
            DictationPorts ports);
  // Drops a live stream still running, then stops this dictation's own tasks.
  ~Dictation();

  // One event of the dictation hotkey. Hotkey worker only.
  void on_hotkey(bool pressed);
  void stop_dictation();
  // Plays the list when beeps are on.
  void play_beep(audio::ToneList tones);

  // How many of its tasks (a dictation's recording and limit, a finish, a resend) have not
  // ended: tests wait for the end of the work that could have changed what they look at.
  std::size_t tasks_running() { return tasks_.running(); }

  // The end of one dictation; started by stop_dictation. Public for the tests, which await it.
  Task<void> paste_result();
  // `target` is the window the text is meant for; nothing to type into whatever is in front.
  Task<DictationOutcome> transcribe_dictation(std::optional<PasteTarget> target = std::nullopt);
  // Where "Send again" was clicked: in the main window, where the user is now, or on the
  // captions card of the failure, which leaves the user in the application they dictated into.
  enum class ResendFrom { window, card };
  // Sends the recording of a dictation whose transcription failed once more (the newest when
  // `id` is none), while no dictation runs: its text goes to the history and the clipboard,
  // and, sent from the card, is typed into the window the dictation was meant for if that is
  // still in front. A second failure keeps the recording again. The text, or the sentence also
  // shown in the error line (and, from the card, on the card).
  Task<Result<std::string>> resend_failed(std::optional<std::string> id = std::nullopt,
                                          ResendFrom from = ResendFrom::window);
  // Every kept recording of a failed dictation, newest first: those of this run and those an
  // earlier run left in the recordings folder's "failed" folder; the folder's reason when it is
  // there but can't be read.
  Task<Result<std::vector<FailedDictationView>>> failed_list();
  // Where those recordings are kept.
  Result<std::filesystem::path> failed_folder() const;
  // Forgets a kept recording and removes its files.
  Task<Status> discard_failed(std::string id);

 private:
  enum class Action { start, stop, nothing };

  // A place in the recorder's queue: the end of the call asked for before, and the promise this
  // call keeps when it is done.
  struct RecorderTurn {
    std::shared_future<void> before;
    std::shared_ptr<std::promise<void>> done;
  };
  RecorderTurn next_recorder_turn();
  // Runs `call` in its turn: once the call before it has ended. The turn ends however `call`
  // does, and a turn never run (its closure dropped) ends too, as a broken promise.
  template <class F>
  static auto in_turn(RecorderTurn& turn, F&& call) {
    struct End {
      std::promise<void>& done;
      ~End() { done.set_value(); }
    } end{*turn.done};
    if (turn.before.valid()) turn.before.wait();
    return call();
  }

  void start();
  Task<void> dictation_task(bool live, std::optional<audio::BlockSender> chunks,
                            OneshotSender<std::uint32_t> rate, std::uint64_t generation,
                            RecorderTurn turn);
  std::shared_ptr<service::LiveStream> take_live();
  // The upload of a clip: its transcript, or the failure's sentence.
  Task<Result<std::string>> send_clip(WavBytes wav);
  // Keeps a recording whose transcription failed, in the "failed" folder and in memory, with
  // the window it was meant for.
  Task<Failed> keep_failed(WavBytes wav, double seconds, std::string sentence,
                           std::optional<PasteTarget> target);
  // The text of a recording sent again: typed into `target` while it is in front, else on
  // the clipboard; the card shows it with where it waits and what the disk didn't keep. The
  // sentence of why it reached none of those nor the history, if it didn't; the card is then
  // the caller's.
  Task<std::optional<std::string>> deliver_resent(std::string text,
                                                  std::optional<PasteTarget> target,
                                                  std::optional<RowJob> row,
                                                  std::optional<ClipJob> clip);
  // A text that came back but couldn't be typed (`sentence` says why): it goes on the
  // clipboard with the user told which keys paste it; failing that, it is a failure that says
  // whether the history has it, and when it doesn't, the recording is kept to be sent again.
  Task<DictationOutcome> undelivered(std::string text, std::string sentence,
                                     platform::PasteKeys keys, WavBytes wav, double seconds,
                                     bool encoded, std::optional<PasteTarget> target,
                                     std::optional<RowJob> row, std::optional<ClipJob> clip);
  std::optional<ClipJob> save_clip(WavBytes wav, double seconds, std::string transcript,
                                   std::string source);
  RowJob add_dictation_entry(std::string text, double seconds, std::optional<std::string> language,
                             std::optional<std::string> app, std::optional<ClipJob> clip);
  Task<void> store_history_entry(store::NewEntry entry, std::optional<ClipJob> clip,
                                 std::shared_ptr<std::promise<Status>> done);
  // How the row and the clip of a dictation were written: none for one not asked for.
  struct Written {
    std::optional<Status> row;
    std::optional<std::string> clip_error;
  };
  Task<Written> written(std::optional<RowJob> row, std::optional<ClipJob> clip);
  // Waits for the row and the clip of a dictation whose text reached the user; what the user
  // is told of what the disk didn't keep, if anything.
  Task<std::optional<std::string>> unsaved(std::optional<RowJob> row, std::optional<ClipJob> clip,
                                           bool copied_only);

  Clock& clock() const { return ports_.clock; }

  Core& core_;
  Overlay& overlay_;
  shell::Emitter& emitter_;
  TextOutlet& outlet_;
  DictationPorts ports_;

  std::mutex press_mutex_;
  std::optional<std::chrono::steady_clock::time_point> last_press_;
  // The recorder's starts and stops run on the blocking pool, which takes them in any order;
  // each waits for the one asked for before it, so a stop never overtakes its start and leaves
  // the microphone open with nobody dictating.
  std::mutex recorder_mutex_;
  std::shared_future<void> recorder_turn_;
  // The dictations of this run whose transcription failed, by id: their uploads as sent.
  struct FailedDictation {
    std::string id;
    std::int64_t created_ms = 0;
    double seconds = 0;
    WavBytes wav;
    std::optional<PasteTarget> target = std::nullopt;  // none for a recording an earlier run kept
  };
  std::mutex failed_mutex_;
  std::map<std::string, FailedDictation> failed_;
  std::set<std::string> sending_;  // ids being sent again now
  std::mutex live_mutex_;
  std::shared_ptr<service::LiveStream> live_;
  TaskSet tasks_;  // last: its end stops the tasks before anything they use goes
};

}  // namespace vesko
