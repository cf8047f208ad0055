// Note deletes, recording detach and the deleted-recording fingerprints.
#include "store/note_delete.h"

#include <limits>

#include "store/library.h"
#include "store/note_index.h"
#include "store/rows.h"

namespace vesko::store {

namespace {

constexpr std::int64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();

std::string_view file_name(std::string_view path) {
  std::string_view last;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view piece = path.substr(pos, slash - pos);
    if (!piece.empty() && piece != ".") last = piece;
    pos = slash + 1;
  }
  if (last.empty() || last == "..") return path;
  return last;
}

std::uint64_t fnv1a(std::string_view bytes, std::uint64_t basis) {
  std::uint64_t h = basis;
  for (char ch : bytes) {
    h ^= static_cast<unsigned char>(ch);
    h *= 0x100000001b3ull;
  }
  return h;
}

void append_hex(std::string& out, std::uint64_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int shift = 60; shift >= 0; shift -= 4) out += kDigits[(v >> shift) & 0xf];
}

Status remember_recording(sqlite3* db, const std::string& path) {
  return run(db, "INSERT OR IGNORE INTO deleted_recordings (fingerprint) VALUES (?1)",
             recording_fingerprint(path));
}

// Reads the rows the condition selects, then deletes them with everything kept about them.
Result<std::vector<DeletedNote>> delete_selected(sqlite3* db, const std::string& condition,
                                                 const std::vector<std::int64_t>& values) {
  std::vector<DeletedNote> rows;
  {
    Stmt s(db, "SELECT id, audio_path, transcript_path, summary_server_id FROM notes WHERE " +
                   condition);
    if (!s.ok()) return err(s.error());
    for (auto v : values) s.bind(v);
    STORE_CHECK(each_row(s, [&](Stmt& r) -> Status {
      STORE_TRY(id, r.int64(0));
      STORE_TRY(audio, r.opt_text(1));
      STORE_TRY(transcript, r.opt_text(2));
      STORE_TRY(server_id, r.opt_text(3));
      rows.push_back(
          DeletedNote{id, std::move(audio), std::move(transcript), std::move(server_id)});
      return {};
    }));
  }
  for (const auto& r : rows) {
    STORE_CHECK(run(db, "DELETE FROM notes_fts WHERE rowid = ?1", r.id));
    STORE_CHECK(run(db, "DELETE FROM notes_stems WHERE rowid = ?1", r.id));
    STORE_CHECK(drop_note_index(db, r.id));
    STORE_CHECK(run(db, "DELETE FROM todo_done WHERE note_id = ?1", r.id));
    STORE_CHECK(run(db, "DELETE FROM todo_mine WHERE note_id = ?1", r.id));
    STORE_CHECK(run(db, "DELETE FROM note_voices WHERE note_id = ?1", r.id));
    // A waiting summary of a deleted note must not go to the next note given its id.
    STORE_CHECK(run(db, "DELETE FROM import_queue WHERE stage = 'summary' AND note_id = ?1", r.id));
    if (r.audio_path) STORE_CHECK(remember_recording(db, *r.audio_path));
  }
  Stmt s(db, "DELETE FROM notes WHERE " + condition);
  if (!s.ok()) return err(s.error());
  for (auto v : values) s.bind(v);
  STORE_CHECK(s.run());
  return rows;
}

// The delete both operations share. It reads the rows and then deletes them, so it takes the
// write lock first ("BEGIN IMMEDIATE"): in a deferred transaction a commit of the other
// process between the read and the first delete would make that delete fail at once, since a
// reader in write-ahead-log mode can't move on to a newer snapshot.
Result<std::vector<DeletedNote>> delete_where(History& h, const std::string& condition,
                                              const std::vector<std::int64_t>& values,
                                              bool always_checkpoint, bool vacuum) {
  return h.run([&](Connection& c) -> Result<std::vector<DeletedNote>> {
    sqlite3* db = c.get();
    STORE_TRY(rows, immediate(db, [&] { return delete_selected(db, condition, values); }));

    // The notes are gone from here on. A failing clean-up must not lose the list: the caller
    // deletes the notes' files from it, and without it they would stay on disk.
    clean_up_after_delete(c, {"notes_fts", "notes_stems"}, "notes", !rows.empty(),
                          always_checkpoint, vacuum);
    return rows;
  });
}

}  // namespace

std::string recording_fingerprint(std::string_view path) {
  std::string_view name = file_name(path);
  std::string out;
  out.reserve(32);
  append_hex(out, fnv1a(name, 0xcbf29ce484222325ull));
  append_hex(out, fnv1a(name, 0x84222325cbf29ce4ull));
  return out;
}

Result<std::vector<DeletedNote>> delete_note_rows(History& h,
                                                  const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return std::vector<DeletedNote>();
  std::string condition = "id IN (";
  for (std::size_t i = 0; i < ids.size(); ++i) condition += i ? ",?" : "?";
  condition += ") AND state <> 'recording'";
  return delete_where(h, condition, ids, true, false);
}

Result<std::vector<DeletedNote>> delete_notes_before(History& h,
                                                     std::optional<std::int64_t> before_ms) {
  return delete_where(h, "created_ms < ?1 AND state <> 'recording'", {before_ms.value_or(kMaxI64)},
                      false, true);
}

Result<std::optional<DetachedRecording>> detach_recording(History& h, std::int64_t note_id) {
  return h.run([&](Connection& c) -> Result<std::optional<DetachedRecording>> {
    sqlite3* db = c.get();
    STORE_TRY(loaded, load_note(db, note_id));
    if (!loaded) return std::optional<DetachedRecording>();
    DetachedRecording out{std::move(*loaded), std::nullopt};
    out.old_path = std::move(out.note.audio_path);
    out.note.audio_path.reset();
    STORE_CHECK(run(db, "UPDATE notes SET audio_path = NULL WHERE id = ?1", note_id));
    if (out.old_path) STORE_CHECK(remember_recording(db, *out.old_path));
    // The note has lost its path and the fingerprint is stored: the caller needs the path to
    // delete the file, so a failing checkpoint only leaves the log to be cleared later.
    checkpoint_committed(c, "detaching a recording");
    return std::optional<DetachedRecording>(std::move(out));
  });
}

Status forget_deleted_recording(History& h, const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  return h.run([&](Connection& c) -> Status {
    for (const auto& p : paths)
      STORE_CHECK(run(c.get(), "DELETE FROM deleted_recordings WHERE fingerprint = ?1",
                      recording_fingerprint(p)));
    return checkpoint_wal(c);
  });
}

Result<KnownRecordings> known_recordings(History& h) {
  return h.run([](Connection& c) -> Result<KnownRecordings> {
    KnownRecordings out;
    auto collect = [&](const char* sql, std::vector<std::string>& into) -> Status {
      Stmt s(c, sql);
      if (!s.ok()) return err(s.error());
      STORE_TRY(texts, read_rows<std::string>(s, [](Stmt& r) { return r.text(0); }));
      into = std::move(texts);
      return {};
    };
    STORE_CHECK(
        collect("SELECT audio_path FROM notes WHERE audio_path IS NOT NULL", out.audio_paths));
    STORE_CHECK(collect("SELECT fingerprint FROM deleted_recordings", out.fingerprints));
    return out;
  });
}

}  // namespace vesko::store
