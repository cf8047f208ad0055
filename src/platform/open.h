// Opening links, files and folders with the applications the user chose for them. Through GIO
// and never a shell, so no character of the target can change what is run.
#pragma once

#include <string_view>

#include "base/result.h"

namespace vesko::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // `target` is a link with a scheme ("https://...", "mailto:...") or a file or folder path.
  // The error is a sentence: "The system couldn't open it (error ...)".
  virtual Status open(std::string_view target) = 0;
};

// True when `target` begins with a URI scheme: a letter, then letters, digits, "+", "-" or
// ".", then a colon. Paths ("/home/a:b", "notes.md") have none.
bool has_uri_scheme(std::string_view target);

class GioOpener final : public Opener {
 public:
  Status open(std::string_view target) override;
};

}  // namespace vesko::platform
