// What the import and export commands reach of the desktop: the event-loop thread their dialogs
// live on, the Open and Save dialogs, the folders a save starts in and the system's opener. The
// program gives the desktop's own; the command tests give theirs.
#pragma once

#include <functional>
#include <string_view>

#include "base/result.h"
#include "notes/export_file.h"
#include "platform/open.h"
#include "platform/open_dialog.h"
#include "platform/save_dialog.h"

namespace vesko::lib {

class FileDesk {
 public:
  virtual ~FileDesk() = default;
  // Runs `job` on the event-loop thread, where the dialogs are shown; any thread may call.
  virtual void on_main(std::function<void()> job) = 0;
  virtual platform::OpenDialog& open_dialog() = 0;
  virtual platform::SaveDialog& save_dialog() = 0;
  // Where the Save dialog starts, looked up anew for each save.
  virtual notes::ExportFolders export_folders() = 0;
  // Hands a link to the system; the error is the opener's sentence.
  virtual Status open_with_system(std::string_view target) = 0;
};

// The desktop's: the event loop, its native dialogs, Downloads or the home folder as the
// environment names them, and the application's opener, which outlives it.
class SystemFileDesk final : public FileDesk {
 public:
  explicit SystemFileDesk(platform::Opener& opener) : opener_(opener) {}
  void on_main(std::function<void()> job) override;
  platform::OpenDialog& open_dialog() override { return open_; }
  platform::SaveDialog& save_dialog() override { return save_; }
  notes::ExportFolders export_folders() override;
  Status open_with_system(std::string_view target) override { return opener_.open(target); }

 private:
  platform::Opener& opener_;
  platform::GtkOpenDialog open_;
  platform::GtkSaveDialog save_;
};

}  // namespace vesko::lib
