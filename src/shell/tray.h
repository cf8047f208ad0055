// The tray icon and its menu: how the user gets back to the program once its windows are
// hidden. The picture, the tooltip and the first two menu lines say whether someone is signed
// in and whether a dictation or a note session is under way; the menu opens the main window,
// starts and stops note sessions, brings back a hidden pill, opens settings and the setup
// guide, installs an update and quits.
//
// The tray reaches the rest of the program only through TrayTarget. Its setters may be called
// from any thread; every change to the icon and the menu is carried to the event-loop thread.
// A desktop without a tray host is not an error: the icon is simply not shown anywhere. Where
// the icon can't be made at all, NoTray stands in, and the main window keeps what the menu
// offered.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/runtime.h"
#include "records/replies.h"
#include "records/settings.h"
#include "shell/emitter.h"
#include "shell/tray_icon.h"

namespace vesko::shell {

inline constexpr std::string_view kTrayId = "vesko";

// ---- The rules: which texts and which picture for which state ----------------------------

struct TrayStatusLine {
  std::string text;       // the status item
  TrayIconState icon;     // the picture's state
  std::string_view word;  // after "Vesko: " in the tooltip
};

// A dictation outranks a running note session; idle shows the dictation hotkey, or that the
// last dictation failed.
TrayStatusLine tray_status_line(DictationStatus status, bool notes_running, std::string_view hotkey,
                                bool last_failed = false);
// "Signed in as {}" or "Not signed in".
std::string tray_account_text(const std::optional<std::string>& username);
// "Vesko", or "Vesko: {}" with the message.
std::string tray_tooltip_text(const std::optional<std::string>& message);
std::string_view tray_notes_text(bool session_running);
// The pill item is offered only while a session runs and its pill is hidden.
bool tray_pill_item_wanted(bool session_running, bool pill_visible);

// What the update item says, from the update state; enabled when the state offers a button.
struct TrayUpdateText {
  std::string text;
  bool enabled = false;
};

// ---- What the tray reaches of the rest of the program ------------------------------------

// The note session as the tray sees it, read under the pill's lock.
struct TrayPillView {
  bool session_running = false;
  bool pill_visible = false;  // the session runs and its pill window counts as shown
};

class TrayTarget {
 public:
  virtual ~TrayTarget() = default;

  // Reads; each takes its owner's lock and returns a copy. Called from any thread.
  virtual Settings clone_settings() = 0;
  virtual bool signed_in() = 0;  // a sign-in token is held
  virtual DictationStatus read_status() = 0;
  virtual TrayPillView pill_view() = 0;

  // The menu's actions. Called on the event-loop thread; each returns at once.
  virtual void show_main_window() = 0;
  virtual void queue_notes_toggle_job() = 0;
  virtual void force_pill_shown() = 0;
  virtual void request_update_now() = 0;
  // Ends the program the one way it ends: a running note session's recording is completed and
  // the session saved first.
  virtual void quit_app() = 0;
};

// ---- The desktop side: an icon with a menu -----------------------------------------------

struct TrayMenuItem {
  std::string id;  // what a click reports; empty for a separator
  std::string text;
  bool enabled = true;
  bool in_menu = true;  // false: made now, inserted later
};

struct TrayPicture {
  std::string name;  // differs exactly where the pictures differ
  RgbaImage image;
};

struct TrayBuild {
  std::string id;
  std::vector<TrayMenuItem> items;  // menu entries in menu order, the others anywhere
  TrayPicture picture;
  std::string tooltip;
};

// What the icon reports. Called on the event-loop thread.
class TrayViewEvents {
 public:
  virtual ~TrayViewEvents() = default;
  virtual void on_tray_menu(std::string_view id) = 0;
  // A tray host took the icon or let it go.
  virtual void on_tray_shown_changed() = 0;
};

// The icon and its menu as the desktop shows them. Every method runs on the event-loop thread.
// Items are known by id whether or not they are in the menu; positions count every entry,
// separators too.
class TrayView {
 public:
  virtual ~TrayView() = default;
  virtual void set_picture(const TrayPicture& picture) = 0;
  virtual void set_tooltip(const std::string& text) = 0;
  virtual void set_item(std::string_view id, const std::string& text, bool enabled) = 0;
  virtual void set_item_text(std::string_view id, const std::string& text) = 0;
  virtual void insert_item(std::string_view id, std::size_t position) = 0;
  virtual void remove_item(std::string_view id) = 0;
  virtual std::optional<std::size_t> position_of(std::string_view id) const = 0;
  // Whether a tray host shows the icon. A desktop without one shows nothing, and the pages
  // then say where else Vesko is.
  virtual bool shown() const = 0;
};

// `events` outlives the view.
using TrayViewFactory =
    std::function<Result<std::unique_ptr<TrayView>>(TrayBuild build, TrayViewEvents& events)>;

// The real icon: a desktop indicator with a GTK menu, its pictures PNG files in `picture_dir`
// (made private when missing), and where no indicator host answers the same icon and menu in
// an older system tray. Without a folder the icon keeps the host's default picture.
TrayViewFactory indicator_view_factory(std::optional<std::filesystem::path> picture_dir);
// The program's folder in the runtime folder, where the pictures go.
std::optional<std::filesystem::path> tray_picture_dir();

// ---- The tray ----------------------------------------------------------------------------

// The menu lines that other parts change: the pill's and the note session's items, and the
// update item.
class TrayMenuLines {
 public:
  virtual ~TrayMenuLines() = default;
  // After the pill's visibility or the note session's running flag changed, and after a change
  // of theme.
  virtual void refresh_tray_notes_items() = 0;
  // After every change of the update state, with the update subsystem's text for it.
  virtual void refresh_tray_update_item(const std::optional<TrayUpdateText>& text) = 0;
};

// What Core tells the tray as its account, its status and its error line change. Called from
// any thread.
class TrayState {
 public:
  virtual ~TrayState() = default;
  // The last error as the tooltip, or the plain name when it is cleared.
  virtual void set_tray_tooltip(const std::optional<std::string>& message) = 0;
  virtual void set_tray_status(DictationStatus status) = 0;
  // Whether the last dictation failed; its status line says so while idle.
  virtual void set_dictation_failed(bool failed) = 0;
  virtual void set_tray_account(const std::optional<std::string>& username) = 0;
};

// The tray as the program holds it: Tray, or NoTray where no icon could be made.
class TrayControls : public TrayState, public TrayMenuLines {
 public:
  // Whether a tray host shows the icon. Event-loop thread only.
  virtual bool shown() const = 0;
};

// No icon at all: every change goes nowhere and shown() is false, so the main window says where
// Vesko is and keeps its Quit. Says once, when made, what the user goes without.
class NoTray final : public TrayControls {
 public:
  explicit NoTray(std::string_view reason);
  void set_tray_tooltip(const std::optional<std::string>&) override {}
  void set_tray_status(DictationStatus) override {}
  void set_dictation_failed(bool) override {}
  void set_tray_account(const std::optional<std::string>&) override {}
  void refresh_tray_notes_items() override {}
  void refresh_tray_update_item(const std::optional<TrayUpdateText>&) override {}
  bool shown() const override { return false; }
};

// How work reaches the event-loop thread; post_to_main in the program.
using PostToMain = std::function<void(std::function<void()>)>;

// What the icon shows before Core exists: the settings read at start and whether a token was
// found for their user.
struct TrayFirstState {
  Settings settings;
  bool signed_in = false;
};

class Tray final : public TrayControls, private TrayViewEvents {
  struct Key {
    explicit Key() = default;
  };

 public:
  Tray(Key, TrayTarget& target, Emitter& emitter, PostToMain post);

  // build_tray_menu, from the state read at start: `target` is only read once something
  // changes. Fails only when the icon or its menu could not be made. Runs on the event-loop
  // thread. The tray must outlive every job it posted: keep it for the process's life.
  static Result<std::unique_ptr<Tray>> build(TrayTarget& target, Emitter& emitter,
                                             const TrayViewFactory& make_view,
                                             const TrayFirstState& first,
                                             PostToMain post = post_to_main);

  void set_tray_tooltip(const std::optional<std::string>& message) override;
  void set_tray_status(DictationStatus status) override;
  void set_dictation_failed(bool failed) override;
  void set_tray_account(const std::optional<std::string>& username) override;
  void refresh_tray_notes_items() override;
  void refresh_tray_update_item(const std::optional<TrayUpdateText>& text) override;
  void on_tray_menu(std::string_view id) override;
  // Whether a tray host shows the icon; `tray-shown` tells the pages each change. Event-loop
  // thread only.
  bool shown() const override;

 private:
  void on_tray_shown_changed() override;

  TrayTarget& target_;
  Emitter& emitter_;
  PostToMain post_;
  std::unique_ptr<TrayView> view_;  // touched only on the event-loop thread

  std::atomic<bool> dictation_failed_{false};
  std::mutex pill_shown_mutex_;
  bool pill_shown_ = false;
  std::mutex update_shown_mutex_;
  bool update_shown_ = false;
};

}  // namespace vesko::shell
