// Rebuilding notes in its current layout. SQLite can neither reorder columns nor make an id
// AUTOINCREMENT in place, so an older table is copied into a new one, which then takes its
// name.
#include "store/note_layout.h"

#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "records/summary.h"
#include "store/library.h"
#include "store/rows.h"
#include "store/words.h"

namespace vesko::store {

namespace {

struct OldColumn {
  std::string name;
  std::string type;
  bool not_null = false;
  std::optional<std::string> default_value;
};

Result<std::vector<OldColumn>> notes_columns(sqlite3* db) {
  Stmt s(db, "SELECT name, type, \"notnull\", dflt_value FROM pragma_table_info('notes')");
  if (!s.ok()) return err(s.error());
  return read_rows<OldColumn>(s, [](Stmt& r) -> Result<OldColumn> {
    OldColumn c;
    STORE_TRY(name, r.text(0));
    STORE_TRY(type, r.text(1));
    STORE_TRY(not_null, r.int64(2));
    STORE_TRY(dflt, r.opt_text(3));
    c.name = std::move(name);
    c.type = std::move(type);
    c.not_null = not_null != 0;
    c.default_value = std::move(dflt);
    return c;
  });
}

std::set<std::string> layout_names() {
  std::set<std::string> out;
  std::string_view rest = kNotesTableColumns;
  while (!rest.empty()) {
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\n')) rest.remove_prefix(1);
    std::size_t space = rest.find(' ');
    out.emplace(rest.substr(0, space));
    std::size_t next = rest.find(",\n");
    rest = next == rest.npos ? std::string_view() : rest.substr(next + 2);
  }
  return out;
}

std::string quoted_name(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

// Every note's digest and stems made from its columns; its full-text body is already there.
Status index_all(sqlite3* db, UpdateTicker& ticker) {
  return for_each_note_row(db, [&](const Stmt& r) -> Status {
    ticker.tick();
    STORE_TRY(note, note_from_row(r));
    STORE_CHECK(write_note_stems(db, note));
    return write_note_digest(db, note);
  });
}

// The text of a stored summary's "summary" member, read in place (or into `scratch` when it
// holds escapes); none when the summary is no JSON object the program can read or the member
// is not a string.
std::optional<std::string_view> summary_text_of(std::string_view stored, std::string& scratch) {
  try {
    json::Reader r(stored);
    if (r.peek() != json::Reader::Tok::object) return std::nullopt;
    r.begin_object("struct NoteSummary");
    std::optional<std::string_view> text;
    std::string key_scratch;
    std::string_view key;
    while (r.next_key(key, key_scratch)) {
      r.value();
      if (key == "summary" && !text && r.peek() == json::Reader::Tok::string)
        text = r.read_string_view(scratch);
      else
        r.skip_value();
    }
    r.end_object();
    r.finish();
    return text;
  } catch (const json::Error&) {
    return std::nullopt;
  }
}

// note_list_snippet(my_notes, summary, lead): the list snippet of a row from its stored
// columns, as note_snippet gives it for the note read whole: my notes, else the stored
// summary's text, else the snippet of what was said. A summary that doesn't read shows what
// was said.
void list_snippet_fn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const std::string_view my_notes = value_text(argv[0]);
  std::string out;
  if (has_non_space(my_notes)) {
    out = note_snippet(my_notes, std::nullopt, {});
  } else {
    std::string scratch;
    std::optional<std::string_view> summary;
    if (sqlite3_value_type(argv[1]) == SQLITE_TEXT)
      summary = summary_text_of(value_text(argv[1]), scratch);
    out = summary && has_non_space(*summary) ? note_snippet(*summary, std::nullopt, {})
                                             : std::string(value_text(argv[2]));
  }
  sqlite3_result_text64(ctx, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

bool has_column(const std::vector<OldColumn>& columns, std::string_view name) {
  for (const auto& c : columns)
    if (c.name == name) return true;
  return false;
}

}  // namespace

Status write_note_digest(sqlite3* db, const Note& note) {
  return run(db, "UPDATE notes SET speakers = ?1, lead = ?2, snippet = ?3 WHERE id = ?4",
             write_strings(distinct_speakers(note.segments)),
             note_snippet("", std::nullopt, note.segments),
             note_snippet(note.my_notes, note.summary, note.segments), note.id);
}

Status write_note_stems(sqlite3* db, const Note& note) {
  STORE_CHECK(run(db, "DELETE FROM notes_stems WHERE rowid = ?1", note.id));
  return run(db, "INSERT INTO notes_stems(rowid, stems) VALUES (?1, ?2)", note.id,
             note_stems(note));
}

namespace {

Result<bool> notes_digested(sqlite3* db) {
  return query_exists(db,
                      "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'notes' AND "
                      "sql LIKE '%AUTOINCREMENT%'");
}

Result<std::optional<std::uint64_t>> notes_layout_due(sqlite3* db) {
  // A table with growing ids has the digest of each transcript; only the list snippet, added
  // since, may be missing, and is then made from the stored columns during the copy.
  STORE_TRY(digested, notes_digested(db));
  STORE_TRY(old, notes_columns(db));
  if (digested && has_column(old, "snippet")) return std::optional<std::uint64_t>();
  STORE_TRY(rows, query_int(db, "SELECT count(*) FROM notes"));
  // A table without the digest is read twice: copied, then every note indexed.
  const auto n = static_cast<std::uint64_t>(rows);
  return std::optional<std::uint64_t>(digested ? n : 2 * n);
}

Status migrate_notes_layout(sqlite3* db, UpdateTicker& ticker) {
  STORE_TRY(digested, notes_digested(db));
  STORE_TRY(old, notes_columns(db));
  const std::set<std::string> known = layout_names();
  std::string definition = std::string(kNotesTableColumns);
  std::string kept;
  // A column this layout doesn't know (one added by a later version of the program that was
  // then replaced by this one) keeps its definition, after the layout's own.
  for (const auto& c : old) {
    if (!kept.empty()) kept += ", ";
    kept += quoted_name(c.name);
    if (known.count(c.name)) continue;
    definition += ",\n  " + quoted_name(c.name) + " " + c.type;
    if (c.not_null) definition += " NOT NULL";
    if (c.default_value) definition += " DEFAULT " + *c.default_value;
  }
  std::string written = kept;
  std::string read = kept;
  if (digested) {
    if (sqlite3_create_function_v2(db, "note_list_snippet", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                   nullptr, &list_snippet_fn, nullptr, nullptr,
                                   nullptr) != SQLITE_OK)
      return err(db_error(db));
    written += ", snippet";
    read += ", note_list_snippet(my_notes, summary, lead)";
  }
  // The counter goes with the old table: taken first, so that an id given to a note deleted
  // since (the newest, say) is never given again.
  STORE_TRY(counter, query_int(db,
                               "SELECT COALESCE((SELECT seq FROM sqlite_sequence WHERE name = "
                               "'notes'), 0)"));
  STORE_CHECK(exec(db, "DROP TABLE IF EXISTS notes_rebuilt"));
  STORE_CHECK(exec(db, ("CREATE TABLE notes_rebuilt (\n  " + definition + "\n)").c_str()));
  STORE_CHECK(exec(db, ("INSERT INTO notes_rebuilt (" + written + ") SELECT " + read +
                        " FROM notes WHERE layout_tick()")
                           .c_str()));
  STORE_CHECK(exec(db, "DROP TABLE notes"));
  STORE_CHECK(exec(db, "ALTER TABLE notes_rebuilt RENAME TO notes"));
  STORE_CHECK(exec(db, "CREATE INDEX IF NOT EXISTS notes_created ON notes(created_ms)"));
  STORE_CHECK(exec(db, kUnsummarizedIndex));
  // A queued import may name a note made later and deleted since.
  STORE_CHECK(exec(db, "DELETE FROM sqlite_sequence WHERE name = 'notes'"));
  STORE_CHECK(run(db,
                  "INSERT INTO sqlite_sequence (name, seq) SELECT 'notes', max(?1, "
                  "COALESCE((SELECT max(id) FROM notes), 0), "
                  "COALESCE((SELECT max(note_id) FROM import_queue), 0))",
                  counter));
  if (digested) return {};
  return index_all(db, ticker);
}

}  // namespace

const LayoutStep kNotesLayoutStep{"notes", &notes_layout_due, &migrate_notes_layout};

}  // namespace vesko::store
