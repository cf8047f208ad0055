/*
 * Names the files of a note, checks that a path lies inside a folder, and enters a starting
 * session in the library. A name is made in two steps: note_file_stem joins the start time and the
 * cleaned title, then unique_file_path finds a free variant in the folder. No file is created
 * here, so the name is only a proposal until the caller creates it. Only add_session_to_library
 * changes stored data.
 */
#include "notes/note_files.h"

#include <cmath>
#include <system_error>

#include <fmt/core.h>

#include "base/local_time.h"
#include "base/log.h"
#include "base/text.h"
#include "notes/chars.h"
#include "notes/dates.h"
#include "store/library.h"
#include "store/note_states.h"

namespace vesko::notes {

namespace fs = std::filesystem;

namespace {

// Leading dots go after the trimming, so a title can't begin with one behind a space either. A
// title of dots alone comes back empty, and note_file_stem then writes "Notes".
std::string clean_title(std::string_view title) {
  std::string cleaned = sanitize_file_name_chars(title);
  std::string_view rest = trim_white_space(cleaned);
  while (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
  return std::string(rest);
}

}  // namespace

bool refused_in_file_names(char32_t c) {
  switch (c) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
      return true;
    default:
      return false;
  }
}

Result<fs::path> notes_folder(const Getenv& env) {
  if (auto dir = folders::notes_dir(env)) return *dir;
  return err(
      "The notes folder can't be found: the system names no documents folder and no home "
      "folder.");
}

std::string sanitize_file_name_chars(std::string_view text) {
  std::u32string chars = to_chars(text);
  // Cutting before the replacement is enough, because each replacement is one character for one.
  // The limit counts characters, so the UTF-8 result can be longer in bytes.
  if (chars.size() > kStemTitleChars) chars.resize(kStemTitleChars);
  for (char32_t& c : chars) {
    if (refused_in_file_names(c)) {
      c = '-';
    } else if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) {
      c = ' ';
    }
  }
  return to_utf8(chars);
}

std::string note_file_stem(std::int64_t started_ms, std::string_view title) {
  std::string date = file_date(started_ms);
  std::string cleaned = clean_title(title);
  if (cleaned.empty()) return fmt::format("{} Notes", date);
  return fmt::format("{} {}", date, cleaned);
}

std::string note_file_stem_now(std::string_view title) {
  return note_file_stem(now_ms(), title);
}

fs::path unique_file_path(const fs::path& folder, std::string_view stem,
                          std::string_view extension) {
  // lstat, not stat: a dangling link still takes its name, so the exclusive creation that
  // follows never writes through a link somebody left in the folder.
  auto taken = [](const fs::path& p) {
    std::error_code ec;
    (void)fs::symlink_status(p, ec);
    // Any lookup error counts as a free name, so the search ends even when the folder can't be
    // read; the caller's exclusive creation has the last word.
    return !ec;
  };
  fs::path first = folder / fmt::format("{}.{}", stem, extension);
  if (!taken(first)) return first;
  for (std::uint64_t n = 2;; ++n) {
    fs::path candidate = folder / fmt::format("{} ({}).{}", stem, n, extension);
    if (!taken(candidate)) return candidate;
  }
}

// 90 seconds round to "2 minutes", 20 seconds to "0 minutes", and 3600 seconds give "1 hour".
std::string format_length(double seconds) {
  double rounded = std::round(seconds / 60);  // halves away from zero
  std::uint64_t minutes = whole_seconds(rounded);
  if (minutes < 60 || minutes % 60 != 0) {
    return fmt::format("{} minute{}", minutes, minutes == 1 ? "" : "s");
  }
  return fmt::format("{} hour{}", minutes / 60, minutes >= 120 ? "s" : "");
}

std::optional<fs::path> path_in_folder(const fs::path& path, const fs::path& folder) {
  std::error_code ec;
  // Resolving links and ".." first means the comparison sees real locations. A path that doesn't
  // exist fails here and gives none.
  fs::path file = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  fs::path root = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  // Compares whole path components, so "/a/notes-old/x" is not taken to be inside "/a/notes". The
  // folder itself is turned down too, since nothing of the file's path remains.
  auto [root_end, file_at] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  if (root_end != root.end() || file_at == file.end()) return std::nullopt;
  if (!fs::is_regular_file(file, ec) || ec) return std::nullopt;
  return file;
}

std::optional<std::int64_t> add_session_to_library(store::History& history, shell::Emitter& emitter,
                                                   std::int64_t started_ms, std::string_view title,
                                                   const fs::path& wav_path,
                                                   const std::string& session_id) {
  Note note;
  note.title = std::string(title);
  note.created_ms = started_ms;
  note.audio_path = wav_path.string();
  note.state = NoteState::recording;
  auto id = store::insert_note(history, note);
  if (!id) {
    log::error(kNotesTarget, "notes: adding the session to the library: {}", id.error());
    return std::nullopt;
  }
  // Recovery forgets the service's copy through this column, so a row without it is reported
  // as a failure even though the row itself stays.
  if (auto set = store::set_server_session(history, *id, session_id); !set) {
    log::error(kNotesTarget, "notes: adding the session to the library: {}", set.error());
    return std::nullopt;
  }
  // Sent only once both the row and its session are stored, so pages that reload on it find a
  // complete row.
  emitter.emit(events::library_changed);
  return *id;
}

}  // namespace vesko::notes
