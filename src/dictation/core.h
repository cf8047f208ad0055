// Core: the dictation and account state every subsystem reaches. Each part that can change has
// its own lock and no operation holds two of them at once; readers get copies, so no lock is
// ever held across a service request or a wait.
//
// The recorder thread, the HTTP client and the dictation state machine join this state as
// their subsystems land; what is here is what the shell, the tray and the pages need now.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "dictation/settings_file.h"
#include "records/replies.h"
#include "records/settings.h"
#include "service/account_port.h"
#include "shell/emitter.h"
#include "shell/tray.h"
#include "shell/windows.h"

namespace vesko::platform {
class CredentialStore;
}

namespace vesko {

// What Core starts from, read before it and the tray that shows it are made: settings.json
// (defaults for a missing or unreadable file) and, when the settings name a user, that user's
// token from the credential store.
struct CoreStart {
  std::filesystem::path settings_path;
  Settings settings;
  std::optional<std::string> token;
  // Set when an unreadable file was put aside: where it went.
  std::optional<std::string> reset_notice;
};
CoreStart read_core_start(std::filesystem::path settings_path,
                          platform::CredentialStore& credentials);

class Core final : public service::Account {
 public:
  // core_new. A reset of the settings file becomes the error line, which the main window
  // shows when it opens.
  static std::unique_ptr<Core> create(CoreStart start, platform::CredentialStore& credentials,
                                      shell::Emitter& emitter, shell::TrayState& tray);
  // `tray` hears of every change of the account, the status and the error line.
  Core(std::filesystem::path settings_path, Settings settings, std::optional<std::string> token,
       platform::CredentialStore& credentials, shell::Emitter& emitter, shell::TrayState& tray);

  Settings clone_settings() const { return settings_.clone(); }
  std::optional<std::string> clone_token() const;
  // The account as the service's callers read it.
  std::optional<std::string> token() const override { return clone_token(); }
  Settings settings() const override { return clone_settings(); }
  DictationStatus read_status() const;
  std::optional<std::string> last_error() const;
  const std::filesystem::path& settings_path() const { return settings_.path(); }

  // The common rule of every settings change: applied to a copy, written, then swapped in; on
  // a failed write memory and file both stay as they were and the file system's text returns.
  Status update_settings(const std::function<void(Settings&)>& change);
  Status set_account(std::string server_url, std::string username);
  Status mark_setup_done(bool done);
  Status set_appearance_theme(Theme theme, Appearance appearance);
  Status set_show_notes_pill(bool shown);
  Status set_notes_keep_audio(bool keep);
  Status set_recognize_voices(bool recognize);
  Status set_mcp_enabled(bool enabled);

  // Stores the token of a successful sign-in.
  void set_token(std::string token);

  void set_status(DictationStatus status);
  void set_error(std::optional<std::string> text);
  // Marks the last dictation as failed or not, for the tray.
  void set_dictation_failed(bool failed);
  // Forgets the user name and the token; never fails (a failed settings write is logged).
  void sign_out() override;

  // The hotkeys-paused flag and the registered shortcut identifiers the shortcut handler reads.
  bool hotkeys_paused() const;
  void pause_hotkeys(bool paused);
  shell::HotkeyIds registered_hotkey_ids() const;
  void set_registered_hotkey_ids(shell::HotkeyIds ids);

  // How many dictations have been started.
  std::uint64_t next_generation() { return ++generation_; }
  std::uint64_t generation() const { return generation_.load(); }

 private:
  SettingsCell settings_;
  platform::CredentialStore& credentials_;
  shell::Emitter& emitter_;
  shell::TrayState& tray_;

  mutable std::mutex token_mutex_;
  std::optional<std::string> token_;
  mutable std::mutex status_mutex_;
  DictationStatus status_ = DictationStatus::idle;
  mutable std::mutex error_mutex_;
  std::optional<std::string> last_error_;
  mutable std::mutex paused_mutex_;
  bool hotkeys_paused_ = false;
  mutable std::mutex hotkey_ids_mutex_;  // after HotkeyRegistry's mutex_; nothing under it
  shell::HotkeyIds hotkey_ids_;
  std::atomic<std::uint64_t> generation_{0};
};

// The user name when the settings hold one and Core holds a token, otherwise nothing.
std::optional<std::string> signed_in_account(const std::optional<std::string>& username,
                                             const Core& core);

}  // namespace vesko
