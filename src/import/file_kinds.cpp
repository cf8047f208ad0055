// File kinds, display names, file dates and the move into a free name.
#include "import/file_kinds.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/atomic_file.h"
#include "base/local_time.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "notes/note_files.h"

namespace vesko::import {

namespace {

std::string system_text(int error) {
  return os_error_text(error);
}

// Times before 1970 give none. Nanoseconds are cut, not rounded: 1 s and 999'999'999 ns become
// 1999 ms.
std::optional<std::int64_t> statx_ms(const struct statx_timestamp& t) {
  if (t.tv_sec < 0) return std::nullopt;
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

// Looks at the name itself, so a dangling symbolic link counts as taken. So does a name that can't
// be checked: only ENOENT proves it free.
bool exists_no_follow(const std::filesystem::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 || errno != ENOENT;
}

}  // namespace

// "Talk.MP3" gives "mp3", "a.tar.gz" gives "gz", and both ".txt" and "name." give an empty string.
std::string import_extension(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = name.substr(dot + 1);
  if (!valid_utf8(ext)) return {};
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

// Compares exactly, so the extension must come without its dot and in small letters, as
// import_extension returns it.
bool is_audio_extension(std::string_view ext) {
  return std::find(AUDIO_EXTENSIONS.begin(), AUDIO_EXTENSIONS.end(), ext) != AUDIO_EXTENSIONS.end();
}

bool is_text_extension(std::string_view ext) {
  return std::find(TEXT_EXTENSIONS.begin(), TEXT_EXTENSIONS.end(), ext) != TEXT_EXTENSIONS.end();
}

// Content goes before the name: signatures are tried first, and the extension settles only what
// they leave open. Each test checks the length before it looks at later bytes, so short or empty
// input falls through to the extension.
ImportKind import_kind_of(std::string_view h, std::string_view ext) {
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(h[i]); };
  std::size_t n = std::min<std::size_t>(h.size(), 16);
  if (n >= 4 && h.starts_with("%PDF")) return ImportKind::pdf;
  if (n >= 12 && h.starts_with("RIFF") && h.substr(8, 4) == "WAVE") return ImportKind::audio;
  if (n >= 3 && h.starts_with("ID3")) return ImportKind::audio;
  if (n >= 4 && (h.starts_with("OggS") || h.starts_with("fLaC") ||
                 h.starts_with(std::string_view("\x1A\x45\xDF\xA3", 4))))
    return ImportKind::audio;
  // AIFF and AIFC ("FORM" chunks), and the ASF header object that WMA files begin with.
  if (n >= 12 && h.starts_with("FORM") && (h.substr(8, 4) == "AIFF" || h.substr(8, 4) == "AIFC"))
    return ImportKind::audio;
  if (n >= 8 && h.starts_with(std::string_view("\x30\x26\xB2\x75\x8E\x66\xCF\x11", 8)))
    return ImportKind::audio;
  // In MP4 and QuickTime files the first four bytes are the size of the first box and the next
  // four its type.
  if (n >= 8) {
    std::string_view box = h.substr(4, 4);
    for (std::string_view b : {"ftyp", "moov", "mdat", "wide", "free", "skip"})
      if (box == b) return ImportKind::audio;
  }
  // The UTF-16 byte order marks must be tested before the frame sync below: FF FE also has a
  // second byte of at least E0 and would pass for audio.
  if (n >= 2 && ((at(0) == 0xFF && at(1) == 0xFE) || (at(0) == 0xFE && at(1) == 0xFF)))
    return ImportKind::text;
  if (n >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) return ImportKind::text;
  // Eleven set bits begin an MPEG audio frame. That is weak evidence, so a text extension
  // overrules it: FF FB is text in "talk.txt" but audio in a file without an extension.
  if (n >= 2 && at(0) == 0xFF && at(1) >= 0xE0 && !is_text_extension(ext)) return ImportKind::audio;
  if (is_audio_extension(ext)) return ImportKind::audio;
  // Whatever is left counts as text, including a .docx archive and files of unknown kinds.
  return ImportKind::text;
}

Result<ImportKind, std::string> sniff_import_kind(const std::filesystem::path& path) {
  // Non-blocking, so a named pipe among dropped files can't hold a worker forever; it changes
  // nothing for regular files.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return err(system_text(errno));
  char buf[16];
  ssize_t n;
  // A signal may interrupt the read before any byte arrives, so it is repeated. An empty file
  // reads as 0 bytes and is judged by its extension alone.
  do {
    n = ::read(fd.get(), buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return err(system_text(errno));
  return import_kind_of(std::string_view(buf, static_cast<std::size_t>(n)), import_extension(path));
}

std::string file_display_name(const std::filesystem::path& path) {
  std::string s = path.native();
  std::string_view v = s;
  while (v.size() > 1 && v.back() == '/') v.remove_suffix(1);
  // "/a/b/" has become "/a/b" here and gives "b"; "/" keeps its slash, leaves an empty last part
  // and is shown whole.
  std::size_t slash = v.rfind('/');
  std::string_view last = slash == v.npos ? v : v.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return decode_utf8_lossy(s);
  return decode_utf8_lossy(last);
}

std::optional<std::int64_t> plausible_time_ms(std::int64_t t) {
  // The bound is the last millisecond of 1999 in UTC, so 946'684'800'000 is the first time
  // accepted. A stamp from a clock set ahead is refused.
  if (t > 946'684'799'999 && t <= now_ms()) return t;
  return std::nullopt;
}

std::optional<std::int64_t> file_date_from_times(std::optional<std::int64_t> created_ms,
                                                 std::optional<std::int64_t> written_ms) {
  // Each time is checked before the two are compared; otherwise a write time of 0 would win as the
  // earlier one and hide a good creation time.
  if (created_ms) created_ms = plausible_time_ms(*created_ms);
  if (written_ms) written_ms = plausible_time_ms(*written_ms);
  if (created_ms && written_ms) return std::min(*created_ms, *written_ms);
  return created_ms ? created_ms : written_ms;
}

std::optional<std::int64_t> file_date_ms(const std::filesystem::path& path) {
  struct statx st;
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &st) != 0) return std::nullopt;
  std::optional<std::int64_t> created, written;
  // Not every file system records a creation time; the mask tells which fields were really filled
  // in.
  if (st.stx_mask & STATX_BTIME) created = statx_ms(st.stx_btime);
  if (st.stx_mask & STATX_MTIME) written = statx_ms(st.stx_mtime);
  return file_date_from_times(created, written);
}

Result<std::filesystem::path, std::string> move_into_free_name(
    const std::filesystem::path& temp, const std::filesystem::path& first_target,
    const std::filesystem::path& folder, std::string_view stem) {
  std::filesystem::path target = first_target;
  // Attempt 0 tries the first target, the other 999 ask for a fresh name each time, since another
  // program may take a name between the choice and the link.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (attempt > 0) target = notes::unique_file_path(folder, stem, "wav");
    // Making a hard link fails with EEXIST when the name is taken, so checking and claiming the
    // name are one step.
    if (::link(temp.c_str(), target.c_str()) == 0) {
      ::unlink(temp.c_str());
      return target;
    }
    if (errno == EEXIST) continue;
    // No hard links here (some network and FUSE file systems): a rename that refuses to
    // replace does the same job.
    if (exists_no_follow(target)) continue;
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
      return target;
    if (errno == EEXIST) continue;
    // EINVAL and ENOSYS mean that the file system or kernel doesn't offer the non-replacing
    // rename; any other error is a real failure and ends the move.
    if (errno != EINVAL && errno != ENOSYS) return err(system_text(errno));
    if (::rename(temp.c_str(), target.c_str()) == 0) return target;
    return err(system_text(errno));
  }
  return err(std::string("no free file name"));
}

}  // namespace vesko::import
