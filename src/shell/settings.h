// Reading settings.json from disk. The record, its JSON forms and the reading rule of the text
// are in records/settings.h; this adds the file, the warn line and the kept copy of a damaged
// file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "records/settings.h"

namespace vesko {

inline constexpr const char* kSettingsTarget = "vesko_lib::settings";

struct LoadedSettings {
  Settings settings;
  // Set when a file was there but its settings could not be used: the sentence that tells the
  // user the settings were reset, and where the old file is kept.
  std::optional<std::string> reset_notice;
};

// Never fails. A missing file gives the defaults silently. Any other file that does not give
// valid settings (unreadable, not UTF-8, not valid settings JSON) gives the defaults with the
// warn line "settings file unreadable ({}), using defaults"; when its bytes could be read they
// are first copied to "settings.json.bad" beside it (replacing an older copy): the next
// settings change rewrites settings.json whole, and the copy is all that is left of what the
// user had.
LoadedSettings read_settings_file(const std::filesystem::path& path);

// The settings of read_settings_file, for readers that tell nobody.
Settings load_settings_file(const std::filesystem::path& path);

// Where load_settings_file keeps the copy of an unreadable file: the path with ".bad" appended.
std::filesystem::path bad_settings_path(const std::filesystem::path& path);

}  // namespace vesko
