// Saving a text the program prepared (a note's export, the dictation history) as a file the
// user picks in the Save dialog. The file is written beside its place under a temporary name,
// synced and renamed over it, so a failure never leaves a half-written file where the user
// asked for one.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/folders.h"
#include "base/result.h"
#include "base/runtime.h"

namespace vesko::notes {

// The name offered in the dialog: cleaned of characters file names can't hold, trimmed,
// without leading full stops; "Vesko history.txt" when nothing is left.
std::string export_file_name(std::string_view name);

// Quotes, "*", "/", ":", "<", ">", "?", "\", "|" and control characters become "-".
std::string sanitize_file_name(std::string_view text);

// The text after the name's last full stop; "txt" when it has none.
std::string export_extension(std::string_view name);

// The name, or "<stem> (n).<ext>" for the first n up to 999 that is free in the folder.
std::string free_name_in_folder(const std::filesystem::path& folder, std::string_view name);

// The dialog's label of the file type: "Markdown", "SRT subtitles", ... or the extension in
// upper case.
std::string filter_label(std::string_view extension);

// The path as chosen when its file name has an extension, else with ".<extension>" added.
std::filesystem::path with_extension(const std::filesystem::path& path, std::string_view extension);

// Writes ".<name>.<pid>-<n>.tmp" beside the path with exclusive creation (n from 0 to 99),
// syncs it and renames it over the path. On failure the temporary is gone and an existing
// file keeps its old contents. A new file is made with `mode` (less the umask).
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             mode_t mode = 0666);

struct SaveDialogRequest {
  std::filesystem::path folder;         // where the dialog starts
  std::string file_name;                // the name it proposes
  std::string filter_label;             // its one file type ...
  std::vector<std::string> extensions;  // ... and that type's extension
  std::string parent_window = "main";   // the window it belongs to, when that window exists
};

struct SaveDialogOutcome {
  enum class Kind {
    not_shown,  // the dialog never answered (it could not be shown)
    cancelled,
    chosen,
  };
  Kind kind = Kind::not_shown;
  std::optional<std::filesystem::path> path;  // chosen: the file path
  std::string location_error;                 // chosen, but the location is no file path
};

// The desktop's Save dialog, driven on the event-loop thread by its implementation.
class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  virtual Task<SaveDialogOutcome> ask(SaveDialogRequest request) = 0;
};

// Where the dialog starts: the Downloads folder, else the home folder; each the sentence that
// says why it isn't known when it isn't.
struct ExportFolders {
  Result<std::filesystem::path> downloads;
  Result<std::filesystem::path> home;
};

// XDG_DOWNLOAD_DIR of user-dirs.dirs and HOME, read from the environment now.
ExportFolders export_folders_from_env(const Getenv& env = process_env());

// Asks for a place and saves `contents` there. The saved path as shown to the user, none when
// the user cancelled, or the sentence that tells why nothing was saved.
Task<Result<std::optional<std::string>>> save_export_body(SaveDialog& dialog,
                                                          const ExportFolders& folders,
                                                          std::string name, std::string contents);

}  // namespace vesko::notes
