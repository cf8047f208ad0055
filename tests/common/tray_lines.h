// The tray as the tests see it: RecordingTrayLines for the pill and the update notice, which
// reach only its menu lines; RecordingTray for Core and the application handle, which tell it
// of the account, the status and the error line too. Both keep what they were told.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/tray.h"

namespace vesko::testing_support {

class RecordingTrayLines final : public shell::TrayMenuLines {
 public:
  void refresh_tray_notes_items() override { ++notes_refreshes; }
  void refresh_tray_update_item(const std::optional<shell::TrayUpdateText>& text) override {
    std::lock_guard lock(mutex_);
    update_item = text;
    update_texts_.push_back(text ? text->text : std::string("-"));
    changed_.notify_all();
  }
  std::optional<shell::TrayUpdateText> last_update_item() {
    std::lock_guard lock(mutex_);
    return update_item;
  }
  // Waits until the update line's texts so far ("-" for none) end with `tail`; false when
  // `limit` passes first.
  bool wait_for_update_texts(const std::vector<std::string>& tail,
                             std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      return update_texts_.size() >= tail.size() &&
             std::equal(tail.begin(), tail.end(), update_texts_.end() - tail.size());
    });
  }

  std::atomic<int> notes_refreshes{0};

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<shell::TrayUpdateText> update_item;
  std::vector<std::string> update_texts_;
};

// Each call as one line: "account ada" ("account -" for none), "status recording", "tooltip
// The microphone is busy." ("tooltip -"), "failed 1", "notes", "update -" or "update <text>".
class RecordingTray final : public shell::TrayControls {
 public:
  void set_tray_tooltip(const std::optional<std::string>& message) override {
    note("tooltip " + message.value_or("-"));
  }
  void set_tray_status(DictationStatus status) override {
    note("status " + std::string(to_string(status)));
  }
  void set_dictation_failed(bool failed) override { note(failed ? "failed 1" : "failed 0"); }
  void set_tray_account(const std::optional<std::string>& username) override {
    note("account " + username.value_or("-"));
  }
  void refresh_tray_notes_items() override { note("notes"); }
  void refresh_tray_update_item(const std::optional<shell::TrayUpdateText>& text) override {
    note("update " + (text ? text->text : std::string("-")));
  }
  bool shown() const override { return host_shows; }

  // The calls so far, emptied.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(calls_, {});
  }

  std::atomic<bool> host_shows{true};

 private:
  void note(std::string line) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(line));
  }

  std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace vesko::testing_support
