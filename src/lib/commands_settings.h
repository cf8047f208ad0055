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
#include "lib/settings_target.h"
#include "records/args.h"
#include "records/replies.h"
#include "records/settings.h"

namespace vesko::lib {

// When a hotkey job ended without answering (the hotkey worker is gone).
inline constexpr std::string_view kHotkeysFailedText = "Changing the hotkeys failed. Try again.";

// The hotkey texts travel as the hotkey worker takes them.
using vesko::HotkeyTexts;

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
void register_settings_commands(Dispatcher& dispatcher, App& app, SettingsTarget& target);

}  // namespace vesko::lib
