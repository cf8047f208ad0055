// Note listing, searching, ranking, tags and question seeds.
#include "store/queries.h"

#include <limits>
#include <unordered_set>
#include <variant>

#include "base/text.h"
#include "store/library.h"
#include "store/todos.h"
#include "store/words.h"

namespace vesko::store {

namespace {

constexpr std::int64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();

// A word of one or two characters: the trigram index can't find it, so it is looked for in
// the title, my notes, the stored segments text, the bookmark labels and the summary's texts
// (apart from its suggested tags, style and headings).
constexpr std::string_view kFiveFieldMatch =
    "((ulower(title) LIKE ? ESCAPE '\\' OR ulower(my_notes) LIKE ? ESCAPE '\\' "
    "OR ulower(segments) LIKE ? ESCAPE '\\' "
    "OR EXISTS (SELECT 1 FROM json_each(notes.bookmarks) "
    "WHERE ulower(COALESCE(json_extract(value, '$.label'), '')) LIKE ? ESCAPE '\\') "
    "OR EXISTS (SELECT 1 FROM json_tree(json_remove(notes.summary, '$.suggested_tags', "
    "'$.style', '$.actions_heading')) "
    "WHERE type = 'text' AND key IS NOT 'heading' AND ulower(value) LIKE ? ESCAPE '\\')))";

using Value = std::variant<std::int64_t, std::string>;

Result<std::vector<Note>> read_notes(Stmt& s) {
  std::vector<Note> out;
  for (;;) {
    STORE_TRY(row, s.step());
    if (!row) return out;
    STORE_TRY(n, note_from_row(s));
    out.push_back(std::move(n));
  }
}

// The conditions of a NotesQuery after "WHERE", with the values they bind in order.
struct Filter {
  std::string sql;
  std::vector<Value> values;
};

Filter notes_filter(const NotesQuery& q) {
  Filter f{"created_ms >= ? AND created_ms < ?", {q.fromMs.value_or(0), q.toMs.value_or(kMaxI64)}};
  if (q.tag && !q.tag->empty()) {
    f.sql += " AND EXISTS (SELECT 1 FROM json_each(notes.tags) WHERE value = ?)";
    f.values.emplace_back(*q.tag);
  }
  std::vector<std::string> conditions;
  for (auto piece : split_white_space(q.text)) {
    std::string word = lower(piece);
    if (to_u32(word).size() < 3) {
      conditions.emplace_back(kFiveFieldMatch);
      std::string pattern = like_pattern(word);
      for (int i = 0; i < 5; ++i) f.values.emplace_back(pattern);
    } else {
      conditions.emplace_back("id IN (SELECT rowid FROM notes_fts WHERE notes_fts MATCH ?)");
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

Result<std::vector<Note>> list_notes_locked(sqlite3* db, const NotesQuery& q) {
  Filter f = notes_filter(q);
  Stmt s(db, "SELECT " + std::string(kNoteColumns) + " FROM notes WHERE " + f.sql +
                 " ORDER BY created_ms DESC LIMIT " + std::to_string(kMaxListedNotes));
  if (!s.ok()) return err(s.error());
  bind_all(s, f.values);
  return read_notes(s);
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
    Stmt s(c, "SELECT count(*) FROM notes WHERE " + f.sql);
    if (!s.ok()) return err(s.error());
    bind_all(s, f.values);
    STORE_TRY(row, s.step());
    if (!row) return err("The query returned no row.");
    STORE_TRY(n, s.int64(0));
    return static_cast<std::uint64_t>(n);
  });
}

Result<std::vector<NoteListItem>> list_note_items(History& h, const NotesQuery& q) {
  STORE_TRY(notes, list_notes(h, q));
  std::vector<NoteListItem> out;
  out.reserve(notes.size());
  for (auto& n : notes) {
    NoteListItem item;
    item.id = n.id;
    item.created_ms = n.created_ms;
    item.speakers = distinct_speakers(n.segments);
    item.snippet = note_snippet(n.my_notes, n.summary, n.segments);
    item.title = std::move(n.title);
    item.seconds = n.seconds;
    item.tags = std::move(n.tags);
    item.has_audio = n.audio_path.has_value();
    item.state = n.state;
    item.imported = n.imported.has_value();
    out.push_back(std::move(item));
  }
  return out;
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
    STORE_TRY(notes, list_notes(h, q));
    if (notes.size() > limit) notes.resize(limit);
    return h.run([&](Connection& c) -> Result<std::vector<Note>> {
      STORE_CHECK(fill_todos(c.get(), notes));
      return std::move(notes);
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

    for (const auto& w : long_words) {
      if (to_u32(w).size() <= 4) continue;
      STORE_TRY(count, query_int(db, "SELECT count(*) FROM notes_fts WHERE notes_fts MATCH ?1",
                                 quote_term(w)));
      if (count != 0 || result.size() >= limit) continue;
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
    Stmt s(c,
           "SELECT value, count(*) FROM notes, json_each(notes.tags) GROUP BY value "
           "ORDER BY value");
    if (!s.ok()) return err(s.error());
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (;;) {
      STORE_TRY(row, s.step());
      if (!row) return out;
      STORE_TRY(tag, s.text(0));
      STORE_TRY(n, s.int64(1));
      out.emplace_back(std::move(tag), n);
    }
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
      for (;;) {
        STORE_TRY(row, s.step());
        if (!row) break;
        STORE_TRY(id, s.int64(0));
        STORE_TRY(title, s.text(1));
        titled.emplace_back(id, std::move(title));
      }
    }
    if (!titled.empty()) seeds.latest_title = titled.front().second;
    for (std::size_t i = 1; i < titled.size() && !seeds.speaker_note; ++i) {
      Stmt s(db,
             "SELECT json_extract(j.value, '$.speaker') FROM notes, json_each(notes.segments) j "
             "WHERE notes.id = ?1 AND json_extract(j.value, '$.speaker') IS NOT NULL "
             "AND json_extract(j.value, '$.speaker') NOT LIKE 'Speaker %' LIMIT 1");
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
