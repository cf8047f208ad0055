#include "dictation/paste.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/log.h"
#include "base/panic.h"

namespace vesko {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTarget = "vesko_lib::paste";
constexpr std::string_view kPlatformTarget = "vesko_lib::paste::platform";
constexpr auto kModifierWait = 1500ms;
constexpr auto kModifierPoll = 15ms;
// How long a terminal gets to ask for the text after the keystroke.
constexpr auto kTakenWait = 1500ms;
constexpr auto kTakenPoll = 10ms;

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

// Puts the user's text back if the clipboard still holds what was pasted; a copy made since
// then is left alone. Every failure is dropped: the user's new clipboard matters more.
void restore_clipboard(platform::PasteDesktop& desktop, const std::string& saved,
                       const std::string& pasted, Selection which) {
  std::lock_guard lock(clipboard_lock());
  auto now = desktop.clipboard_text(which);
  if (!now || !*now) return;
  if (clipboard_form(**now) != clipboard_form(pasted)) return;
  (void)desktop.set_clipboard_text(saved, true, which);
}

// The selection's text as it is before the paste; only text is kept.
std::optional<std::string> saved_text(platform::PasteDesktop& desktop, Selection which) {
  std::lock_guard lock(clipboard_lock());
  if (auto current = desktop.clipboard_text(which)) return std::move(*current);
  return std::nullopt;
}

}  // namespace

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

PasteClock PasteClock::real() {
  return {[] { return std::chrono::steady_clock::now(); },
          [](std::chrono::steady_clock::duration d) { std::this_thread::sleep_for(d); }};
}

Paster::Paster(std::shared_ptr<platform::PasteDesktop> desktop, PasteClock clock)
    : desktop_(std::move(desktop)), clock_(std::move(clock)) {}

Result<bool> Paster::paste_keystroke(std::string text, const PasteOptions& options) {
  const PasteKeys keys = paste_keys_for(desktop_->front_app(), options.terminal_classes);
  const bool primary = keys == PasteKeys::shift_insert;
  // Only text is saved; a selection holding a picture or nothing is not put back.
  std::optional<std::string> saved = saved_text(*desktop_, Selection::clipboard);
  std::optional<std::string> saved_primary;
  if (primary) saved_primary = saved_text(*desktop_, Selection::primary);
  {
    std::lock_guard lock(clipboard_lock());
    if (auto set = desktop_->set_clipboard_text(clipboard_form(text), true, Selection::clipboard);
        !set) {
      return err(set.error());
    }
    if (primary) {
      if (auto set = desktop_->set_clipboard_text(clipboard_form(text), true, Selection::primary);
          !set) {
        return err(set.error());
      }
    }
  }
  // The user is usually still holding the hotkey's modifiers, which would turn the paste
  // keystroke into another shortcut.
  wait_for_modifiers_up();
  if (options.paste_delay > 0ms) clock_.sleep(options.paste_delay);

  const std::uint64_t taken_before = desktop_->texts_taken();
  log::debug(kTarget, "sending the paste keystroke");
  if (auto sent = desktop_->send_paste_keys(keys); !sent) {
    log::warn(kTarget, "paste keystroke: {}", sent.error());
    return true;
  }
  // A terminal that doesn't know the keystroke types it as a control character instead, so
  // its paste counts only when it asked for the text.
  if (keys != PasteKeys::ctrl_v && !text_taken_since(taken_before)) {
    log::warn(kTarget, "the terminal in front didn't take the text; it stays on the clipboard");
    return true;
  }

  auto restore = [desktop = desktop_, sleep = clock_.sleep, saved = std::move(saved),
                  saved_primary = std::move(saved_primary), pasted = std::move(text),
                  delay = options.restore_delay] {
    run_guarded("paste restore", [&] {
      if (delay > 0ms) sleep(delay);
      if (saved) restore_clipboard(*desktop, *saved, pasted, Selection::clipboard);
      if (saved_primary) restore_clipboard(*desktop, *saved_primary, pasted, Selection::primary);
    });
  };
  try {
    std::thread(std::move(restore)).detach();
  } catch (const std::system_error& e) {
    // The text is pasted; only the user's earlier clipboard text is lost.
    log::warn(kTarget, "couldn't start the clipboard restore: {}", e.what());
  }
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
  return desktop_->set_clipboard_text(std::move(text), false, Selection::clipboard);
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
