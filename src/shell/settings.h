// Reading settings.json from disk. The record, its JSON forms and the reading rule of the text
// are in records/settings.h; this adds the file, the warn line and the kept copy of a damaged
// file.
#pragma once

#include <filesystem>

#include "records/settings.h"

namespace vesko {

inline constexpr const char* kSettingsTarget = "vesko_lib::settings";

// Never fails. A file that cannot be read at all (missing, unreadable, not UTF-8) gives the
// defaults silently. A file that reads but does not hold valid settings gives the defaults with
// the warn line "settings file unreadable ({}), using defaults", and is first copied to
// "settings.json.bad" beside it (replacing an older copy): the next settings change rewrites
// settings.json whole, and the copy is all that is left of what the user had.
Settings load_settings_file(const std::filesystem::path& path);

// Where load_settings_file keeps the copy of an unreadable file: the path with ".bad" appended.
std::filesystem::path bad_settings_path(const std::filesystem::path& path);

}  // namespace vesko
