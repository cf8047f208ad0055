// The tray's menu lines as the tests of the pill and the update notice see them: each refresh
// counted, the last update item kept.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>

#include "shell/tray.h"

namespace vesko::testing_support {

class RecordingTrayLines final : public shell::TrayMenuLines {
 public:
  void refresh_tray_notes_items() override { ++notes_refreshes; }
  void refresh_tray_update_item(const std::optional<shell::TrayUpdateText>& text) override {
    std::lock_guard lock(mutex_);
    update_item = text;
  }
  std::optional<shell::TrayUpdateText> last_update_item() {
    std::lock_guard lock(mutex_);
    return update_item;
  }

  std::atomic<int> notes_refreshes{0};

 private:
  std::mutex mutex_;
  std::optional<shell::TrayUpdateText> update_item;
};

}  // namespace vesko::testing_support
