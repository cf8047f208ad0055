// Writing settings.json, and the settings as the running application holds them.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>

#include "base/result.h"
#include "records/settings.h"

namespace vesko {

// settings.json.tmp beside settings.json: the path's extension "json" becomes "json.tmp".
std::filesystem::path settings_temp_path(const std::filesystem::path& path);

// Writes the whole record in its file form: the folder is created when missing, the bytes go to
// the temporary file (owner-only, synced) and that file is renamed over `path`. On failure the
// error is the file system's message with the path it concerns, and `path` is untouched.
Status save_settings_file(const Settings& settings, const std::filesystem::path& path);

// The settings in force and the file they live in, changed together or not at all. Readers get
// copies; a change is applied to a copy, written while the lock is held (so changes never
// interleave and a reader waits for a write in progress), and swapped in only when the write
// succeeded.
class SettingsCell {
 public:
  SettingsCell(std::filesystem::path path, Settings initial);

  Settings clone() const;
  // The write's error when it failed; the settings in memory are then unchanged. A settings
  // file that is there but can't be read is never replaced: the change is refused with a
  // sentence saying why, and once the file can be read again the change applies to what it
  // holds.
  Status update(const std::function<void(Settings&)>& change);

  const std::filesystem::path& path() const { return path_; }

 private:
  const std::filesystem::path path_;
  mutable std::mutex mutex_;  // guards settings_; held across the file write of a change
  Settings settings_;
  bool unread_;  // the file was there and couldn't be read when last looked at; guarded as above
};

}  // namespace vesko
