// Adding files to the import: picked in the dialog, dropped on the main window, or recordings
// held back for being long and then confirmed. Each file is checked cheaply (its entry, its
// first bytes, its size; a text is read once on trial, a recording only probed for its length),
// the acceptable ones go into the stored queue, and the runner starts.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/runtime.h"
#include "import/state.h"
#include "platform/window.h"

namespace vesko::import {

inline constexpr std::size_t kMaxCandidates = 500;
inline constexpr int kMaxFolderDepth = 3;
inline constexpr std::uint64_t kMaxTextBytes = 10'485'760;
inline constexpr std::uint64_t kMaxRecordingBytes = 17'179'869'184ULL;
inline constexpr double kLongestUnconfirmedSecs = 14'400.0;

inline constexpr std::string_view kPickFilterLabel = "Audio, video, transcripts and notes";
inline constexpr std::array<std::string_view, 25> PICK_EXTENSIONS = {
    "wav", "mp3",      "m4a",  "m4b",  "aac",  "mp4",  "mov",  "webm", "mkv",
    "ogg", "oga",      "opus", "flac", "aif",  "aiff", "aifc", "wma",  "txt",
    "md",  "markdown", "srt",  "vtt",  "docx", "html", "htm"};
inline constexpr std::string_view kChooserDidNotOpenText = "The file chooser didn't open.";

// Appends the importable files of a folder (depth 1 for a folder given directly), in file-name
// order, depth first, up to kMaxCandidates.
void scan_import_folder(const std::filesystem::path& folder, int depth,
                        std::vector<std::filesystem::path>& candidates);

// The blocking check of every path, and the store write of the acceptable ones.
Result<ImportQueue> add_import_files(store::History& history,
                                     const std::vector<std::filesystem::path>& paths,
                                     double longest_secs, bool accept_long);

Task<Result<ImportQueue>> add_files_to_import(Importer& importer,
                                              std::vector<std::filesystem::path> paths,
                                              bool accept_long);

// import_accept_long
Task<Result<ImportQueue>> accept_long_imports(Importer& importer);

// A drag-and-drop event of the main window, on the event-loop thread.
void on_import_drag(Importer& importer, const platform::WindowEvent& event);
Task<void> add_dropped_files(Importer& importer, std::vector<std::filesystem::path> paths);

}  // namespace vesko::import
