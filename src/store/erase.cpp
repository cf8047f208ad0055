// Clip files and note files on disk.
#include "store/erase.h"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/atomic_file.h"
#include "base/folders.h"
#include "base/text.h"
#include "store/store_log.h"

namespace vesko::store {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "vesko-";
constexpr std::string_view kWav = ".wav";

// The extension is appended to the stem rather than swapped in, so a stem that itself holds a dot
// keeps its full name.
std::string clip_path(const std::string& folder, std::string_view stem, std::string_view ext) {
  return (fs::path(folder) / (std::string(stem) + std::string(ext))).string();
}

// The folder's entry names that are valid UTF-8; nothing, with `opening` set, when it can't be
// opened.
std::optional<std::vector<std::string>> entry_names(const std::string& folder,
                                                    std::error_code& opening) {
  fs::directory_iterator it(folder, opening);
  if (opening) return std::nullopt;
  std::vector<std::string> names;
  // Only a failure to open sets `opening`. A failed step later moves the iterator to the end, so
  // the loop stops and the names gathered so far are returned as a normal result.
  std::error_code ec;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (valid_utf8(name)) names.push_back(std::move(name));
  }
  return names;
}

// Clips named "vesko-{integer}.wav", sorted by stem; nothing, with `opening` set, when the
// folder can't be opened.
std::optional<std::vector<ClipFile>> read_clips(const std::string& folder,
                                                std::error_code& opening) {
  auto names = entry_names(folder, opening);
  if (!names) return std::nullopt;
  std::vector<ClipFile> out;
  for (const auto& name : *names) {
    std::string_view n = name;
    if (!n.ends_with(kWav)) continue;
    n.remove_suffix(kWav.size());
    if (!n.starts_with(kPrefix) || n.size() == kPrefix.size()) continue;
    // For "vesko-12.wav" the stem is "vesko-12" and the stamp 12. The stem is kept exactly as
    // found, because the files are later opened and deleted by it; the stamp serves only for
    // comparing times. A name whose tail isn't an integer is skipped, so such a file is never
    // listed, paired or swept.
    auto stamp = parse_int64(n.substr(kPrefix.size()));
    if (!stamp) continue;
    out.push_back(ClipFile{std::string(n), *stamp});
  }
  std::sort(out.begin(), out.end(), [](const ClipFile& a, const ClipFile& b) {
    if (a.stem != b.stem) return a.stem < b.stem;
    return a.stamp < b.stamp;
  });
  return out;
}

// Removal where a missing file counts as removed; other failures are logged.
bool remove_logged(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (!ec || ec == std::errc::no_such_file_or_directory) return true;
  log::warn(kEraseTarget, "deleting {}: {}", path, ec.message());
  return false;
}

// The distance between two stamps, taken in unsigned arithmetic so that stamps far apart, or of
// opposite sign, can't overflow a signed subtraction. For 5 and -3 the wrapped subtraction still
// gives 8.
std::uint64_t distance(std::int64_t a, std::int64_t b) {
  return a >= b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

// Whether the clip's text file holds exactly `text` after its header's blank line.
bool clip_text_matches(const std::string& folder, const std::string& stem, std::string_view text) {
  std::ifstream in(clip_path(folder, stem, ".txt"), std::ios::binary);
  if (!in) return false;
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return false;
  std::string body = buf.str();
  if (!valid_utf8(body)) return false;
  // The first blank line ends the header, so blank lines inside the dictated text stay part of the
  // text.
  auto blank = body.find("\n\n");
  if (blank == std::string::npos) return false;
  std::string_view rest = std::string_view(body).substr(blank + 2);
  // Exactly one newline is dropped, the one write_clip_pair puts after the text. With "hello"
  // stored as "hello\n" the rest is "hello"; a text that ends in a newline of its own keeps it and
  // still compares equal.
  if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
  return rest == text;
}

// Path components without empty ones, so "a/b/" and "a/b" compare equal.
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p.lexically_normal())
    if (!part.empty()) out.push_back(part.string());
  return out;
}

// Compares the paths as written and resolves no links. erase_checked therefore passes canonical
// paths, while delete_clips_of_entries needs the row's path to spell the folder the same way as
// `folder`.
bool same_folder(const fs::path& a, const fs::path& b) {
  return components(a) == components(b);
}

// A clip is what the user said: 0600, like the rest of the program's private data.
Status write_file(const std::string& path, std::string_view bytes) {
  auto fd = folders::open_private_file(path, false);
  if (!fd) return err(std::move(fd).error());
  if (auto written = write_all(fd->get(), bytes); !written) {
    // Half a clip is no clip: nothing names it yet.
    ::unlink(path.c_str());
    return err(fmt::format("Couldn't write {}: {}", path, written.error()));
  }
  return {};
}

// The clip's WAV file and its text file under `stem`; the WAV file's path.
Result<std::string> write_clip_pair(const std::string& folder, const std::string& stem,
                                    std::span<const std::uint8_t> wav, double seconds,
                                    std::string_view text, std::string_view source) {
  if (auto made = folders::make_private_folder(folder); !made) return err(std::move(made).error());
  std::string wav_path = clip_path(folder, stem, kWav);
  if (auto s = write_file(wav_path,
                          std::string_view(reinterpret_cast<const char*>(wav.data()), wav.size()));
      !s)
    return err(std::move(s).error());
  // Two readers depend on this layout: list_failed_clips looks for the "seconds: " line, and
  // clip_text_matches takes all that follows the blank line as the text. The length is rounded to
  // a tenth, so 12.34 is stored as 12.3.
  std::string txt = fmt::format("source: {}\nseconds: {:.1f}\n\n{}\n", source, seconds, text);
  if (auto s = write_file(clip_path(folder, stem, ".txt"), txt); !s)
    return err(std::move(s).error());
  return wav_path;
}

}  // namespace

Result<std::string> write_failed_clip(const std::string& folder, const std::string& stem,
                                      std::span<const std::uint8_t> wav, double seconds) {
  return write_clip_pair(folder, stem, wav, seconds, "", "failed");
}

Result<std::vector<FailedClip>> list_failed_clips(const std::string& folder) {
  std::vector<FailedClip> out;
  std::error_code opening;
  auto clips = read_clips(folder, opening);
  if (!clips) {
    // No folder means that no clip has failed so far, which is an empty list and not an error.
    if (opening == std::errc::no_such_file_or_directory) return out;
    return err(
        fmt::format("Couldn't read the folder {}: {}", folder, os_error_text(opening.value())));
  }
  for (const auto& clip : *clips) {
    FailedClip failed{clip.stem, clip.stamp, 0};
    std::ifstream in(clip_path(folder, clip.stem, ".txt"), std::ios::binary);
    std::string line;
    // Reading stops at the blank line, so dictated text that happens to start with "seconds: " is
    // never taken for the header. Without a text file the loop doesn't run and the length stays 0.
    while (std::getline(in, line) && !line.empty()) {
      if (line.starts_with("seconds: ")) {
        // The 9 is the length of "seconds: ". On a value that can't be parsed, from_chars leaves
        // the target alone, so the length stays 0 and the clip is still listed.
        std::from_chars(line.data() + 9, line.data() + line.size(), failed.seconds);
      }
    }
    out.push_back(std::move(failed));
  }
  return out;
}

Result<std::vector<std::uint8_t>> read_clip_wav(const std::string& folder,
                                                const std::string& stem) {
  std::ifstream in(clip_path(folder, stem, kWav), std::ios::binary);
  if (!in) return err("The recording is gone (moved or deleted).");
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (in.bad()) return err("The recording couldn't be read.");
  return bytes;
}

std::int64_t system_now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Result<std::string> write_clip_files(const std::string& folder, const ClipAudio& clip,
                                     std::string_view text, std::string_view source,
                                     const ClipEncoder& encode, std::int64_t (*now_ms)()) {
  // The rate is the divisor for the length below, so zero must be turned away first. Encoding also
  // comes before any file is written, so a clip that can't be encoded leaves nothing on disk.
  if (clip.sample_rate == 0) return err("The clip has no sample rate.");
  auto bytes = encode(clip);
  if (!bytes) return err(std::move(bytes).error());
  // The samples are mono, so their count over the rate is the length: 40,000 samples at 16,000 a
  // second give 2.5 seconds.
  const double seconds = static_cast<double>(clip.samples.size()) / clip.sample_rate;
  return write_clip_files(folder, *bytes, seconds, text, source, now_ms);
}

Result<std::string> write_clip_files(const std::string& folder, std::span<const std::uint8_t> wav,
                                     double seconds, std::string_view text, std::string_view source,
                                     std::int64_t (*now_ms)()) {
  std::int64_t now = now_ms();
  if (now < 0) return err("The system clock is set before 1970.");
  // Padding the stamp to 13 digits makes the order of the names the order in time, which the
  // pruning below relies on. The new clip is written before the folder is listed, so it counts
  // among those kept.
  auto written =
      write_clip_pair(folder, fmt::format("vesko-{:013}", now), wav, seconds, text, source);
  if (!written) return written;
  std::string wav_path = std::move(written).value();

  std::error_code opening;
  auto names = entry_names(folder, opening);
  if (!names) return err(fmt::format("Couldn't read the folder {}.", folder));
  std::vector<std::string> stems;
  for (const auto& name : *names) {
    std::string_view n = name;
    if (n.size() <= 5 || !n.starts_with(kPrefix) || !n.ends_with(kWav)) continue;
    while (n.ends_with(kWav)) n.remove_suffix(kWav.size());
    stems.emplace_back(n);
  }
  std::sort(stems.begin(), stems.end());
  std::error_code ec;
  // Deletes from the oldest end. With 12 stems and 10 kept, i takes 0 and 1. Adding to i, instead
  // of subtracting from the unsigned size, keeps the loop from running when there are fewer than
  // 10. A failed removal is ignored: the clip just written is still good, and the next write tries
  // again.
  for (std::size_t i = 0; i + kKeptClips < stems.size(); ++i) {
    fs::remove(clip_path(folder, stems[i], kWav), ec);
    fs::remove(clip_path(folder, stems[i], ".txt"), ec);
  }
  return wav_path;
}

// Drops the reason a folder couldn't be opened; list_failed_clips calls read_clips itself because
// it must report that reason.
std::vector<ClipFile> list_clips(const std::string& folder) {
  std::error_code opening;
  return read_clips(folder, opening).value_or(std::vector<ClipFile>{});
}

std::uint64_t count_clips_before(const std::string& folder, std::optional<std::int64_t> before_ms) {
  auto clips = list_clips(folder);
  // Without a limit each listed clip counts. With one, a clip stamped exactly at `before_ms` is
  // left out, the same boundary the sweep in delete_clips_of_entries uses.
  if (!before_ms) return clips.size();
  return static_cast<std::uint64_t>(std::count_if(
      clips.begin(), clips.end(), [&](const ClipFile& c) { return c.stamp < *before_ms; }));
}

// Both files are tried even when the first can't be removed, so the result runs from 0 to 2.
std::uint64_t delete_clip(const std::string& folder, const std::string& stem) {
  std::uint64_t left = 0;
  if (!remove_logged(clip_path(folder, stem, kWav))) ++left;
  if (!remove_logged(clip_path(folder, stem, ".txt"))) ++left;
  return left;
}

// Works in two phases: first each deleted row claims at most one clip, then the optional sweep
// takes clips by age. `candidates` holds the clips still free for pairing, and a claimed clip
// leaves it, so two rows with the same text can't both claim one recording.
ClipsDeleted delete_clips_of_entries(const std::string& folder,
                                     const std::vector<DeletedEntry>& entries,
                                     const std::vector<std::string>& kept_paths, ClipSweep sweep) {
  ClipsDeleted result;
  std::vector<ClipFile> candidates;
  for (auto& clip : list_clips(folder)) {
    std::string path = clip_path(folder, clip.stem, kWav);
    // Paths are compared as plain text, so a kept path protects its clip only when spelled as
    // clip_path builds it from `folder`.
    if (std::find(kept_paths.begin(), kept_paths.end(), path) == kept_paths.end())
      candidates.push_back(std::move(clip));
  }

  for (const auto& e : entries) {
    if (e.audio_path) {
      fs::path p(*e.audio_path);
      std::string stem = p.stem().string();
      // A row that names a clip elsewhere, or one without the prefix, is skipped altogether. It
      // doesn't fall through to pairing by time, which is for rows that name no clip.
      if (!same_folder(p.parent_path(), fs::path(folder)) || !valid_utf8(stem) ||
          stem.size() < kPrefix.size() || !std::string_view(stem).starts_with(kPrefix))
        continue;
      std::erase_if(candidates, [&](const ClipFile& c) { return c.stem == stem; });
      result.files_left += delete_clip(folder, stem);
      continue;
    }
    std::optional<std::size_t> best;
    std::uint64_t best_distance = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      std::uint64_t d = distance(candidates[i].stamp, e.created_ms);
      if (d > static_cast<std::uint64_t>(kClipPairingMs)) continue;
      // The cheap time tests come before the text file is read. For a row made at 1,000,000 and
      // clips at 940,000 and 1,050,000 that both hold its text, the distances are 60,000 and
      // 50,000: both are within the limit and the second wins. A clip at 939,999 is too far away.
      // On a tie the clip listed first stays.
      if (best && d >= best_distance) continue;
      if (!clip_text_matches(folder, candidates[i].stem, e.text)) continue;
      best = i;
      best_distance = d;
    }
    if (!best) continue;
    // The stem is copied out first, since erasing the candidate destroys or overwrites the element
    // it lives in.
    std::string stem = candidates[*best].stem;
    candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(*best));
    result.files_left += delete_clip(folder, stem);
  }

  if (sweep.kind != ClipSweep::none) {
    // The folder is listed afresh, so clips removed during pairing aren't counted in `recordings`.
    // `kept_paths` limits only the pairing and isn't consulted here.
    for (const auto& clip : list_clips(folder)) {
      if (sweep.kind == ClipSweep::before && clip.stamp >= sweep.before_ms) continue;
      ++result.recordings;
      result.files_left += delete_clip(folder, clip.stem);
    }
  }
  return result;
}

bool delete_file_logged(const std::string& path) {
  return remove_logged(path);
}

bool erase_checked(const std::optional<std::string>& notes_folder, const std::string& path) {
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link whose target is missing still counts as
  // present and goes through the folder check. A path with nothing there is reported gone wherever
  // it points.
  if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return true;
  auto refuse = [&] {
    log::warn(kEraseTarget, "not deleting {}: it isn't in the notes folder", path);
    return false;
  };
  fs::path parent = fs::path(path).parent_path();
  if (!notes_folder || parent.empty()) return refuse();
  auto folder = fs::canonical(*notes_folder, ec);
  if (ec) return refuse();
  // Only the parent is resolved, which sees through links and ".." in the folder part. The last
  // component is left as it is, so a link lying in the notes folder is itself removed and not its
  // target. A file in a subfolder has a different parent and is refused.
  auto real_parent = fs::canonical(parent, ec);
  if (ec) return refuse();
  if (!same_folder(folder, real_parent)) return refuse();
  return remove_logged(path);
}

NoteFilesDeleted delete_paths_in_notes_folder(const std::vector<DeletedNote>& rows,
                                              const std::optional<std::string>& notes_folder,
                                              const ShareSweep& share_sweep) {
  NoteFilesDeleted result;
  std::vector<std::int64_t> ids;
  for (const auto& row : rows) {
    ids.push_back(row.id);
    if (row.audio_path) {
      // A file already missing also lands in `audio_gone`, because erase_checked reports it as
      // gone. A refused or failed one counts in `files_left` instead.
      if (erase_checked(notes_folder, *row.audio_path))
        result.audio_gone.push_back(*row.audio_path);
      else
        ++result.files_left;
    }
    if (row.transcript_path && !erase_checked(notes_folder, *row.transcript_path))
      ++result.files_left;
  }
  // Runs once, after the loop, with the ids of all the rows, including those whose own files
  // couldn't be removed. An empty function means there is no share clean-up.
  if (share_sweep) result.files_left += share_sweep(ids);
  return result;
}

}  // namespace vesko::store
