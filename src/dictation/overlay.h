// The captions card of a dictation: the window "overlay" shows that recording is on, the live
// captions, a spinner while the service transcribes and the final text, then fades out. It never
// takes the focus and lets the mouse through, all but the "Send again" button of a failure
// whose recording was kept; the events that drive its page go to it alone.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/runtime.h"
#include "dictation/screen.h"
#include "dictation/task_set.h"
#include "records/events.h"
#include "shell/emitter.h"

namespace vesko {

// Said in the captions card when the live captions can't connect; the dictation goes on.
inline constexpr std::string_view kCaptionsUnavailable =
    "Captions unavailable — your words will still be typed";
// Said in the captions card when a dictation was too short or silent to send.
inline constexpr std::string_view kNothingHeard = "Nothing was heard, so nothing was typed.";

class Overlay {
 public:
  static constexpr std::chrono::milliseconds kFade{250};
  static constexpr std::chrono::milliseconds kDoneDelay{900};
  static constexpr std::chrono::milliseconds kNoticeDelay{4000};
  static constexpr std::chrono::milliseconds kNothingHeardDelay{2500};
  static constexpr std::chrono::milliseconds kFailedDelay{6000};

  Overlay(Desk& desk, shell::Emitter& emitter, Clock& clock = real_clock());

  // A dictation starts with live captions: the card takes the window over from any card still
  // fading, and is placed on the monitor under the pointer, sent its start form and shown
  // without taking the focus. Nothing when there is no window "overlay". Any thread.
  void show_for_dictation();
  // The form of a stopped dictation, sent whether or not the card is shown.
  void send_transcribing();
  void captions(const std::string& committed, const std::string& tentative);
  // The live captions of the card now showing couldn't connect: its note says so. Posted, so it
  // follows the start form even when the connection was refused before the card was shown.
  void captions_unavailable();
  // A dictation that was too short or silent: the card, shown if it wasn't, says that nothing
  // was heard and goes 2.5 s later. Nothing when there is no window "overlay". Any thread.
  void nothing_heard();
  // A dictation that failed: the card, shown if it wasn't, says the failure's sentence (under
  // the dictated `words`, when the text came back but couldn't be delivered) and goes 6 s
  // later; with the id of its kept recording, the card offers to send it again. Nothing when
  // there is no window "overlay". Any thread.
  void failed(std::string sentence, std::optional<std::string> resend_id = std::nullopt,
              std::string words = "");
  // Where the card's "Send again" is, as its page measured it: that part of the window takes
  // clicks while the failure that offers it shows; none, or any other form, lets every click
  // through. Event-loop thread.
  void set_clickable(std::optional<platform::WindowArea> area);
  // The pointer is over the card's "Send again" (or has left it): the card doesn't go from
  // under a user reaching for its button, and goes shortly after the pointer has left it.
  void hold(bool held);
  // The end of a dictation whose text reached the user but which the disk didn't keep: the
  // card, shown if it wasn't, shows the text with `warning` and goes 6 s later. Any thread.
  void done_with_warning(std::string text, std::string warning);
  // The end of a dictation: with a text, the done form and a hide 0.9 s later; with a notice
  // (where a text that couldn't be typed waits), the card comes up if it wasn't showing, as
  // with captions off, and goes 4 s later; without a text, the hide at once.
  void done(std::optional<std::string> text, std::optional<std::string> notice);

  std::uint64_t generation() const { return generation_.load(); }

 private:
  // Places the window on the monitor under the pointer, sends it `first` and shows it without
  // taking the focus. Event-loop thread.
  void place_and_show(const OverlayUpdate& first);
  // The card with `words` (none: only the note) and `note`, shown if it wasn't, for `delay`.
  void show_note(std::string note, std::chrono::milliseconds delay,
                 std::optional<std::string> resend_id = std::nullopt, std::string words = "");
  // Lets every click through again. Event-loop thread.
  void clear_clickable();
  Task<void> hide_later(std::chrono::milliseconds delay, std::uint64_t generation);

  Desk& desk_;
  shell::Emitter& emitter_;
  Clock& clock_;
  // Moves on with every dictation that takes the window; a pending hide that saw an older
  // value leaves the window to the newer card.
  std::atomic<std::uint64_t> generation_{0};
  // The generation whose form offers "Send again" (0: none does), and the one the pointer
  // holds on screen (0: none).
  std::atomic<std::uint64_t> offering_{0};
  std::atomic<std::uint64_t> held_{0};
  TaskSet tasks_;  // last: its end stops the pending hides before anything they use goes
};

}  // namespace vesko
