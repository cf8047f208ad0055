// Reads and writes of state, server_session and summary_server_id.
#include "store/note_states.h"

#include <limits>

#include "records/summary.h"
#include "store/note_index.h"
#include "store/rows.h"
#include "store/sql.h"
#include "store/text_rules.h"

namespace vesko::store {

namespace {

// Stands in for a missing time bound in count_notes_before, so one statement with a fixed
// `created_ms < ?1` serves both the bounded and the unbounded count.
constexpr std::int64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();

// Reads columns by position, so each statement handed to it must select id, audio_path and
// server_session in that order and have its values bound already. The two texts are optional
// because a note may lack either.
Result<std::vector<StaleNote>> read_stale(Stmt& s) {
  return read_rows<StaleNote>(s, [](Stmt& r) -> Result<StaleNote> {
    STORE_TRY(id, r.int64(0));
    STORE_TRY(audio, r.opt_text(1));
    STORE_TRY(session, r.opt_text(2));
    return StaleNote{id, std::move(audio), std::move(session)};
  });
}

// `sql` is run as it stands, with nothing bound, and must select an integer and then a text. The
// text is read as a plain one, not an optional, so both callers filter out NULL in their WHERE.
Result<std::vector<IdText>> read_id_texts(History& h, const char* sql) {
  return h.run([&](Connection& c) -> Result<std::vector<IdText>> {
    Stmt s(c, sql);
    if (!s.ok()) return err(s.error());
    return read_rows<IdText>(s, [](Stmt& r) -> Result<IdText> {
      STORE_TRY(id, r.int64(0));
      STORE_TRY(text, r.text(1));
      return IdText(id, std::move(text));
    });
  });
}

}  // namespace

Result<std::vector<std::int64_t>> unprocessed_notes(History& h) {
  return h.run([](Connection& c) -> Result<std::vector<std::int64_t>> {
    Stmt s(c,
           "SELECT id FROM notes WHERE state = 'unprocessed' AND audio_path IS NOT NULL "
           "ORDER BY created_ms");
    if (!s.ok()) return err(s.error());
    return read_rows<std::int64_t>(s, [](Stmt& r) { return r.int64(0); });
  });
}

Result<std::vector<StaleNote>> recovering_notes(History& h) {
  return h.run([](Connection& c) -> Result<std::vector<StaleNote>> {
    Stmt s(c,
           "SELECT id, audio_path, server_session FROM notes WHERE state = 'recovering' "
           "ORDER BY created_ms");
    if (!s.ok()) return err(s.error());
    return read_stale(s);
  });
}

// The bound is exclusive: with before_ms = 1000, a note made at 999 is settled and one made at
// 1000 stays recording. Only the state changes, so a settled note that has a server_session is
// from then on also found by notes_with_server_session.
Result<std::vector<StaleNote>> settle_stale_recordings(History& h, std::int64_t before_ms) {
  return h.run([&](Connection& c) -> Result<std::vector<StaleNote>> {
    Stmt s(c,
           "SELECT id, audio_path, server_session FROM notes WHERE state = 'recording' "
           "AND created_ms < ?1");
    if (!s.ok()) return err(s.error());
    s.bind(before_ms);
    // The rows are read before the update: afterwards no settled note matches state = 'recording'
    // and the list would come back empty. Both statements must keep the same condition, or the
    // returned rows would not be the ones changed.
    STORE_TRY(rows, read_stale(s));
    STORE_CHECK(run(c.get(),
                    "UPDATE notes SET state = 'unprocessed' WHERE state = 'recording' "
                    "AND created_ms < ?1",
                    before_ms));
    return rows;
  });
}

// Only the two listed states are left out, so unprocessed and partial notes are returned as well
// as done ones. The rows come in no set order.
Result<std::vector<IdText>> notes_with_server_session(History& h) {
  return read_id_texts(h,
                       "SELECT id, server_session FROM notes WHERE server_session IS NOT NULL "
                       "AND state NOT IN ('recording', 'recovering')");
}

Status set_server_session(History& h, std::int64_t note_id,
                          const std::optional<std::string>& session) {
  return h.run([&](Connection& c) {
    return run(c.get(), "UPDATE notes SET server_session = ?1 WHERE id = ?2", session, note_id);
  });
}

// Replaces whatever id was pending. While one is set, the note is listed by
// notes_with_pending_summary and kept out of notes_without_summary.
Status set_summary_server_id(History& h, std::int64_t note_id, const std::string& server_id) {
  return h.run([&](Connection& c) {
    return run(c.get(), "UPDATE notes SET summary_server_id = ?1 WHERE id = ?2", server_id,
               note_id);
  });
}

// If "a" was pending and set_summary_server_id has since stored "b", clearing "a" matches no row
// and "b" stays pending.
Status clear_summary_server_id(History& h, std::int64_t note_id, const std::string& server_id) {
  return h.run([&](Connection& c) {
    return run(c.get(),
               "UPDATE notes SET summary_server_id = NULL WHERE id = ?1 AND summary_server_id = ?2",
               note_id, server_id);
  });
}

Result<std::vector<IdText>> notes_with_pending_summary(History& h) {
  return read_id_texts(
      h, "SELECT id, summary_server_id FROM notes WHERE summary_server_id IS NOT NULL");
}

// In the query, a NULL summary, a missing `summary` member and an empty one all come to '' and
// match; a text of spaces alone does not. json_valid has to guard json_extract, which raises an
// error on malformed JSON and would fail the whole list.
Result<std::vector<std::int64_t>> notes_without_summary(History& h) {
  return h.run([](Connection& c) -> Result<std::vector<std::int64_t>> {
    // Forty words are looked for in the note's kept turns, their part of the body read only as
    // far as the turn that reaches them: the transcript itself runs to megabytes. Only a note
    // without kept turns reads the transcript and, when that is empty too, the text an import
    // kept as its own notes.
    ReadTransaction snapshot(c.get());
    // The notes are found through kUnsummarizedIndex, whose condition this one repeats word for
    // word; a summary that doesn't read as JSON is none.
    Stmt s(c,
           "SELECT id FROM notes WHERE summary_server_id IS NULL "
           "AND COALESCE(CASE WHEN json_valid(summary) THEN json_extract(summary, '$.summary') "
           "END, '') = '' ORDER BY created_ms DESC, id DESC");
    if (!s.ok()) return err(s.error());
    CachedStmt whole(c,
                     "SELECT segments, CASE WHEN imported IS NOT NULL THEN my_notes ELSE '' END "
                     "FROM notes WHERE id = ?1");
    TurnReader turns(c);
    std::vector<std::int64_t> out;
    STORE_CHECK(each_row(s, [&](Stmt& r) -> Status {
      STORE_TRY(id, r.int64(0));
      STORE_TRY(said_in_turns, turns.says_at_least(id, kMinSummaryWords));
      // An empty optional means the turns can't decide and the transcript must be read. A false
      // inside it is an answer: the note is too short and is skipped without that read.
      if (said_in_turns) {
        if (*said_in_turns) out.push_back(id);
        return {};
      }
      if (!whole->ok()) return err(whole->error());
      // The statement is shared by all notes of the loop, so it is reset before the next id is
      // bound.
      whole->reset();
      whole->bind(id);
      STORE_TRY(row, whole->step());
      if (!row) return {};
      STORE_TRY(stored, whole->text_view(0));
      // `stored` is a view into the statement's current row, so it is parsed before the reset
      // below.
      STORE_TRY(segments, read_transcript(c.get(), id, stored));
      STORE_TRY(plain, whole->text(1));
      whole->reset();
      std::vector<Segment> words =
          segments.empty() ? segments_from_text(plain) : std::move(segments);
      // The limit is inclusive: 40 words qualify, 39 do not.
      if (count_words(words, kMinSummaryWords) >= kMinSummaryWords) out.push_back(id);
      return {};
    }));
    return out;
  });
}

Result<std::uint64_t> count_notes_before(History& h, std::optional<std::int64_t> before_ms) {
  return h.run([&](Connection& c) -> Result<std::uint64_t> {
    STORE_TRY(n, query_int(c.get(),
                           "SELECT count(*) FROM notes WHERE created_ms < ?1 AND state <> "
                           "'recording'",
                           before_ms.value_or(kMaxI64)));
    // A negative value cast to unsigned would turn into a huge count, so it is held at 0 first.
    return static_cast<std::uint64_t>(n < 0 ? 0 : n);
  });
}

}  // namespace vesko::store
