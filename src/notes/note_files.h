// The notes folder and the names of the files a note keeps there: a WAV recording and a
// Markdown file, both named "<local start time> <cleaned title>". The recordings scan reads
// these names back, so the stem format below is shared by writer and reader.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/folders.h"
#include "base/result.h"
#include "shell/emitter.h"
#include "store/history.h"

namespace vesko::notes {

inline constexpr std::string_view kNotesTarget = "vesko_lib::notes";
inline constexpr std::size_t kStemTitleChars = 60;

// "Vesko Notes" in the documents folder (the home folder when the system names none). Not
// created here.
Result<std::filesystem::path> notes_folder(const Getenv& env = process_env());

// "2025-03-07 14.05 Q3- plan-budget-": the local start time and the cleaned title, or "Notes"
// in place of a title that cleans to nothing.
std::string note_file_stem(std::int64_t started_ms, std::string_view title);
std::string note_file_stem_now(std::string_view title);

// The characters some file systems refuse in a name: " * / : < > ? \ |
bool refused_in_file_names(char32_t c);

// The first 60 characters with the characters file systems refuse made "-" and control
// characters made spaces.
std::string sanitize_file_name_chars(std::string_view text);

// "<stem>.<ext>" in the folder, else "<stem> (n).<ext>" for the first n from 2 whose name is
// free. Nothing is created; the caller creates the file with exclusive creation right after.
std::filesystem::path unique_file_path(const std::filesystem::path& folder, std::string_view stem,
                                       std::string_view extension);

// "1 minute", "90 minutes", "2 hours": whole minutes, rounded, shown as hours only when the
// minutes are a whole number of hours.
std::string format_length(double seconds);

// The canonical path when `path` is a regular file inside `folder` (links resolved on both);
// none otherwise.
std::optional<std::filesystem::path> path_in_folder(const std::filesystem::path& path,
                                                    const std::filesystem::path& folder);

// Adds the library row of a session that has just started, with its service session, and
// tells the pages. None when the row could not be added (logged); the session goes on.
std::optional<std::int64_t> add_session_to_library(store::History& history, shell::Emitter& emitter,
                                                   std::int64_t started_ms, std::string_view title,
                                                   const std::filesystem::path& wav_path,
                                                   const std::string& session_id);

}  // namespace vesko::notes
