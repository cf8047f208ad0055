/*
 * Brings the library into order at program start: sessions that an earlier run left marked as
 * recording are settled, recordings without a note get one, and interrupted recoveries are started
 * again. The startup pass runs the scan through blocking(), then asks the service to forget copies
 * it still holds, and last handles the notes marked as recovering. The start time taken at launch
 * is the dividing line between earlier recordings and those of this run, so it is passed down
 * unchanged. A ScanSummary carries the results of the scan's steps back to the pass, which logs
 * them and tells the interface.
 */
#include "notes/scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <system_error>

#include "base/local_time.h"
#include "base/log.h"
#include "base/text.h"
#include "notes/scan_wav.h"
#include "notes/upload.h"
#include "notes/wav_file.h"
#include "store/erase.h"
#include "store/library.h"
#include "store/note_delete.h"
#include "store/note_edits.h"
#include "store/note_states.h"

namespace vesko::notes {

namespace fs = std::filesystem;

namespace {

// A count of samples compared with <, so a recording of exactly one second is kept. A shorter one
// is deleted when it belongs to an interrupted session, but merely passed over when no note names
// it.
constexpr std::uint64_t kShortestKept = kSampleRate;  // one second

// Times before 1970 become 0 instead of going negative.
std::int64_t epoch_ms(std::chrono::system_clock::time_point t) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// The caller must make sure that at + 1 lies within the string; nothing here checks the length.
bool two_digits(std::string_view s, std::size_t at, int& out) {
  if (s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') return false;
  out = (s[at] - '0') * 10 + (s[at + 1] - '0');
  return true;
}

// The Gregorian rule: 2000 is a leap year, 1900 is not.
bool leap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// "2024-05-01 10.30", exactly as note file names write it.
bool parse_stamp(std::string_view s, RecordingName& out) {
  // The length test comes first and keeps the fixed indexes here and below within the string; the
  // last pair read is at 14 and 15.
  if (s.size() != 16 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != '.') return false;
  int hi = 0, lo = 0;
  if (!two_digits(s, 0, hi) || !two_digits(s, 2, lo)) return false;
  out.year = hi * 100 + lo;
  if (!two_digits(s, 5, out.month) || !two_digits(s, 8, out.day) || !two_digits(s, 11, out.hour) ||
      !two_digits(s, 14, out.minute))
    return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (out.month < 1 || out.month > 12 || out.day < 1) return false;
  // February 2024 gives 28 + 1 = 29 days, so the 29th passes, while in 2023 it is refused. On
  // false, out may be partly filled, and the caller discards it.
  const int days = kDays[out.month - 1] + (out.month == 2 && leap(out.year) ? 1 : 0);
  return out.day <= days && out.hour <= 23 && out.minute <= 59;
}

// "7" or "+7" within 32 bits.
bool copy_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // The whole text must be used up: "7a" stops at the "a" and fails, as does 4294967296, which is
  // one too large for 32 bits.
  return ec == std::errc() && end == s.data() + s.size();
}

// stat follows links, so adopt_orphans calls this only after it has ruled links out.
std::optional<std::chrono::system_clock::time_point> modified_at(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// A: sessions still marked as recording from an earlier run.
Status settle_interrupted(store::History& history, const fs::path& folder, std::int64_t cutoff,
                          ScanSummary& summary) {
  auto stale = store::settle_stale_recordings(history, cutoff);
  if (!stale) return err(std::move(stale).error());
  std::vector<std::int64_t> doomed;
  for (const auto& row : *stale) {
    // With no audio file there is nothing to recover, so the row goes.
    if (!row.audio_path) {
      doomed.push_back(row.id);
      continue;
    }
    // A file cut off before its header (an older version wrote it late) holds no sound: the
    // session goes as one that recorded nothing, rather than as a note nothing can recover.
    std::error_code size_ec;
    if (fs::symlink_status(*row.audio_path, size_ec).type() == fs::file_type::regular &&
        fs::file_size(*row.audio_path, size_ec) < kWavHeaderBytes && !size_ec) {
      doomed.push_back(row.id);
      continue;
    }
    auto checked = repair_wav_header(*row.audio_path);
    if (!checked) {
      log::warn(kSalvageTarget, "recordings: reading an interrupted recording: {}",
                checked.error().text);
      // A recording that can't be read keeps its row and its file and still counts as cut short;
      // only its length stays unset.
      continue;
    }
    if (checked->samples < kShortestKept) {
      doomed.push_back(row.id);
      continue;
    }
    const double seconds = static_cast<double>(checked->samples) / kSampleRate;
    auto updated = store::update_note(history, row.id, [seconds](Note& n) { n.seconds = seconds; });
    if (!updated) return err(std::move(updated).error());
    log::info(kSalvageTarget, "recordings: a session was cut short at {:.0f}s{}", seconds,
              checked->repaired ? " (header repaired)" : "");
  }
  // Taken before the deletion: with five stale sessions of which two are doomed, three are
  // reported as cut short.
  summary.cut_short = stale->size() - doomed.size();
  if (doomed.empty()) return {};
  // The rows go first and yield the paths to remove. Audio that is really gone is then recorded as
  // deleted.
  auto deleted = store::delete_note_rows(history, doomed);
  if (!deleted) return err(std::move(deleted).error());
  const auto files = store::delete_paths_in_notes_folder(*deleted, folder.string());
  return store::forget_deleted_recording(history, files.audio_gone);
}

// B: recordings in the notes folder that no note names.
Status adopt_orphans(store::History& history, const fs::path& folder,
                     std::chrono::system_clock::time_point started, ScanSummary& summary) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that can't be opened means no orphans, not a failed scan.
  if (ec) return {};
  std::vector<fs::directory_entry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(*it);
  }
  // Read after the folder listing, so a note saved while the listing ran still counts as known.
  auto known = store::known_recordings(history);
  if (!known) return err(std::move(known).error());
  std::set<std::string> known_names;
  // Only file names are compared, so a note that stores its recording under another folder path
  // still claims the file.
  for (const auto& p : known->audio_paths) known_names.insert(fs::path(p).filename().string());
  const std::set<std::string> deleted(known->fingerprints.begin(), known->fingerprints.end());

  // Directory order is unspecified. The names begin with the date and time, so sorting them adds
  // the notes in order of their start.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.path().filename().native() < b.path().filename().native();
  });
  for (const auto& entry : entries) {
    const fs::path& path = entry.path();
    const std::string name = path.filename().string();
    auto parsed = parse_recording_name(name);
    if (!parsed) continue;
    std::error_code type_ec;
    // A link is never adopted: its target may lie anywhere, and the header repair writes.
    if (entry.symlink_status(type_ec).type() != fs::file_type::regular) continue;
    const auto modified = modified_at(path);
    // A file touched at or after the start may belong to a session of this run and still be
    // growing, so it is left alone, as is one whose time can't be read.
    if (!modified || *modified >= started) continue;
    if (known_names.count(name)) continue;
    if (deleted.count(store::recording_fingerprint(name))) continue;
    std::error_code md_ec;
    // A text file of the same name, such as "2024-05-01 10.30 Standup.md" beside the .wav, keeps
    // the recording from being adopted; so does a failed check. These tests come before the header
    // repair because that may write to the file.
    if (fs::exists(fs::path(path).replace_extension("md"), md_ec) || md_ec) continue;
    auto checked = repair_wav_header(path);
    if (!checked) {
      log::info(kSalvageTarget, "recordings: leaving {} alone: {}", name, checked.error().text);
      continue;
    }
    if (checked->samples < kShortestKept) continue;

    Note note;
    note.title = parsed->title;
    // The start comes from the file name; the modification time, which is nearer the end of the
    // recording, stands in when the name gives no local moment.
    note.created_ms = local_start_ms(*parsed).value_or(epoch_ms(*modified));
    note.seconds = static_cast<double>(checked->samples) / kSampleRate;
    note.audio_path = path.string();
    note.state = NoteState::unprocessed;
    auto id = store::insert_note(history, note);
    if (!id) return err(std::move(id).error());
    log::info(kSalvageTarget,
              "recordings: found a recording with no note ({:.0f}s), added as not processed",
              note.seconds);
    summary.added_notes.push_back(*id);
  }
  return {};
}

}  // namespace

// "2024-05-01 10.30 Standup (2).wav" loses its extension, gives up its 16-character stamp and the
// space after it, then drops " (2)" as a copy number, leaving the title "Standup".
std::optional<RecordingName> parse_recording_name(std::string_view n) {
  if (n.size() < 4) return std::nullopt;
  const std::string_view ext = n.substr(n.size() - 4);
  if (ext != ".wav" && ext != ".WAV") return std::nullopt;
  const std::string_view s = n.substr(0, n.size() - 4);
  if (s.size() <= 16 || s[16] != ' ') return std::nullopt;
  RecordingName out;
  if (!parse_stamp(s.substr(0, 16), out)) return std::nullopt;
  std::string_view t = s.substr(17);
  // Only the last bracket is looked at, and only a number is cut: "Plan (draft)" stays whole, and
  // "Plan (2) (3)" becomes "Plan (2)".
  if (const auto open = t.rfind(" ("); open != std::string_view::npos) {
    const std::string_view after = t.substr(open + 2);
    if (!after.empty() && after.back() == ')' && copy_number(after.substr(0, after.size() - 1)))
      t = t.substr(0, open);
  }
  t = trim_white_space(t);
  if (t.empty()) return std::nullopt;
  out.title = t == "Notes" ? std::string() : std::string(t);
  return out;
}

std::optional<std::int64_t> local_start_ms(const RecordingName& name) {
  return local_moment_ms({name.year, name.month, name.day, name.hour, name.minute, 0});
}

// Interrupted sessions are settled before the folder is searched, so their discarded recordings
// are dealt with first. The first failing step ends the scan, but what earlier steps changed in
// the library stays changed.
Result<ScanSummary> salvage_recordings(store::History& history, const fs::path& folder,
                                       std::chrono::system_clock::time_point started) {
  ScanSummary summary;
  if (auto a = settle_interrupted(history, folder, epoch_ms(started), summary); !a)
    return err(std::move(a).error());
  if (auto b = adopt_orphans(history, folder, started, summary); !b)
    return err(std::move(b).error());
  auto open = store::notes_with_server_session(history);
  if (!open) return err(std::move(open).error());
  summary.open_sessions = std::move(*open);
  return summary;
}

Task<void> startup_recovery_pass(Recoveries& recoveries,
                                 std::chrono::system_clock::time_point started) {
  NotesHost& host = recoveries.host();
  store::History& history = host.history();
  std::optional<fs::path> folder;
  if (auto found = host.notes_folder()) folder = *found;

  struct Found {
    Result<ScanSummary> summary;
    std::vector<store::StaleNote> recovering;
  };
  auto scan = [&history, folder, started]() -> Found {
    // Without a notes folder the scan is skipped with an empty summary, yet the recovering notes
    // are still read and handled.
    Result<ScanSummary> summary =
        folder ? salvage_recordings(history, *folder, started) : Result<ScanSummary>(ScanSummary{});
    auto recovering = store::recovering_notes(history);
    return {std::move(summary),
            recovering ? std::move(*recovering) : std::vector<store::StaleNote>{}};
  };
  auto found = co_await blocking(std::move(scan));
  if (!found) co_return;

  // A failed scan is only logged; the recoveries further down still go ahead.
  if (!found->summary) {
    log::warn(kSalvageTarget, "recordings: startup pass: {}", found->summary.error());
  } else {
    const ScanSummary& s = *found->summary;
    if (s.cut_short + s.added_notes.size() != 0) {
      log::info(kSalvageTarget, "recordings: {} cut short, {} found with no note", s.cut_short,
                s.added_notes.size());
      host.emitter().emit(events::library_changed);
    }
    // A copy the service no longer holds is forgotten, so the next start doesn't ask again.
    for (const auto& [id, session] : s.open_sessions) {
      // When the copy isn't confirmed as gone, the session stays stored with the note, and the
      // next start tries again.
      if (!co_await forget_server_copy(host, session)) continue;
      auto forget = [&history, id = id] {
        return store::set_server_session(history, id, std::nullopt);
      };
      if (auto cleared = co_await blocking(std::move(forget)); !cleared)
        log::warn(kSalvageTarget, "recordings: forgetting the service's copy of note {}: {}", id,
                  cleared.error());
    }
  }

  std::vector<std::int64_t> ids;
  for (const auto& note : found->recovering) {
    ids.push_back(note.id);
    if (!note.server_session) continue;
    // The result is ignored and the session cleared either way, since a recovery opens a new one.
    co_await forget_server_copy(host, *note.server_session);
    auto clear = [&history, id = note.id] {
      return store::set_server_session(history, id, std::nullopt);
    };
    (void)co_await blocking(std::move(clear));
  }
  if (ids.empty()) co_return;
  if (host.token()) {
    log::info(kSalvageTarget, "recover: starting {} recovery(ies) again", ids.size());
    auto start = [&recoveries, ids] { return recoveries.recover_all_body(ids); };
    (void)co_await blocking(std::move(start));
  } else {
    // With no token nothing can be sent, so the notes leave the recovering state without an error
    // message instead of being stuck in it.
    auto back = [&history, ids] {
      for (const auto id : ids) put_note_back(history, id, std::nullopt);
    };
    (void)co_await blocking(std::move(back));
  }
}

void spawn_startup_recovery(Recoveries& recoveries) {
  // The time is taken here, before the task begins, so a recording started while the pass waits
  // isn't mistaken for an old one. The task holds a reference, so recoveries must outlive it.
  spawn(startup_recovery_pass(recoveries, std::chrono::system_clock::now()), "startup-recovery");
}

}  // namespace vesko::notes
