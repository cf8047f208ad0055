// The desktop of the import and export commands stood in for: jobs for the event-loop thread run
// at once on the caller's, the dialogs answer as the test sets them, a save starts in the
// folders the test gives, and the links handed to the system are noted (and refused with
// `open_error` when it is set).
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/file_desk.h"

namespace vesko::testing_support {

class FakeFileDesk final : public lib::FileDesk {
 public:
  explicit FakeFileDesk(notes::ExportFolders folders) : folders_(std::move(folders)) {}

  void on_main(std::function<void()> job) override { job(); }
  platform::OpenDialog& open_dialog() override { return open; }
  platform::SaveDialog& save_dialog() override { return save; }
  notes::ExportFolders export_folders() override { return folders_; }
  Status open_with_system(std::string_view target) override {
    std::lock_guard lock(mutex_);
    opened_.emplace_back(target);
    if (open_error) return err(*open_error);
    return {};
  }

  std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }

  platform::FakeOpenDialog open;
  platform::FakeSaveDialog save;
  std::optional<std::string> open_error;

 private:
  notes::ExportFolders folders_;
  std::mutex mutex_;  // guards opened_: the opener runs on the blocking pool
  std::vector<std::string> opened_;
};

}  // namespace vesko::testing_support
