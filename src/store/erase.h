// The files behind the store's rows: dictation clips in the recordings folder (written, kept to
// the newest 10, listed, paired with deleted dictations and deleted) and the files of deleted
// notes, removed only when they lie directly in the notes folder. Deleting never fails as a
// whole: a file that could not be removed is counted and logged; one already missing counts as
// removed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "store/entries.h"

namespace vesko::store {

inline constexpr std::size_t kKeptClips = 10;
inline constexpr std::int64_t kClipPairingMs = 60000;

// Mono samples in [-1, 1] as captured, and their rate.
struct ClipAudio {
  std::span<const float> samples;
  std::uint32_t sample_rate = 0;
};

// Makes the bytes of the clip's WAV file (16 kHz, one channel, 16-bit); the dictation code
// passes its encoder in.
using ClipEncoder = std::function<Result<std::vector<std::uint8_t>>(const ClipAudio&)>;

std::int64_t system_now_ms();

// Writes "vesko-{stamp:013}.wav" and its text file into the folder, then keeps the newest 10
// clips. The path of the WAV file, or the error's text.
Result<std::string> write_clip_files(const std::string& folder, const ClipAudio& clip,
                                     std::string_view text, std::string_view source,
                                     const ClipEncoder& encode,
                                     std::int64_t (*now_ms)() = &system_now_ms);
// The same for a clip already encoded, `seconds` long.
Result<std::string> write_clip_files(const std::string& folder, std::span<const std::uint8_t> wav,
                                     double seconds, std::string_view text, std::string_view source,
                                     std::int64_t (*now_ms)() = &system_now_ms);

struct ClipFile {
  std::string stem;
  std::int64_t stamp = 0;
  friend bool operator==(const ClipFile&, const ClipFile&) = default;
};

// Clips named "vesko-{integer}.wav", sorted by stem; empty when the folder can't be read.
std::vector<ClipFile> list_clips(const std::string& folder);
std::uint64_t count_clips_before(const std::string& folder, std::optional<std::int64_t> before_ms);

// A dictation's clip whose transcription failed, kept in a folder of its own until it is sent
// again or discarded: never swept with the newest clips.
struct FailedClip {
  std::string stem;  // "vesko-{stamp}"
  std::int64_t stamp = 0;
  double seconds = 0;
};
// Writes "{stem}.wav" and its text file (source "failed", no text).
Result<std::string> write_failed_clip(const std::string& folder, const std::string& stem,
                                      std::span<const std::uint8_t> wav, double seconds);
// The folder's clips, oldest first, with the length their text files give; none when there is
// no folder yet, and the system's reason when the folder is there but can't be read.
Result<std::vector<FailedClip>> list_failed_clips(const std::string& folder);
Result<std::vector<std::uint8_t>> read_clip_wav(const std::string& folder, const std::string& stem);

// Removes the clip's two files; the number that could not be removed.
std::uint64_t delete_clip(const std::string& folder, const std::string& stem);

// Which clips an age sweep after a history delete takes.
struct ClipSweep {
  enum Kind { none, all, before };
  Kind kind = none;
  std::int64_t before_ms = 0;
};

struct ClipsDeleted {
  std::uint64_t recordings = 0;  // clips the sweep set out to delete
  std::uint64_t files_left = 0;
};

// Deletes the clips of deleted dictations: a row's own clip when it names one in the folder,
// else the nearest clip within 60,000 ms whose text file holds the row's text. Clips named by
// `kept_paths` are never paired. Then the sweep, when asked.
ClipsDeleted delete_clips_of_entries(const std::string& folder,
                                     const std::vector<DeletedEntry>& entries,
                                     const std::vector<std::string>& kept_paths, ClipSweep sweep);

// True when the file is gone (removed now or missing before).
bool delete_file_logged(const std::string& path);
// The same, only for a file directly inside the notes folder; anything else is refused.
bool erase_checked(const std::optional<std::string>& notes_folder, const std::string& path);

// A note row removed by a note delete, for its files.
struct DeletedNote {
  std::int64_t id = 0;
  std::optional<std::string> audio_path;
  std::optional<std::string> transcript_path;
  std::optional<std::string> summary_server_id;
};

// Removes the share files of the given notes; the number that could not be removed. The notes
// code passes it in with its share folder.
using ShareSweep = std::function<std::uint64_t(const std::vector<std::int64_t>& note_ids)>;

struct NoteFilesDeleted {
  std::vector<std::string> audio_gone;  // for the fingerprint clean-up
  std::uint64_t files_left = 0;
};

NoteFilesDeleted delete_paths_in_notes_folder(const std::vector<DeletedNote>& rows,
                                              const std::optional<std::string>& notes_folder,
                                              const ShareSweep& share_sweep = {});

}  // namespace vesko::store
