// Deleting notes with everything the store keeps about them, and the fingerprints of deleted
// recordings. A fingerprint stays until the recording file is really gone, so that the start-up
// scan, which turns recordings without a note into new notes, never brings a deleted one back.
// It is a hash of the file name, never the name itself: the name holds the note's title.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "records/rows.h"
#include "store/erase.h"
#include "store/history.h"

namespace vesko::store {

// Two 64-bit FNV-1a hashes of the path's file name, as 32 lowercase hexadecimal digits.
std::string recording_fingerprint(std::string_view path);

// The notes deleted (a note being recorded never is), for their files. Once the rows are gone,
// a failing clean-up after the commit is logged and the list still handed back.
Result<std::vector<DeletedNote>> delete_note_rows(History& h, const std::vector<std::int64_t>& ids);
// Every note made before the time; every note when there is none.
Result<std::vector<DeletedNote>> delete_notes_before(History& h,
                                                     std::optional<std::int64_t> before_ms);

struct DetachedRecording {
  Note note;  // as loaded, its audio_path now absent
  std::optional<std::string> old_path;
};

// Takes the recording off the note and remembers its fingerprint; nothing when there is no
// such note.
Result<std::optional<DetachedRecording>> detach_recording(History& h, std::int64_t note_id);

// Drops the fingerprints of recordings whose files are now deleted.
Status forget_deleted_recording(History& h, const std::vector<std::string>& paths);

struct KnownRecordings {
  std::vector<std::string> audio_paths;   // of the notes that have one
  std::vector<std::string> fingerprints;  // of deleted recordings
};

Result<KnownRecordings> known_recordings(History& h);

}  // namespace vesko::store
