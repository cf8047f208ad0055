// Putting a dictated text into the application in front: through the clipboard, with the
// user's own clipboard text put back a moment later unless something new was copied since.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/thread_set.h"
#include "platform/front_app.h"
#include "platform/paste_x11.h"
#include "records/settings.h"

namespace vesko {

// The window a dictation is meant for: the one in front when the key was released (nothing
// when no window was in front then).
struct PasteTarget {
  std::optional<platform::FrontApp> app;
};

struct PasteOptions {
  std::vector<std::string> terminal_classes;
  std::chrono::milliseconds paste_delay{150};
  std::chrono::milliseconds restore_delay{600};
  // When set, the text is typed only while this window is in front.
  std::optional<PasteTarget> target;

  static PasteOptions from(const Settings& settings);
};

// How a paste ended.
struct Pasted {
  // The text is only on the clipboard, waiting for the user.
  bool copied_only = false;
  // The keys the window pastes with: those the user is told to press when it was only copied.
  platform::PasteKeys keys = platform::PasteKeys::ctrl_v;
  // The window dictated into was no longer in front, so nothing was typed.
  bool target_left = false;
};

// What the user is told of a text that could only be copied: where it is and how to paste it.
std::string copied_notice(const Pasted& pasted);

// Whether the window in front is a terminal, which pastes with Ctrl+Shift+V: either part of
// its WM_CLASS equals one of `terminal_classes`, without regard to letter case.
bool is_terminal(const std::optional<platform::FrontApp>& app,
                 const std::vector<std::string>& terminal_classes);

// The keystroke the window in front pastes with: Ctrl+V, Ctrl+Shift+V for a terminal, and
// Shift+Insert for the terminals whose only paste key takes the primary selection (xterm and
// rxvt, where Ctrl+Shift+V types a literal ^V).
platform::PasteKeys paste_keys_for(const std::optional<platform::FrontApp>& app,
                                   const std::vector<std::string>& terminal_classes);

// The text as it goes on the clipboard: "\r\n" becomes "\n", the line end X applications
// expect (a terminal would take a CR as Enter).
std::string clipboard_form(std::string_view text);

// The clock the paste's waits use; tests drive it. Called from the paste's thread and the
// restore's.
class PasteClock {
 public:
  virtual ~PasteClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  // Blocks for `d`.
  virtual void sleep(std::chrono::steady_clock::duration d) = 0;
  // The steady clock and real sleeps.
  static PasteClock& real();
};

// Where a dictated text goes: typed into the window in front, or left on the clipboard.
class TextOutlet {
 public:
  virtual ~TextOutlet() = default;
  // Types `text` into the window in front; see Paster. Blocks.
  virtual Result<Pasted> paste_keystroke(std::string text, const PasteOptions& options) = 0;
  // Puts `text` on the clipboard for the user to paste. Blocks.
  virtual Status clipboard_set(std::string text) = 0;
  // At the program's end: the user's own clipboard text comes back where a paste's restore
  // still waits, and what the user may still want on the clipboard is handed to the desktop's
  // clipboard manager, so it outlives the program. Blocks until the manager has answered.
  virtual void hand_over_clipboard() = 0;
};

// Why a text could neither be typed nor copied on a desktop without a clipboard.
inline constexpr std::string_view kNoClipboard = "the clipboard isn't available";

// A desktop the program can't paste on: every text fails with kNoClipboard, so dictations keep
// to the history and the main window. Says once, when made, what the user loses.
class NoPaste final : public TextOutlet {
 public:
  explicit NoPaste(std::string_view why);
  Result<Pasted> paste_keystroke(std::string text, const PasteOptions& options) override;
  Status clipboard_set(std::string text) override;
  void hand_over_clipboard() override {}
};

class Paster final : public TextOutlet {
 public:
  // `clock` outlives the paster.
  explicit Paster(std::shared_ptr<platform::PasteDesktop> desktop,
                  PasteClock& clock = PasteClock::real());

  // Puts `text` on the clipboard (and on the primary selection for a Shift+Insert terminal),
  // waits until the modifiers are up (at most 1.5 s) and the paste delay, and sends the paste
  // keystroke. A paste counts only once the window in front has asked for the text: a window
  // that doesn't know the keystroke does something else with it (a ^V in a terminal, a page
  // down in an Athena text field). "Copied only" when the keystroke couldn't be sent, nobody
  // took the text, or the target window is no longer in front: the text then waits on the
  // clipboard for the user and nothing is restored. An error when the clipboard refused it.
  // Blocks; not for the main thread. The restore runs on a thread of its own after the
  // restore delay, which the paster's end waits for.
  Result<Pasted> paste_keystroke(std::string text, const PasteOptions& options) override;

  // Puts `text` on the clipboard as it is, for the user to keep (it stays in clipboard
  // history).
  Status clipboard_set(std::string text) override;

  // Runs the restores still waiting for their delay now, then hands the clipboard over.
  void hand_over_clipboard() override;

 private:
  struct Restore;
  // Takes `restore` out of the waiting ones; false when the end has taken it already.
  bool claim(const std::shared_ptr<Restore>& restore);

  void wait_for_modifiers_up();
  // Whether the target of `options` (if it names one) is the window in front now.
  bool target_in_front(const PasteOptions& options);
  // Whether an application took an offered text since the count was `taken_before`, waiting
  // a moment for it.
  bool text_taken_since(std::uint64_t taken_before);

  std::shared_ptr<platform::PasteDesktop> desktop_;
  PasteClock& clock_;
  // The restores whose delay hasn't passed: whoever claims one (its thread, or the end) runs it.
  std::mutex waiting_mu_;  // a leaf: nothing is taken and no clipboard call is made under it
  std::vector<std::shared_ptr<Restore>> waiting_;
  // The clipboard restores still waiting ("paste-restore"); the paster's end waits for them.
  ThreadSet restores_;
};

}  // namespace vesko
