/*
 * Holds the state the dictation side shares: settings, session token, status, last error, and the
 * hotkey pause and ids. Start-up has two steps, read_core_start to gather the saved state and
 * Core::create to build the object from it. The token, status, error, pause flag and hotkey ids
 * each sit behind a mutex, and getters return copies. A change of status or error, and a sign-out,
 * is stored first, then passed to the tray and sent out as an event.
 */
#include "dictation/core.h"

#include "base/log.h"
#include "shell/session.h"
#include "shell/settings.h"

namespace vesko {

namespace {
constexpr std::string_view kTarget = "vesko_lib::core";
}

// The keyring is asked only when the settings name an account; without a user name the token stays
// empty. The path is moved into the result last, after the file has been read.
CoreStart read_core_start(std::filesystem::path settings_path,
                          platform::CredentialStore& credentials) {
  LoadedSettings loaded = read_settings_file(settings_path);
  std::optional<std::string> token;
  if (loaded.settings.username)
    token = shell::read_session_token(credentials, *loaded.settings.username);
  return {std::move(settings_path), std::move(loaded.settings), std::move(token),
          std::move(loaded.reset_notice)};
}

// A reset notice goes through set_error, so it is also logged and reaches the tray and the emitter
// before the caller has the object.
std::unique_ptr<Core> Core::create(CoreStart start, platform::CredentialStore& credentials,
                                   shell::Emitter& emitter, shell::TrayState& tray) {
  auto core = std::make_unique<Core>(std::move(start.settings_path), std::move(start.settings),
                                     std::move(start.token), credentials, emitter, tray);
  // The main window shows the last error when it opens, so a reset is told there once, with
  // where the old file went.
  if (start.reset_notice) core->set_error(std::move(start.reset_notice));
  return core;
}

Core::Core(std::filesystem::path settings_path, Settings settings, std::optional<std::string> token,
           platform::CredentialStore& credentials, shell::Emitter& emitter, shell::TrayState& tray)
    : settings_(std::move(settings_path), std::move(settings)),
      credentials_(credentials),
      emitter_(emitter),
      tray_(tray),
      token_(std::move(token)) {}

// The copy is the token at this moment; a sign-out may clear the stored one right after.
std::optional<std::string> Core::clone_token() const {
  std::lock_guard lock(token_mutex_);
  return token_;
}

DictationStatus Core::read_status() const {
  std::lock_guard lock(status_mutex_);
  return status_;
}

std::optional<std::string> Core::last_error() const {
  std::lock_guard lock(error_mutex_);
  return last_error_;
}

Status Core::update_settings(const std::function<void(Settings&)>& change) {
  return settings_.update(change);
}

// Going from "ann" to "bob" deletes ann's token once the save succeeds; signing in again as "ann"
// deletes nothing. The new token isn't stored here but through set_token.
Status Core::set_account(std::string server_url, std::string username) {
  std::optional<std::string> previous;
  Status saved = update_settings([&](Settings& s) {
    // Read inside the change, before the new name overwrites it.
    previous = s.username;
    s.server_url = std::move(server_url);
    // The argument is moved from here on, which is why the comparison below reads the name back
    // from the settings.
    s.username = std::move(username);
  });
  // The keyring holds one token per user name: signing in as someone else leaves the previous
  // account's token behind unless it goes here. It goes only once the new name is saved, so a
  // failed save still finds the token the settings name.
  if (saved && previous && *previous != settings_.clone().username)
    shell::delete_session_token(credentials_, *previous);
  return saved;
}

Status Core::mark_setup_done(bool done) {
  return update_settings([&](Settings& s) { s.setup_done = done; });
}

Status Core::set_appearance_theme(Theme theme, Appearance appearance) {
  return update_settings([&](Settings& s) {
    s.theme = theme;
    s.appearance = appearance;
  });
}

Status Core::set_show_notes_pill(bool shown) {
  return update_settings([&](Settings& s) { s.show_notes_pill = shown; });
}

Status Core::set_notes_keep_audio(bool keep) {
  return update_settings([&](Settings& s) { s.notes_keep_audio = keep; });
}

Status Core::set_recognize_voices(bool recognize) {
  return update_settings([&](Settings& s) { s.recognize_voices = recognize; });
}

Status Core::set_mcp_enabled(bool enabled) {
  return update_settings([&](Settings& s) { s.mcp_enabled = enabled; });
}

// Replaces the copy in memory only; the keyring isn't touched.
void Core::set_token(std::string token) {
  std::lock_guard lock(token_mutex_);
  token_ = std::move(token);
}

void Core::set_status(DictationStatus status) {
  {
    // Held for the assignment alone, so a listener that calls read_status while the tray or the
    // emitter is being told doesn't meet a held lock.
    std::lock_guard lock(status_mutex_);
    status_ = status;
  }
  tray_.set_tray_status(status);
  emitter_.emit(events::status, status);
}

// An empty text clears the error: it isn't logged, but the tray and the listeners are told all the
// same.
void Core::set_error(std::optional<std::string> text) {
  if (text) log::warn(kTarget, "{}", *text);
  {
    std::lock_guard lock(error_mutex_);
    last_error_ = text;
  }
  tray_.set_tray_tooltip(text);
  emitter_.emit(events::error, text);
}

// Passed straight to the tray; Core keeps no copy of it.
void Core::set_dictation_failed(bool failed) {
  tray_.set_dictation_failed(failed);
}

// Goes through to the end even when the settings can't be saved: the failure is logged, and the
// token still leaves both the keyring and memory.
void Core::sign_out() {
  std::optional<std::string> old_name;
  Status saved = settings_.update([&](Settings& s) {
    // The name must be taken before the reset, as it is the key to the keyring entry deleted
    // below.
    old_name = s.username;
    s.username.reset();
  });
  if (!saved) {
    log::warn(kTarget, "saving settings: {}", saved.error());
    // After a failed save the name comes from the settings as they now stand, in place of what the
    // change noted.
    old_name = settings_.clone().username;
  }
  if (old_name) shell::delete_session_token(credentials_, *old_name);
  {
    // Cleared before the event goes out, so a listener that asks for the token finds none.
    std::lock_guard lock(token_mutex_);
    token_.reset();
  }
  tray_.set_tray_account(std::nullopt);
  emitter_.emit(events::signed_out);
}

bool Core::hotkeys_paused() const {
  std::lock_guard lock(paused_mutex_);
  return hotkeys_paused_;
}

// Only records the flag; code that handles hotkeys has to ask hotkeys_paused().
void Core::pause_hotkeys(bool paused) {
  std::lock_guard lock(paused_mutex_);
  hotkeys_paused_ = paused;
}

shell::HotkeyIds Core::registered_hotkey_ids() const {
  std::lock_guard lock(hotkey_ids_mutex_);
  return hotkey_ids_;
}

void Core::set_registered_hotkey_ids(shell::HotkeyIds ids) {
  std::lock_guard lock(hotkey_ids_mutex_);
  hotkey_ids_ = ids;
}

// Being signed in takes both a user name and a token: a name whose token is missing counts as
// signed out.
std::optional<std::string> signed_in_account(const std::optional<std::string>& username,
                                             const Core& core) {
  if (username && core.clone_token()) return username;
  return std::nullopt;
}

}  // namespace vesko
