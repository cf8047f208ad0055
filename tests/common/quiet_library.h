// Library ports for a test or a measure whose commands only read notes: no summary is being
// written and no recovery runs, nobody is signed in, and no folder is named, so that nothing
// on disk is removed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "lib/commands_library.h"

namespace vesko::testing_support {

class QuietLibrary final : public lib::LibraryPorts {
 public:
  bool summary_in_progress(std::int64_t) const override { return false; }
  bool cancel_recovery(std::int64_t) const override { return false; }
  Task<void> delete_server_note(std::string, std::string, std::string) const override { co_return; }
  std::optional<std::string> token() const override { return std::nullopt; }
  std::string server_url() const override { return {}; }
  std::optional<std::filesystem::path> notes_folder() const override { return std::nullopt; }
  std::optional<std::filesystem::path> share_folder() const override { return std::nullopt; }
};

}  // namespace vesko::testing_support
