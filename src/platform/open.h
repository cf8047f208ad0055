// Opening links, files and folders with the applications the user chose for them. Through GIO
// and never a shell, so no character of the target can change what is run.
#pragma once

#include <string>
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

// The sentence for a failed open: what happened and what to do where the system's error says
// so (no application for the kind of file, nothing at the path), else the system's own words.
// `io_code` is a GIO error code.
std::string open_failure_text(int io_code, std::string_view message);

class GioOpener final : public Opener {
 public:
  Status open(std::string_view target) override;
};

}  // namespace vesko::platform
