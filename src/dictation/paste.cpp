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
                       const std::string& pasted) {
  std::lock_guard lock(clipboard_lock());
  auto now = desktop.clipboard_text();
  if (!now || !*now) return;
  if (clipboard_form(**now) != clipboard_form(pasted)) return;
  (void)desktop.set_clipboard_text(saved, true);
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
  // Only text is saved; a clipboard holding a picture or nothing is not put back.
  std::optional<std::string> saved;
  {
    std::lock_guard lock(clipboard_lock());
    if (auto current = desktop_->clipboard_text()) saved = std::move(*current);
  }
  {
    std::lock_guard lock(clipboard_lock());
    if (auto set = desktop_->set_clipboard_text(clipboard_form(text), true); !set) {
      return err(set.error());
    }
  }
  // The user is usually still holding the hotkey's modifiers, which would turn the paste
  // keystroke into another shortcut.
  wait_for_modifiers_up();
  if (options.paste_delay > 0ms) clock_.sleep(options.paste_delay);

  const bool terminal = is_terminal(desktop_->front_app(), options.terminal_classes);
  if (auto sent = desktop_->send_paste_keys(terminal); !sent) {
    log::warn(kTarget, "paste keystroke: {}", sent.error());
    return true;
  }

  auto restore = [desktop = desktop_, sleep = clock_.sleep, saved = std::move(saved),
                  pasted = std::move(text), delay = options.restore_delay] {
    run_guarded("paste restore", [&] {
      if (delay > 0ms) sleep(delay);
      if (saved) restore_clipboard(*desktop, *saved, pasted);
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

Status Paster::clipboard_set(std::string text) {
  std::lock_guard lock(clipboard_lock());
  return desktop_->set_clipboard_text(std::move(text), false);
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
