// The import's small file operations: what kind of file it is (recording, text, or a PDF that
// is refused), the name a file shows under, the date its time stamps give a note, and moving a
// finished recording under a free name without replacing anything.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vesko::import {

enum class ImportKind { audio, text, pdf };

inline constexpr std::array<std::string_view, 19> AUDIO_EXTENSIONS = {
    "wav", "mp3", "m4a",  "m4b",  "aac",  "mp4", "mov",  "m4v",  "mkv", "ogg",
    "oga", "caf", "webm", "opus", "flac", "aif", "aiff", "aifc", "wma"};
inline constexpr std::array<std::string_view, 9> TEXT_EXTENSIONS = {
    "txt", "srt", "vtt", "htm", "html", "docx", "text", "md", "markdown"};

// The part of the file name after its last dot, ASCII letters made small; empty when the name
// has no dot, only a leading one, or the extension isn't valid UTF-8.
std::string import_extension(const std::filesystem::path& path);
bool is_audio_extension(std::string_view ext);
bool is_text_extension(std::string_view ext);

// Decides from the first 16 bytes and the extension. The error is the system's text for a
// file that can't be opened or read.
Result<ImportKind, std::string> sniff_import_kind(const std::filesystem::path& path);
// The same rules over bytes already read (at most the first 16 matter).
ImportKind import_kind_of(std::string_view head, std::string_view extension);

// The last component of the path as text (U+FFFD for what isn't UTF-8); the whole path when
// it has none.
std::string file_display_name(const std::filesystem::path& path);

// `t` when it lies from 2000-01-01 UTC up to now.
std::optional<std::int64_t> plausible_time_ms(std::int64_t t);
// The earlier of the believable creation and last-write times.
std::optional<std::int64_t> file_date_from_times(std::optional<std::int64_t> created_ms,
                                                 std::optional<std::int64_t> written_ms);
std::optional<std::int64_t> file_date_ms(const std::filesystem::path& path);

// Links `temp` at `first_target`, or at the next free "<stem> (n).wav" in `folder` while
// targets are taken, and removes `temp`. An existing file is never replaced.
Result<std::filesystem::path, std::string> move_into_free_name(
    const std::filesystem::path& temp, const std::filesystem::path& first_target,
    const std::filesystem::path& folder, std::string_view stem);

}  // namespace vesko::import
