// Stand-ins for the facilities that need a desktop, for tests of the code above them. Each
// records what it was asked to do and answers what the test told it to.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/credentials.h"
#include "platform/front_app.h"
#include "platform/login_item.h"
#include "platform/open.h"
#include "platform/shortcuts.h"
#include "platform/window.h"

namespace vesko::platform {

// Keeps the window's state in public fields that a test can set beforehand and read afterwards.
// Calls that go through note() are also logged in order; a move, a handler or a clickable area
// just replaces the last value.
class FakeWindow final : public Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}

  const std::string& label() const override { return label_; }
  void show() override {
    note("show");
    visible = true;
  }
  void hide() override {
    note("hide");
    visible = false;
  }
  void unminimize() override {
    note("unminimize");
    minimized = false;
  }
  void focus() override { note("focus"); }
  // Changes `visible` exactly as show() does; the name in `calls` is what tells the two apart.
  void show_no_activate() override {
    note("show_no_activate");
    visible = true;
  }
  bool is_visible() const override { return visible; }
  bool is_minimized() const override { return minimized; }
  void move(int x, int y) override { at = {x, y}; }
  // The size isn't recorded, so a test can't check it through this class.
  void resize(int, int) override {}
  std::pair<int, int> position() const override { return at; }
  void set_event_handler(WindowEventHandler h) override { handler = std::move(h); }
  void set_clickable_area(std::optional<WindowArea> area) override { clickable = area; }
  // No GTK window stands behind the fake: code under test must cope with null here.
  GtkWindow* native() override { return nullptr; }
  void set_content(GtkWidget*) override {}

  // Delivers an event as the toolkit would.
  void fire(const WindowEvent& event) {
    // Without a handler the event is dropped. With one, it runs before fire() returns, so a test
    // can check the effects on the next line.
    if (handler) handler(*this, event);
  }

  bool visible = false;
  bool minimized = false;
  std::pair<int, int> at{0, 0};
  // Empty before the first call as well as after a call that passes nullopt.
  std::optional<WindowArea> clickable;
  std::vector<std::string> calls;  // "show", "hide", "unminimize", "focus", "show_no_activate"
  WindowEventHandler handler;

 private:
  void note(const char* call) { calls.emplace_back(call); }
  std::string label_;
};

// Works on hotkey ids alone, so two spellings of one combination are the same shortcut.
// Registering an id again succeeds and leaves a single entry, which one unregister removes.
class FakeShortcuts final : public GlobalShortcuts {
 public:
  Status register_shortcut(const Hotkey& hotkey) override {
    // Checked first, so a refused hotkey never enters `registered`.
    if (taken.count(hotkey.id)) return err("it is already in use by another application");
    registered.insert(hotkey.id);
    return {};
  }
  Status unregister_shortcut(const Hotkey& hotkey) override {
    if (!registered.erase(hotkey.id)) return err(hotkey.text() + " isn't registered");
    return {};
  }
  // With no modifier held the answer is false and nothing is counted. Otherwise the attempt is
  // counted before `mask_error` is looked at, so `menu_keys_sent` includes the attempts that fail.
  Result<bool> mask_menu_key() override {
    if (!menu_modifier_held) return false;
    ++menu_keys_sent;
    if (mask_error) return err(*mask_error);
    return true;
  }

  std::set<std::uint32_t> taken;  // combinations "another application" holds
  std::set<std::uint32_t> registered;
  bool menu_modifier_held = false;  // Alt or Super is down
  std::optional<std::string> mask_error;
  int menu_keys_sent = 0;
};

// Answers with what `app` holds at the time of the call; until a test sets it, that means no
// window in front.
class FakeFrontApp final : public FrontAppProbe {
 public:
  std::optional<FrontApp> front_app() override { return app; }
  std::optional<FrontApp> app;
};

class FakeOpener final : public Opener {
 public:
  Status open(std::string_view target) override {
    // Recorded before the error is returned, so `opened` also lists targets whose opening failed.
    opened.emplace_back(target);
    if (error) return err(*error);
    return {};
  }
  std::vector<std::string> opened;
  std::optional<std::string> error;
};

// A switch in memory. The two errors are independent: a test can make the query fail while turning
// it on still works, or the reverse.
class FakeLoginItem final : public LoginItem {
 public:
  Result<bool> is_enabled() override {
    if (query_error) return err(*query_error);
    return enabled;
  }
  Status enable() override {
    // Counts attempts, not successes: with `enable_error` set, `enables` goes up and `enabled`
    // keeps its value.
    ++enables;
    if (enable_error) return err(*enable_error);
    enabled = true;
    return {};
  }
  Status disable() override {
    enabled = false;
    return {};
  }
  bool enabled = false;
  int enables = 0;
  std::optional<std::string> query_error;
  std::optional<std::string> enable_error;
};

// A keyring in memory. `fail_with` makes every call fail that way until it is cleared.
class FakeCredentialStore final : public CredentialStore {
 public:
  CredentialResult<std::string> read(std::string_view service, std::string_view account) override;
  CredentialResult<void> write(std::string_view service, std::string_view account,
                               std::string_view secret) override;
  CredentialResult<void> remove(std::string_view service, std::string_view account) override;

  // Keyed by {service, account}, in that order; a test may fill it directly instead of calling
  // write().
  std::map<std::pair<std::string, std::string>, std::string> entries;
  std::optional<CredentialError> fail_with;
};

}  // namespace vesko::platform
