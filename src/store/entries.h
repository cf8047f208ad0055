// The dictation history (the entries table) and the two readers of the whole library that the
// change watcher needs. Every operation takes the store lock; those marked "looks first" return
// their empty result without creating history.db when the file is not there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "records/args.h"
#include "records/rows.h"
#include "store/history.h"

namespace vesko::store {

struct NewEntry {
  std::int64_t created_ms = 0;
  std::string kind = "dictation";
  std::string text;
  double seconds = 0;
  std::optional<std::string> language;
  std::optional<std::string> app;
  std::optional<std::string> audio_path;
};

// What a delete hands back for each removed row, for the clip housekeeping.
struct DeletedEntry {
  std::int64_t created_ms = 0;
  std::string text;
  std::optional<std::string> audio_path;
};

Result<std::int64_t> insert_entry(History& h, const NewEntry& e);
Result<std::uint64_t> count_entries(History& h);  // looks first
Result<std::uint64_t> count_entries_before(History& h,
                                           std::optional<std::int64_t> before_ms);  // looks first
Result<std::vector<std::string>> entry_audio_paths(History& h);                     // looks first
// The deletes fail only when the rows could not be read or deleted. Once the DELETE has
// committed, a failing clean-up after it (checkpoint, VACUUM) is logged and the rows are still
// handed back: their clips must go too.
Result<std::vector<DeletedEntry>> delete_entries_before(
    History& h,
    std::optional<std::int64_t> before_ms);  // looks first
Result<std::vector<DeletedEntry>> delete_entries(
    History& h,
    const std::vector<std::int64_t>& ids);                                     // looks first
Result<std::vector<HistoryEntry>> search_entries(History& h, const Query& q);  // looks first
// The first `shown` rows of the search (as search_entries gives them, `limit` and `all` aside)
// and how many dictations it matches in all: every one its words find and every one the fuzzy
// pass finds beside them.
struct EntryMatches {
  std::vector<HistoryEntry> rows;
  std::uint64_t total = 0;
};
Result<EntryMatches> match_entries(History& h, const Query& q, std::size_t shown);
// How many dictations the search matches by its words and dates, with no row limit (the words
// that only a fuzzy match would find are not counted).
Result<std::uint64_t> count_search_entries(History& h, const Query& q);  // looks first

// Notes (and, when asked, dictations) made in [start, end).
Result<std::uint64_t> count_by_period(History& h, std::optional<std::int64_t> start_ms,
                                      std::optional<std::int64_t> end_ms, bool dictations);
// The created_ms of notes, then of dictations when asked, in [start, end).
Result<std::vector<std::int64_t>> activity_stamps(History& h, std::int64_t start_ms,
                                                  std::int64_t end_ms, bool dictations);

// PRAGMA data_version of this connection; none on any failure, and none without the file.
std::optional<std::int64_t> data_version(History& h);

// Note id to a fingerprint of its tags, bookmarks, to-do ticks and own to-dos.
Result<std::unordered_map<std::int64_t, std::uint64_t>> library_marks(History& h);

}  // namespace vesko::store
