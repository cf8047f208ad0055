// The desktop's Save dialog: a place for a file the program is about to write, chosen by the
// user. Shown and answered on the event-loop thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/window.h"

namespace vesko::platform {

struct SaveDialogOptions {
  std::string folder;                   // where the dialog starts
  std::string file_name;                // the name it proposes
  std::string filter_label;             // its one file type ...
  std::vector<std::string> extensions;  // ... and that type's extensions, without the dot
  Window* parent = nullptr;             // the window it belongs to, if any
};

struct SaveDialogAnswer {
  enum class Kind { cancelled, chosen };
  Kind kind = Kind::cancelled;
  std::optional<std::string> path;  // chosen: the file-system path
  std::string location_error;       // chosen, but the place is no local file
};

class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  // Call on the event-loop thread. `done` is called there at most once, when the user has
  // answered; a dialog that could not be shown drops it uncalled.
  virtual void show(SaveDialogOptions options, std::function<void(SaveDialogAnswer)> done) = 0;
};

// GtkFileChooserNative, which uses the desktop portal's dialog where one runs.
class GtkSaveDialog final : public SaveDialog {
 public:
  void show(SaveDialogOptions options, std::function<void(SaveDialogAnswer)> done) override;
};

// For tests: records what it was asked and answers at once (or never, when `answer` is none).
class FakeSaveDialog final : public SaveDialog {
 public:
  void show(SaveDialogOptions options, std::function<void(SaveDialogAnswer)> done) override {
    asked.push_back(std::move(options));
    if (answer) done(*answer);
  }
  std::vector<SaveDialogOptions> asked;
  std::optional<SaveDialogAnswer> answer;
};

}  // namespace vesko::platform
