// Note listing, searching, ranking, tags and question seeds.
#include "store/queries.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_set>
#include <variant>

#include "base/text.h"
#include "records/summary.h"
#include "store/kept_turns.h"
#include "store/library.h"
#include "store/note_tags.h"
#include "store/rows.h"
#include "store/todos.h"
#include "store/words.h"

namespace vesko::store {

namespace {

constexpr std::int64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();

// A word of one or two characters: the trigram index can't find it, so it is looked for in the
// note's searchable text kept beside the index (title, tags, speakers, my notes, the summary's
// texts, bookmark labels and what was said), never in the stored JSON around them, whose field
// names would otherwise match "te" or ":" in every note.
constexpr std::string_view kShortWordMatch =
    "id IN (SELECT rowid FROM notes_fts WHERE ulower(body) LIKE ? ESCAPE '\\')";
// The same for a word of ASCII characters only: SQLite's LIKE ignores the case of ASCII letters
// itself, which spares lower-casing every note's whole text by the Unicode mapping (the only
// text it then misses is a non-ASCII capital whose small letter is ASCII, such as the Kelvin
// sign).
constexpr std::string_view kShortAsciiWordMatch =
    "id IN (SELECT rowid FROM notes_fts WHERE body LIKE ? ESCAPE '\\')";

using Value = std::variant<std::int64_t, std::string>;

Result<std::vector<Note>> read_notes(Stmt& s) {
  return read_rows<Note>(s, note_from_row);
}

// The conditions of a NotesQuery after "WHERE", with the values they bind in order.
struct Filter {
  std::string from = "notes";
  std::string sql;
  std::vector<Value> values;
  std::string order = "created_ms DESC, id DESC";
};

// The lists it serves order by date, newest first, and at one moment the higher id first: the
// order of a walk of the date index, and of the tag table's index, which leads a query for a
// tag so that it reads only that tag's notes, already in order.
//
// With `by_date`, the notes are walked in the date index and looked up in the sets the words
// find, instead of each note those sets hold being looked up in the table: a note's row is
// about a page of its own, the index holds thousands of notes a page.
Filter notes_filter(const NotesQuery& q, bool by_date = false) {
  Filter f;
  if (q.tag && !q.tag->empty()) {
    f.from = kTagFrom;
    f.sql = kTagWhere;
    f.order = kTagOrder;
    f.values.emplace_back(*q.tag);
  } else {
    f.sql = "created_ms >= ? AND created_ms < ?";
  }
  f.values.emplace_back(q.fromMs.value_or(0));
  f.values.emplace_back(q.toMs.value_or(kMaxI64));
  std::vector<std::string> conditions;
  for (auto piece : split_white_space(q.text)) {
    std::string word = lower(piece);
    if (to_u32(word).size() < 3) {
      conditions.emplace_back(is_ascii(word) ? kShortAsciiWordMatch : kShortWordMatch);
      f.values.emplace_back(like_pattern(word));
    } else {
      conditions.emplace_back(std::string(by_date ? "+" : "") +
                              "id IN (SELECT rowid FROM notes_fts WHERE notes_fts MATCH ?)");
      f.values.emplace_back(quote_term(word));
    }
  }
  if (!conditions.empty()) {
    f.sql += " AND (";
    for (std::size_t i = 0; i < conditions.size(); ++i) {
      if (i) f.sql += q.any ? " OR " : " AND ";
      f.sql += conditions[i];
    }
    f.sql += ")";
  }
  return f;
}

void bind_all(Stmt& s, const std::vector<Value>& values) {
  for (const auto& v : values) std::visit([&](const auto& x) { s.bind(x); }, v);
}

Result<std::vector<Note>> list_notes_locked(sqlite3* db, const NotesQuery& q,
                                            std::int64_t limit = kMaxListedNotes) {
  Filter f = notes_filter(q);
  Stmt s(db, "SELECT " + std::string(kNoteColumns) + " FROM " + f.from + " WHERE " + f.sql +
                 " ORDER BY " + f.order + " LIMIT " + std::to_string(limit));
  if (!s.ok()) return err(s.error());
  bind_all(s, f.values);
  return read_notes(s);
}

// kNoteColumns with the transcript left unread (an empty list in its place), then its digest.
constexpr std::string_view kNoteHeadColumns =
    "id, created_ms, title, seconds, '[]', my_notes, tags, audio_path, transcript_path, error, "
    "summary, summary_server_id IS NOT NULL, bookmarks, state, imported, speakers, lead";

Result<NoteHead> head_from_row(const Stmt& row) {
  NoteHead head;
  STORE_TRY(note, note_from_row(row));
  STORE_TRY(speakers, row.text(15));
  STORE_TRY(lead, row.text(16));
  head.note = std::move(note);
  if (auto list = read_strings(speakers)) head.speakers = std::move(*list);
  head.lead = std::move(lead);
  return head;
}

Result<std::vector<NoteHead>> read_heads(Stmt& s) {
  return read_rows<NoteHead>(s, head_from_row);
}

// A stored list of names (tags, speakers) as write_strings writes it: `["a","b"]`, read in one
// pass when it is in that form and plain ASCII without escapes; any other text goes to the JSON
// reader. A list that doesn't read is empty.
std::vector<std::string> stored_names(std::string_view text) {
  std::vector<std::string> out;
  const std::size_t end = text.size() - 1;
  bool plain = text.size() >= 2 && text.front() == '[' && text.back() == ']';
  if (plain) out.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '"')) / 2);
  for (std::size_t i = 1; plain && i < end;) {
    std::size_t close = i + 1;
    while (close < end && text[close] != '"') {
      const auto c = static_cast<unsigned char>(text[close]);
      if (c < 0x20 || c >= 0x80 || c == '\\') break;
      ++close;
    }
    plain = text[i] == '"' && close < end && text[close] == '"';
    if (!plain) break;
    out.emplace_back(text.substr(i + 1, close - i - 1));
    i = close + 1;
    if (i < end) plain = text[i++] == ',' && i < end;
  }
  if (plain) return out;
  out.clear();
  if (auto list = read_strings(text)) out = std::move(*list);
  return out;
}

std::string id_list(const std::vector<std::int64_t>& ids) {
  std::string out;
  for (std::int64_t id : ids) {
    if (!out.empty()) out += ',';
    out += std::to_string(id);
  }
  return out;
}

// The heads of the notes with these ids, in the order of `ids`.
Result<std::vector<NoteHead>> heads_by_id(sqlite3* db, const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return std::vector<NoteHead>();
  Stmt s(db, "SELECT " + std::string(kNoteHeadColumns) + " FROM notes WHERE id IN (" +
                 id_list(ids) + ")");
  if (!s.ok()) return err(s.error());
  STORE_TRY(found, read_heads(s));
  std::unordered_map<std::int64_t, std::size_t> at;
  for (std::size_t i = 0; i < found.size(); ++i) at.emplace(found[i].note.id, i);
  std::vector<NoteHead> out;
  for (std::int64_t id : ids)
    if (auto it = at.find(id); it != at.end()) out.push_back(std::move(found[it->second]));
  return out;
}

constexpr std::string_view kRanked =
    " FROM notes_fts f JOIN notes ON notes.id = f.rowid "
    "WHERE notes_fts MATCH ?1 AND created_ms >= ?2 AND created_ms < ?3 "
    "ORDER BY f.rank LIMIT ?4";

std::string join_or(const std::vector<std::string>& terms) {
  std::string out;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (i) out += " OR ";
    out += terms[i];
  }
  return out;
}

std::int64_t as_limit(std::uint64_t n) {
  return n > static_cast<std::uint64_t>(kMaxI64) ? kMaxI64 : static_cast<std::int64_t>(n);
}

Status fill_todos(sqlite3* db, std::vector<Note>& notes) {
  for (auto& n : notes) STORE_CHECK(load_note_todos(db, n));
  return {};
}

}  // namespace

std::string quote_term(std::string_view term) {
  std::string out = "\"";
  for (char ch : term) {
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
  return out;
}

std::string match_terms(const std::vector<std::string>& terms, std::string_view joiner) {
  std::string match;
  for (const auto& t : terms) {
    if (!match.empty()) match += joiner;
    match += quote_term(t);
  }
  return match;
}

std::string like_pattern(std::string_view word) {
  std::string out = "%";
  for (char ch : word) {
    if (ch == '\\' || ch == '%' || ch == '_') out += '\\';
    out += ch;
  }
  out += '%';
  return out;
}

std::vector<std::string> trigram_terms(std::string_view word) {
  std::vector<std::string> out;
  std::u32string chars = to_u32(word);
  for (std::size_t i = 0; i + 3 <= chars.size(); ++i) {
    std::string run;
    for (std::size_t k = i; k < i + 3; ++k) append_utf8(run, chars[k]);
    out.push_back(quote_term(run));
  }
  return out;
}

Result<std::vector<Note>> list_notes(History& h, const NotesQuery& q) {
  return h.run([&](Connection& c) { return list_notes_locked(c.get(), q); });
}

Result<std::uint64_t> count_notes(History& h, const NotesQuery& q) {
  return h.run([&](Connection& c) -> Result<std::uint64_t> {
    Filter f = notes_filter(q);
    Stmt s(c, "SELECT count(*) FROM " + f.from + " WHERE " + f.sql);
    if (!s.ok()) return err(s.error());
    bind_all(s, f.values);
    STORE_TRY(row, s.step());
    if (!row) return err("The query returned no row.");
    STORE_TRY(n, s.int64(0));
    return static_cast<std::uint64_t>(n);
  });
}

Result<std::vector<NoteHead>> list_note_heads(History& h, const NotesQuery& q, std::uint64_t offset,
                                              std::uint64_t limit) {
  return h.run([&](Connection& c) -> Result<std::vector<NoteHead>> {
    Filter f = notes_filter(q);
    Stmt s(c, "SELECT " + std::string(kNoteHeadColumns) + " FROM " + f.from + " WHERE " + f.sql +
                  " ORDER BY " + f.order + " LIMIT ? OFFSET ?");
    if (!s.ok()) return err(s.error());
    bind_all(s, f.values);
    s.bind(as_limit(limit)).bind(as_limit(offset));
    return read_heads(s);
  });
}

Result<NotePage> first_note_heads(History& h, const NotesQuery& q, std::uint64_t limit) {
  return h.run([&](Connection& c) -> Result<NotePage> {
    Filter f = notes_filter(q, true);
    Stmt s(c, "SELECT id FROM " + f.from + " WHERE " + f.sql + " ORDER BY " + f.order);
    if (!s.ok()) return err(s.error());
    bind_all(s, f.values);
    NotePage out;
    STORE_TRY(ids_found, read_rows<std::int64_t>(s, [](Stmt& r) { return r.int64(0); }));
    out.ids = std::move(ids_found);
    out.total = out.ids.size();
    const std::vector<std::int64_t> ids(
        out.ids.begin(), out.ids.begin() + static_cast<std::ptrdiff_t>(
                                               std::min<std::uint64_t>(limit, out.ids.size())));
    STORE_TRY(heads, heads_by_id(c.get(), ids));
    if (heads.size() != ids.size()) return err("A note changed while it was read.");
    out.notes = std::move(heads);
    return out;
  });
}

Result<std::vector<NoteHead>> note_heads(History& h, const std::vector<std::int64_t>& ids) {
  return h.run([&](Connection& c) { return heads_by_id(c.get(), ids); });
}

Status for_each_transcript(
    History& h, const std::vector<std::int64_t>& ids,
    const std::function<void(std::int64_t, const std::vector<Segment>&)>& each) {
  if (ids.empty()) return {};
  return h.run([&](Connection& c) -> Status {
    ReadTransaction snapshot(c.get());
    Stmt s(c, "SELECT id, segments FROM notes WHERE id IN (" + id_list(ids) + ")");
    if (!s.ok()) return err(s.error());
    return each_row(s, [&](Stmt& r) -> Status {
      STORE_TRY(id, r.int64(0));
      STORE_TRY(stored, r.text_view(1));
      STORE_TRY(segments, read_transcript(c.get(), id, stored));
      each(id, segments);
      return {};
    });
  });
}

Result<StemRanking> rank_notes_by_stems(History& h, const std::vector<std::string>& stems,
                                        std::optional<std::int64_t> start_ms,
                                        std::optional<std::int64_t> end_ms, std::uint64_t limit) {
  StemRanking out;
  if (stems.empty()) return out;
  // One row per note and stem entry it holds: the count is the note's score.
  std::string matches;
  for (std::size_t i = 0; i < stems.size(); ++i) {
    if (i) matches += " UNION ALL ";
    matches += "SELECT rowid AS id FROM notes_stems WHERE notes_stems MATCH ?";
  }
  const std::string sql = "SELECT notes.id, count(*) AS score FROM (" + matches +
                          ") m JOIN notes ON notes.id = m.id "
                          "WHERE created_ms >= ? AND created_ms < ? GROUP BY notes.id "
                          "ORDER BY score DESC, created_ms DESC";
  return h.run([&](Connection& c) -> Result<StemRanking> {
    Stmt s(c, sql);
    if (!s.ok()) return err(s.error());
    for (const auto& stem : stems) s.bind(quote_term(stem));
    s.bind(start_ms.value_or(0)).bind(end_ms.value_or(kMaxI64));
    std::vector<std::int64_t> ids;
    STORE_CHECK(each_row(s, [&](Stmt& r) -> Status {
      ++out.total;
      if (ids.size() >= limit) return {};
      STORE_TRY(id, r.int64(0));
      STORE_TRY(score, r.int64(1));
      ids.push_back(id);
      out.scores.push_back(static_cast<std::uint64_t>(score));
      return {};
    }));
    STORE_TRY(heads, heads_by_id(c.get(), ids));
    if (heads.size() != ids.size()) return err("A note changed while it was read.");
    out.notes = std::move(heads);
    return std::move(out);
  });
}

Result<std::vector<NoteListItem>> list_note_items(History& h, const NotesQuery& q,
                                                  std::uint64_t limit) {
  // Only what a row shows is read: its snippet as kept beside the note, the transcript's
  // speakers instead of the transcript.
  return h.run([&](Connection& c) -> Result<std::vector<NoteListItem>> {
    Filter f = notes_filter(q);
    const std::string sql =
        "SELECT id, created_ms, title, seconds, tags, speakers, snippet, "
        "audio_path IS NOT NULL, state, imported IS NOT NULL FROM " +
        f.from + " WHERE " + f.sql + " ORDER BY " + f.order + " LIMIT ?";
    // A list without words is one of two statements (by date, by tag), kept prepared: for a
    // short list, preparing the join took a third of the time. A list searched by words is
    // prepared each time: its statement has a condition per word, of three kinds (the
    // full-text index; for a word of one or two characters, LIKE on the text as it is when the
    // word is ASCII, else on the text lower-cased) in the words' order, joined for all or any
    // of them, with a tag or without, far more shapes than a connection should keep.
    std::optional<CachedStmt> kept;
    std::optional<Stmt> made;
    if (split_white_space(q.text).empty())
      kept.emplace(c, sql);
    else
      made.emplace(c, sql);
    Stmt& s = kept ? **kept : *made;
    if (!s.ok()) return err(s.error());
    bind_all(s, f.values);
    const std::int64_t most = std::min<std::int64_t>(as_limit(limit), kMaxListedNotes);
    s.bind(most);
    // Room for the longest list at once: growing it row by row moves every row read so far
    // again and again.
    std::vector<NoteListItem> out;
    out.reserve(static_cast<std::size_t>(most));
    STORE_CHECK(each_row(s, [&](Stmt& r) -> Status {
      // The texts that are only parsed are read in place, valid until the next step.
      STORE_TRY(id, r.int64(0));
      STORE_TRY(created, r.int64(1));
      STORE_TRY(title, r.text_view(2));
      STORE_TRY(seconds, r.real(3));
      STORE_TRY(tags, r.text_view(4));
      STORE_TRY(speakers, r.text_view(5));
      STORE_TRY(snippet, r.text_view(6));
      STORE_TRY(audio, r.int64(7));
      STORE_TRY(state, r.text_view(8));
      STORE_TRY(imported, r.int64(9));
      NoteListItem& item = out.emplace_back();
      item.id = id;
      item.created_ms = created;
      item.title = title;
      item.seconds = seconds;
      item.tags = stored_names(tags);
      item.speakers = stored_names(speakers);
      item.snippet = snippet;
      item.has_audio = audio != 0;
      item.state = parse_note_state(state);
      item.imported = imported != 0;
      return {};
    }));
    return out;
  });
}

Result<std::vector<Note>> rank_notes(History& h, const std::vector<std::string>& words,
                                     std::optional<std::int64_t> start_ms,
                                     std::optional<std::int64_t> end_ms, std::uint64_t limit) {
  std::vector<std::string> long_words;
  for (const auto& w : words)
    if (to_u32(w).size() >= 3) long_words.push_back(w);

  if (long_words.empty()) {
    NotesQuery q;
    for (std::size_t i = 0; i < words.size(); ++i) q.text += (i ? " " : "") + words[i];
    q.fromMs = start_ms;
    q.toMs = end_ms;
    q.any = true;
    // Only as many notes as are kept are read whole.
    const std::int64_t kept = std::min<std::int64_t>(as_limit(limit), kMaxListedNotes);
    return h.run([&](Connection& c) -> Result<std::vector<Note>> {
      STORE_TRY(notes, list_notes_locked(c.get(), q, kept));
      STORE_CHECK(fill_todos(c.get(), notes));
      return notes;
    });
  }

  return h.run([&](Connection& c) -> Result<std::vector<Note>> {
    sqlite3* db = c.get();
    auto ranked = [&](const std::string& match, std::uint64_t n) -> Result<std::vector<Note>> {
      Stmt s(db, "SELECT " + std::string(kNoteColumns) + std::string(kRanked));
      if (!s.ok()) return err(s.error());
      s.bind(match).bind(start_ms.value_or(0)).bind(end_ms.value_or(kMaxI64)).bind(as_limit(n));
      return read_notes(s);
    };
    std::vector<std::string> quoted;
    for (const auto& w : long_words) quoted.push_back(quote_term(w));
    STORE_TRY(result, ranked(join_or(quoted), limit));
    std::unordered_set<std::int64_t> seen;
    for (const auto& n : result) seen.insert(n.id);

    // Only a word no note holds brings in near notes, and only while there is room for them.
    for (const auto& w : long_words) {
      if (to_u32(w).size() <= 4 || result.size() >= limit) continue;
      STORE_TRY(held,
                query_int(db, "SELECT EXISTS (SELECT 1 FROM notes_fts WHERE notes_fts MATCH ?1)",
                          quote_term(w)));
      if (held != 0) continue;
      STORE_TRY(near, ranked(join_or(trigram_terms(w)), limit - result.size()));
      for (auto& n : near)
        if (seen.insert(n.id).second) result.push_back(std::move(n));
    }
    STORE_CHECK(fill_todos(db, result));
    return result;
  });
}

Result<std::vector<std::string>> note_tags(History& h) {
  STORE_TRY(counts, note_tag_counts(h));
  std::vector<std::string> out;
  out.reserve(counts.size());
  for (auto& [tag, n] : counts) out.push_back(std::move(tag));
  return out;
}

Result<std::vector<std::pair<std::string, std::int64_t>>> note_tag_counts(History& h) {
  return h.run([](Connection& c) -> Result<std::vector<std::pair<std::string, std::int64_t>>> {
    Stmt s(c, "SELECT tag, count(*) FROM note_tags GROUP BY tag ORDER BY tag");
    if (!s.ok()) return err(s.error());
    using TagCount = std::pair<std::string, std::int64_t>;
    return read_rows<TagCount>(s, [](Stmt& r) -> Result<TagCount> {
      STORE_TRY(tag, r.text(0));
      STORE_TRY(n, r.int64(1));
      return TagCount(std::move(tag), n);
    });
  });
}

Result<SuggestionSeeds> ask_suggestion_data(History& h) {
  return h.run([](Connection& c) -> Result<SuggestionSeeds> {
    sqlite3* db = c.get();
    SuggestionSeeds seeds;
    std::vector<std::pair<std::int64_t, std::string>> titled;
    {
      Stmt s(db,
             "SELECT id, title FROM notes WHERE trim(title) <> '' "
             "ORDER BY created_ms DESC LIMIT 4");
      if (!s.ok()) return err(s.error());
      STORE_CHECK(each_row(s, [&](Stmt& r) -> Status {
        STORE_TRY(id, r.int64(0));
        STORE_TRY(title, r.text(1));
        titled.emplace_back(id, std::move(title));
        return {};
      }));
    }
    if (!titled.empty()) seeds.latest_title = titled.front().second;
    for (std::size_t i = 1; i < titled.size() && !seeds.speaker_note; ++i) {
      // The digest's speakers stand in the order they first speak, as the transcript's turns.
      Stmt s(db,
             "SELECT j.value FROM notes, json_each(CASE WHEN json_valid(notes.speakers) THEN "
             "notes.speakers ELSE '[]' END) j WHERE notes.id = ?1 AND j.type = 'text' AND "
             "j.value NOT LIKE 'Speaker %' LIMIT 1");
      if (!s.ok()) return err(s.error());
      s.bind(titled[i].first);
      STORE_TRY(row, s.step());
      if (!row) continue;
      STORE_TRY(speaker, s.text(0));
      seeds.speaker_note.emplace(std::move(speaker), titled[i].second);
    }
    STORE_TRY(todos, query_int(db,
                               "SELECT EXISTS(SELECT 1 FROM todo_mine) OR EXISTS("
                               "SELECT 1 FROM (SELECT summary FROM notes ORDER BY created_ms "
                               "DESC LIMIT 30) WHERE json_valid(summary) "
                               "AND json_array_length(json_extract(summary, '$.action_items')) "
                               "> 0)"));
    seeds.has_todos = todos != 0;
    return seeds;
  });
}

}  // namespace vesko::store
