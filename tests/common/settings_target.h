// A settings target for the command tests, each of its parts set by the test: a part left
// unset answers as a program without that part does (no hotkey worker to answer, no clipboard,
// windows that keep their look, activity that goes nowhere).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "lib/settings_target.h"

namespace vesko::testing_support {

struct TestSettingsTarget final : lib::SettingsTarget {
  std::function<Task<std::optional<Status>>(HotkeyTexts next, HotkeyTexts old)> reregister;
  std::function<Task<std::optional<Status>>(bool paused)> pause;
  std::function<Status(const std::string& text)> copy;
  std::function<void(Appearance)> appearance;
  std::function<void()> activity;

  Task<std::optional<Status>> reregister_hotkeys(HotkeyTexts next, HotkeyTexts old) override {
    if (!reregister) co_return std::nullopt;
    auto job = reregister(std::move(next), std::move(old));
    co_return co_await std::move(job);
  }
  Task<std::optional<Status>> pause_hotkeys(bool paused) override {
    if (!pause) co_return std::nullopt;
    auto job = pause(paused);
    co_return co_await std::move(job);
  }
  Status clipboard_set(const std::string& text) override {
    if (!copy) return err("the clipboard isn't available");
    return copy(text);
  }
  void apply_appearance(Appearance a) override {
    if (appearance) appearance(a);
  }
  void note_ui_activity() override {
    if (activity) activity();
  }
};

}  // namespace vesko::testing_support
