// The settings page, the first-run guide, the look of the pages, the shortcut-capture field, the
// copy buttons and the small window and activity calls.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "base/runtime.h"
#include "lib/app.h"
#include "lib/dispatch.h"
#include "records/args.h"
#include "records/replies.h"
#include "records/settings.h"

namespace vesko::lib {

// When a hotkey job ended without answering (the hotkey worker is gone).
inline constexpr std::string_view kHotkeysFailedText = "Changing the hotkeys failed. Try again.";

// The hotkey texts travel as the hotkey worker takes them.
using vesko::HotkeyTexts;

// What these commands reach outside the application handle. The hotkey jobs run on the hotkey
// worker one at a time; each answers a sentence on failure, or nothing when the job was dropped
// without answering.
struct SettingsCommandHooks {
  // Registers `next`; on failure registers `old` again and answers the first failure.
  std::function<Task<std::optional<Status>>(HotkeyTexts next, HotkeyTexts old)> reregister_hotkeys;
  // Pauses (true) or resumes (false) the global hotkeys for the page's shortcut field. Unset,
  // only Core's paused flag is set or cleared: nothing else is registered to hand back.
  std::function<Task<std::optional<Status>>(bool paused)> pause_hotkeys;
  // Puts the text on the clipboard; runs on a blocking worker.
  std::function<Status(const std::string& text)> clipboard_set;
  // Lets the windows follow the chosen appearance; unset, apply_appearance_to_windows.
  std::function<void(Appearance)> apply_appearance;
  // Records this moment as the user's last activity in the pages.
  std::function<void()> note_ui_activity;
};

// The account, settings and environment as the settings page shows them; never fails.
StateView settings_view(App& app);

// Sets the toolkit's dark preference: light and dark set it, system hands it back to the
// desktop's setting. Call on the event-loop thread.
void apply_appearance_to_windows(Appearance appearance);

// Applies the settings' look to the windows (through `apply`, by default
// apply_appearance_to_windows), tells every page and refreshes the tray. The start-up hook
// calls it once after creating the windows.
void emit_appearance_changed(App& app, const std::function<void(Appearance)>& apply = {});

// The form's values as settings (vocabulary trimmed and cut to 20,000 characters, the
// language trimmed and lower-cased, absent when empty), saved through Core.
Status apply_settings_form(Core& core, const SettingsForm& form, const HotkeyTexts& hotkeys);

// get_state, save_settings, set_setup_done, set_appearance, get_appearance, permissions,
// request_permission, pause_hotkey, copy_text, mcp_info, mcp_set_enabled, show_main,
// ui_active, the failed dictations' dictation_resend, dictation_failed_list and
// dictation_discard, and the captions card's overlay_clickable and overlay_hold.
void register_settings_commands(Dispatcher& dispatcher, App& app, SettingsCommandHooks hooks = {});

}  // namespace vesko::lib
