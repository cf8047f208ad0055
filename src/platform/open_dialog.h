// The desktop's Open dialog: files the user picks for the program to read. Shown and answered
// on the event-loop thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/window.h"

namespace vesko::platform {

struct OpenDialogFilter {
  std::string label;
  // Extensions without the dot, matched in any case; "*" alone matches every file.
  std::vector<std::string> extensions;
};

struct OpenDialogOptions {
  std::vector<OpenDialogFilter> filters;  // in the order the dialog offers them
  bool multiple = true;
  Window* parent = nullptr;
};

class OpenDialog {
 public:
  virtual ~OpenDialog() = default;
  // Call on the event-loop thread. `done` is called there at most once with the chosen paths
  // (none when the user closed the dialog); a dialog that could not be shown drops it uncalled.
  virtual void show(OpenDialogOptions options,
                    std::function<void(std::vector<std::string>)> done) = 0;
};

// GtkFileChooserNative, which uses the desktop portal's dialog where one runs.
class GtkOpenDialog final : public OpenDialog {
 public:
  void show(OpenDialogOptions options, std::function<void(std::vector<std::string>)> done) override;
};

// For tests: records what it was asked and answers at once (or never, when `answer` is none).
class FakeOpenDialog final : public OpenDialog {
 public:
  void show(OpenDialogOptions options,
            std::function<void(std::vector<std::string>)> done) override {
    asked.push_back(std::move(options));
    if (answer) done(*answer);
  }
  std::vector<OpenDialogOptions> asked;
  std::optional<std::vector<std::string>> answer;
};

}  // namespace vesko::platform
