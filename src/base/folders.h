// Where the program keeps its files, worked out from the environment alone, so the window
// application and the tools server always agree and tests can move everything with the XDG
// variables. A relative XDG value is ignored, as the XDG rules ask. Every lookup is nullopt when
// neither its variable nor HOME gives an absolute folder.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"

namespace vesko {

inline constexpr std::string_view kAppIdentifier = "com.korvenal.vesko";
inline constexpr std::string_view kNotesFolderName = "Vesko Notes";

// Reads one environment variable; nullopt when it is not set.
using Getenv = std::function<std::optional<std::string>(const std::string& name)>;
Getenv process_env();

namespace folders {

using std::filesystem::path;

// $XDG_CONFIG_HOME/com.korvenal.vesko, default ~/.config/...: settings.json, update markers.
std::optional<path> config_dir(const Getenv& env = process_env());
// $XDG_DATA_HOME/com.korvenal.vesko, default ~/.local/share/...: history.db, recordings.
std::optional<path> data_dir(const Getenv& env = process_env());
// $XDG_CACHE_HOME/com.korvenal.vesko, default ~/.cache/...
std::optional<path> cache_dir(const Getenv& env = process_env());
// $XDG_STATE_HOME/com.korvenal.vesko, default ~/.local/state/...: vesko.log, vesko.log.old.
std::optional<path> log_dir(const Getenv& env = process_env());
// XDG_DOCUMENTS_DIR from user-dirs.dirs in the configuration home, else HOME.
std::optional<path> documents_dir(const Getenv& env = process_env());
// "Vesko Notes" in the documents folder.
std::optional<path> notes_dir(const Getenv& env = process_env());
// $XDG_RUNTIME_DIR, else `tmp`/com.korvenal.vesko-<uid>, made private (0700) on first use.
// nullopt when that folder exists but is not a folder of this user's that only they can reach.
std::optional<path> runtime_dir(const Getenv& env = process_env(), const path& tmp = "/tmp");
// $XDG_CONFIG_HOME/autostart/com.korvenal.vesko.desktop: the login item.
std::optional<path> autostart_file(const Getenv& env = process_env());
// $XDG_DATA_HOME/icons/hicolor/256x256/apps/com.korvenal.vesko.png: the application's icon
// where the desktop looks it up by the name com.korvenal.vesko.
std::optional<path> icon_file(const Getenv& env = process_env());

// Creates `folder` for the program's private data (the database, dictation clips, the log,
// settings) and makes it the user's alone, 0700, also when an older version left it open to
// others. Missing parents are made as usual. Not for the notes folder, which the user shares.
Status make_private_folder(const path& folder);

// Creates `folder` 0700 when it is missing, its missing parents as usual, and leaves a folder
// that is already there as it is: the notes folder, which a user who made it may share. The
// error is a sentence naming the folder by its name alone.
Status make_folder_private_when_new(const path& folder);

// Opens `file` for writing (appending when asked), creating it 0600 and taking the group's and
// others' access away from an existing one of the user's.
Result<UniqueFd> open_private_file(const path& file, bool append);

// The value of XDG_DOCUMENTS_DIR in the text of a user-dirs.dirs file, "$HOME/" expanded;
// nullopt when it is missing or not absolute.
std::optional<path> parse_documents_dir(std::string_view user_dirs, const path& home);

}  // namespace folders
}  // namespace vesko
