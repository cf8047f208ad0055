#include "dictation/paste.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "base/panic.h"
#include "base/runtime.h"

namespace vesko {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTarget = "vesko_lib::paste";
constexpr std::string_view kPlatformTarget = "vesko_lib::paste::platform";
constexpr auto kModifierWait = 1500ms;
constexpr auto kModifierPoll = 15ms;
// How long the window in front gets to ask for the text after the keystroke.
constexpr auto kTakenWait = 1500ms;
constexpr auto kTakenPoll = 10ms;

using platform::Offered;
using platform::PasteKeys;
using platform::Selection;

// The terminals whose paste keystroke is Shift+Insert from the primary selection.
constexpr std::string_view kPrimaryTerminals[] = {"xterm", "uxterm", "rxvt", "urxvt"};

// Every clipboard transaction of the program (read, write, the restore's read-compare-write)
// is whole under this lock; no wait, sleep or keystroke happens while it is held.
std::mutex& clipboard_lock() {
  static std::mutex lock;
  return lock;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// What a selection held before the paste: its text, or whether it was empty. A picture or
// files can't be put back, so nothing is then.
struct Saved {
  std::optional<std::string> text;
  bool empty = false;
};

// Puts the user's text back, or the empty selection, if the selection still holds what was
// pasted; a copy made since then is left alone. Every failure is dropped: the user's new
// clipboard matters more.
void restore_clipboard(platform::PasteDesktop& desktop, const Saved& saved,
                       const std::string& pasted, Selection which) {
  if (!saved.text && !saved.empty) return;
  std::lock_guard lock(clipboard_lock());
  auto now = desktop.clipboard_text(which);
  if (!now || !*now) return;
  if (clipboard_form(**now) != clipboard_form(pasted)) return;
  if (saved.text) {
    (void)desktop.set_clipboard_text(*saved.text, Offered::given_back, which);
  } else {
    (void)desktop.clear_clipboard(which);
  }
}

Saved saved_selection(platform::PasteDesktop& desktop, Selection which) {
  std::lock_guard lock(clipboard_lock());
  Saved saved;
  if (auto current = desktop.clipboard_text(which); current && *current) {
    saved.text = std::move(**current);
  } else if (current) {
    auto empty = desktop.clipboard_empty(which);
    saved.empty = empty && *empty;
  }
  return saved;
}

std::string_view keys_name(PasteKeys keys) {
  switch (keys) {
    case PasteKeys::ctrl_shift_v:
      return "Ctrl+Shift+V";
    case PasteKeys::shift_insert:
      return "Shift+Insert";
    case PasteKeys::ctrl_v:
      break;
  }
  return "Ctrl+V";
}

bool same_window(const std::optional<platform::FrontApp>& a,
                 const std::optional<platform::FrontApp>& b) {
  if (!a || !b) return !a && !b;
  return a->window == b->window && a->pid == b->pid;
}

void restore_both(platform::PasteDesktop& desktop, const Saved& saved, const Saved& saved_primary,
                  const std::string& pasted) {
  restore_clipboard(desktop, saved, pasted, Selection::clipboard);
  restore_clipboard(desktop, saved_primary, pasted, Selection::primary);
}

}  // namespace

// A paste's restore waiting for its delay.
struct Paster::Restore {
  Saved saved;
  Saved saved_primary;
  std::string pasted;
};

PasteOptions PasteOptions::from(const Settings& settings) {
  return {settings.terminal_classes, std::chrono::milliseconds(settings.paste_delay_ms),
          std::chrono::milliseconds(settings.clipboard_restore_ms)};
}

bool is_terminal(const std::optional<platform::FrontApp>& app,
                 const std::vector<std::string>& terminal_classes) {
  if (!app) return false;
  return std::any_of(terminal_classes.begin(), terminal_classes.end(), [&](const auto& name) {
    return !name.empty() && (equal_ignoring_case(name, app->wm_instance) ||
                             equal_ignoring_case(name, app->wm_class));
  });
}

PasteKeys paste_keys_for(const std::optional<platform::FrontApp>& app,
                         const std::vector<std::string>& terminal_classes) {
  if (!is_terminal(app, terminal_classes)) return PasteKeys::ctrl_v;
  for (std::string_view name : kPrimaryTerminals) {
    if (equal_ignoring_case(name, app->wm_instance) || equal_ignoring_case(name, app->wm_class)) {
      return PasteKeys::shift_insert;
    }
  }
  return PasteKeys::ctrl_shift_v;
}

std::string clipboard_form(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

std::string copied_notice(const Pasted& pasted) {
  const std::string press = fmt::format("Copied. Press {} to paste it.", keys_name(pasted.keys));
  if (!pasted.target_left) return press;
  return "The window you dictated into was no longer in front, so nothing was typed. " + press;
}

PasteClock& PasteClock::real() {
  struct Steady final : PasteClock {
    std::chrono::steady_clock::time_point now() override {
      return std::chrono::steady_clock::now();
    }
    void sleep(std::chrono::steady_clock::duration d) override { std::this_thread::sleep_for(d); }
  };
  static Steady steady;
  return steady;
}

NoPaste::NoPaste(std::string_view why) {
  log::warn(kTarget,
            "paste: {}; dictated text can't be pasted or copied, only kept in the history and "
            "shown in the main window",
            why);
}

Result<Pasted> NoPaste::paste_keystroke(std::string, const PasteOptions&) {
  return err(std::string(kNoClipboard));
}

Status NoPaste::clipboard_set(std::string) {
  return err(std::string(kNoClipboard));
}

Paster::Paster(std::shared_ptr<platform::PasteDesktop> desktop, PasteClock& clock)
    : desktop_(std::move(desktop)), clock_(clock) {}

Result<Pasted> Paster::paste_keystroke(std::string text, const PasteOptions& options) {
  // The keys are the target's: when it has lost the front, they are what the user presses
  // once back in it.
  const std::optional<platform::FrontApp> front =
      options.target ? options.target->app : desktop_->front_app();
  Pasted outcome;
  outcome.keys = paste_keys_for(front, options.terminal_classes);
  const bool primary = outcome.keys == PasteKeys::shift_insert;
  Saved saved = saved_selection(*desktop_, Selection::clipboard);
  Saved saved_primary;
  if (primary) saved_primary = saved_selection(*desktop_, Selection::primary);
  {
    std::lock_guard lock(clipboard_lock());
    if (auto set = desktop_->set_clipboard_text(clipboard_form(text), Offered::passing,
                                                Selection::clipboard);
        !set) {
      return err(set.error());
    }
    if (primary) {
      if (auto set = desktop_->set_clipboard_text(clipboard_form(text), Offered::passing,
                                                  Selection::primary);
          !set) {
        return err(set.error());
      }
    }
  }
  auto copied_only = [&](bool target_left) {
    // The text now waits for the user: it outlives the program like any copy.
    if (auto kept = desktop_->keep_clipboard_text(clipboard_form(text)); !kept) {
      log::warn(kTarget, "the copied text may go when Vesko ends: {}", kept.error());
    }
    outcome.copied_only = true;
    outcome.target_left = target_left;
    return outcome;
  };
  if (!target_in_front(options)) return copied_only(true);
  // The user is usually still holding the hotkey's modifiers, which would turn the paste
  // keystroke into another shortcut.
  wait_for_modifiers_up();
  if (options.paste_delay > 0ms) clock_.sleep(options.paste_delay);
  // The waits give the user time to click elsewhere.
  if (!target_in_front(options)) return copied_only(true);

  const std::uint64_t taken_before = desktop_->texts_taken();
  log::debug(kTarget, "sending the paste keystroke");
  if (auto sent = desktop_->send_paste_keys(outcome.keys); !sent) {
    log::warn(kTarget, "paste keystroke: {}", sent.error());
    return copied_only(false);
  }
  if (!text_taken_since(taken_before)) {
    log::warn(kTarget, "the window in front didn't take the text; it stays on the clipboard");
    return copied_only(false);
  }

  auto waiting = std::make_shared<Restore>(
      Restore{std::move(saved), std::move(saved_primary), std::move(text)});
  {
    std::lock_guard lock(waiting_mu_);
    waiting_.push_back(waiting);
  }
  auto restore = [this, desktop = desktop_, waiting, delay = options.restore_delay] {
    run_guarded("paste restore", [&] {
      if (delay > 0ms) clock_.sleep(delay);
      if (claim(waiting)) {
        restore_both(*desktop, waiting->saved, waiting->saved_primary, waiting->pasted);
      }
    });
  };
  try {
    restores_.start("paste-restore", std::move(restore));
  } catch (const std::system_error& e) {
    // The text is pasted; only the user's earlier clipboard text is lost.
    (void)claim(waiting);
    log::warn(kTarget, "couldn't start the clipboard restore: {}", e.what());
  }
  return outcome;
}

bool Paster::claim(const std::shared_ptr<Restore>& restore) {
  std::lock_guard lock(waiting_mu_);
  auto found = std::find(waiting_.begin(), waiting_.end(), restore);
  if (found == waiting_.end()) return false;
  waiting_.erase(found);
  return true;
}

void Paster::hand_over_clipboard() {
  std::vector<std::shared_ptr<Restore>> due;
  {
    std::lock_guard lock(waiting_mu_);
    due.swap(waiting_);
  }
  // In the order the pastes came, so the last one's user text is what stays.
  for (const auto& restore : due) {
    restore_both(*desktop_, restore->saved, restore->saved_primary, restore->pasted);
  }
  if (auto handed = desktop_->hand_over_clipboard(); !handed) {
    log::warn(kTarget, "the clipboard manager didn't take the clipboard: {}", handed.error());
  }
}

bool Paster::target_in_front(const PasteOptions& options) {
  if (!options.target) return true;
  if (same_window(desktop_->front_app(), options.target->app)) return true;
  log::info(kTarget, "the window dictated into is no longer in front; nothing is typed");
  return false;
}

bool Paster::text_taken_since(std::uint64_t taken_before) {
  const auto deadline = clock_.now() + kTakenWait;
  while (desktop_->texts_taken() == taken_before) {
    if (clock_.now() >= deadline) return false;
    clock_.sleep(kTakenPoll);
  }
  return true;
}

Status Paster::clipboard_set(std::string text) {
  std::lock_guard lock(clipboard_lock());
  return desktop_->set_clipboard_text(std::move(text), Offered::for_user, Selection::clipboard);
}

void Paster::wait_for_modifiers_up() {
  const auto start = clock_.now();
  const auto deadline = start + kModifierWait;
  while (clock_.now() < deadline) {
    if (!desktop_->modifiers_down()) return;
    clock_.sleep(kModifierPoll);
  }
  log::debug(kPlatformTarget, "modifiers still held after {}ms, pasting anyway",
             std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - start).count());
}

}  // namespace vesko
