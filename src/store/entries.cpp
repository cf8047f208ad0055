// Reads and writes of the dictation history.
#include "store/entries.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "store/entry_words.h"
#include "store/fuzzy.h"
#include "store/queries.h"
#include "store/rows.h"
#include "store/word_search.h"
#include "store/words.h"

namespace vesko::store {

namespace {

constexpr std::int64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t kDefaultLimit = 200;
constexpr std::uint64_t kMaxLimit = 2000;
constexpr std::int64_t kFuzzyScan = 20000;

constexpr const char* kEntryColumns = "id, created_ms, kind, text, seconds, language, app";

Result<HistoryEntry> entry_from_row(const Stmt& s, bool fuzzy) {
  HistoryEntry e;
  STORE_TRY(id, s.int64(0));
  STORE_TRY(created, s.int64(1));
  STORE_TRY(kind, s.text(2));
  STORE_TRY(text, s.text(3));
  STORE_TRY(seconds, s.opt_real(4));
  STORE_TRY(language, s.opt_text(5));
  STORE_TRY(app, s.opt_text(6));
  e.id = id;
  e.created_ms = created;
  e.kind = std::move(kind);
  e.text = std::move(text);
  e.seconds = seconds;
  e.language = std::move(language);
  e.app = std::move(app);
  e.fuzzy = fuzzy;
  return e;
}

Result<std::uint64_t> count_of(Stmt& s) {
  STORE_TRY(row, s.step());
  if (!row) return err("The count returned no row.");
  STORE_TRY(n, s.int64(0));
  return static_cast<std::uint64_t>(n < 0 ? 0 : n);
}

Result<std::uint64_t> count_sql(History& h, const char* sql, std::optional<std::int64_t> bound) {
  return h.run([&](Connection& c) -> Result<std::uint64_t> {
    Stmt s(c, sql);
    if (!s.ok()) return err(s.error());
    if (bound) s.bind(*bound);
    return count_of(s);
  });
}

// The delete both operations share: read the rows under `condition`, delete them, make their
// text leave the full-text index, then clear the write-ahead log (and VACUUM when asked).
Result<std::vector<DeletedEntry>> delete_where(History& h, const std::string& condition,
                                               const std::vector<std::int64_t>& values,
                                               bool always_checkpoint, bool vacuum) {
  return h.run([&](Connection& c) -> Result<std::vector<DeletedEntry>> {
    std::vector<DeletedEntry> rows;
    // The rows are read in the transaction that deletes them, so each one's words leave the
    // word list and each one's clip is handed back.
    STORE_CHECK(immediate(c.get(), [&]() -> Status {
      {
        Stmt s(c, "SELECT created_ms, text, audio_path FROM entries WHERE " + condition);
        if (!s.ok()) return err(s.error());
        for (auto v : values) s.bind(v);
        STORE_CHECK(each_row(s, [&](Stmt& r) -> Status {
          STORE_TRY(created, r.int64(0));
          STORE_TRY(text, r.text(1));
          STORE_TRY(audio, r.opt_text(2));
          rows.push_back(DeletedEntry{created, std::move(text), std::move(audio)});
          return {};
        }));
      }
      Stmt s(c, "DELETE FROM entries WHERE " + condition);
      if (!s.ok()) return err(s.error());
      for (auto v : values) s.bind(v);
      STORE_CHECK(s.run());
      std::vector<std::string_view> texts;
      for (const auto& r : rows) texts.push_back(r.text);
      return remove_entry_words(c.get(), texts);
    }));
    // The rows are gone from here on. A failing clean-up must not lose the list: the caller
    // deletes the clips of these rows from it, and without it they would stay on disk.
    clean_up_after_delete(c, {"entries_fts"}, "dictations", !rows.empty(), always_checkpoint,
                          vacuum);
    return rows;
  });
}

}  // namespace

Result<std::int64_t> insert_entry(History& h, const NewEntry& e) {
  return h.run([&](Connection& c) {
    sqlite3* db = c.get();
    return immediate(db, [&]() -> Result<std::int64_t> {
      STORE_CHECK(run(db,
                      "INSERT INTO entries (created_ms, kind, text, seconds, language, app, "
                      "audio_path) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                      e.created_ms, e.kind, e.text, e.seconds, e.language, e.app, e.audio_path));
      auto id = static_cast<std::int64_t>(sqlite3_last_insert_rowid(db));
      STORE_CHECK(add_entry_words(db, e.text));
      return id;
    });
  });
}

Result<std::uint64_t> count_entries(History& h) {
  if (!h.file_exists()) return std::uint64_t{0};
  return count_sql(h, "SELECT count(*) FROM entries", std::nullopt);
}

Result<std::uint64_t> count_entries_before(History& h, std::optional<std::int64_t> before_ms) {
  if (!h.file_exists()) return std::uint64_t{0};
  return count_sql(h, "SELECT count(*) FROM entries WHERE created_ms < ?1",
                   before_ms.value_or(kMaxI64));
}

Result<std::vector<std::string>> entry_audio_paths(History& h) {
  if (!h.file_exists()) return std::vector<std::string>();
  return h.run([](Connection& c) -> Result<std::vector<std::string>> {
    Stmt s(c, "SELECT audio_path FROM entries WHERE audio_path IS NOT NULL");
    if (!s.ok()) return err(s.error());
    return read_rows<std::string>(s, [](Stmt& r) { return r.text(0); });
  });
}

Result<std::vector<DeletedEntry>> delete_entries_before(History& h,
                                                        std::optional<std::int64_t> before_ms) {
  if (!h.file_exists()) return std::vector<DeletedEntry>();
  return delete_where(h, "created_ms < ?1", {before_ms.value_or(kMaxI64)}, false, true);
}

Result<std::vector<DeletedEntry>> delete_entries(History& h, const std::vector<std::int64_t>& ids) {
  if (ids.empty() || !h.file_exists()) return std::vector<DeletedEntry>();
  std::string condition = "id IN (";
  for (std::size_t i = 0; i < ids.size(); ++i) condition += i ? ",?" : "?";
  condition += ")";
  return delete_where(h, condition, ids, true, false);
}

namespace {

// The dictations a search matches: the WHERE clause over `entries` and what it binds, in order
// (the time range, the full-text match when there is one, one pattern per short word).
struct EntryFilter {
  std::string sql;
  std::int64_t start = 0;
  std::int64_t end = kMaxI64;
  std::string match;
  std::vector<std::string> patterns;
  std::vector<std::string> words;  // the query's words in lower case
};

EntryFilter entry_filter(const Query& q) {
  EntryFilter f;
  for (auto piece : split_white_space(q.text)) f.words.push_back(lower(piece));
  std::vector<std::string> long_words, short_words;
  for (const auto& w : f.words) (to_u32(w).size() >= 3 ? long_words : short_words).push_back(w);

  f.start = q.fromMs.value_or(0);
  f.end = q.toMs.value_or(kMaxI64);
  const char* joiner = q.any ? " OR " : " AND ";

  f.sql = "kind = 'dictation' AND created_ms >= ? AND created_ms < ?";
  std::vector<std::string> conditions;
  if (!long_words.empty()) {
    f.match = match_terms(long_words, joiner);
    conditions.push_back("id IN (SELECT rowid FROM entries_fts WHERE entries_fts MATCH ?)");
  }
  for (const auto& w : short_words) {
    f.patterns.push_back(like_pattern(w));
    conditions.push_back("ulower(text) LIKE ? ESCAPE '\\'");
  }
  if (!conditions.empty()) {
    f.sql += " AND (";
    for (std::size_t i = 0; i < conditions.size(); ++i) {
      if (i) f.sql += joiner;
      f.sql += conditions[i];
    }
    f.sql += ")";
  }
  return f;
}

void bind_filter(Stmt& s, const EntryFilter& f) {
  s.bind(f.start).bind(f.end);
  if (!f.match.empty()) s.bind(f.match);
  for (const auto& p : f.patterns) s.bind(p);
}

}  // namespace

Result<std::uint64_t> count_search_entries(History& h, const Query& q) {
  if (!h.file_exists()) return std::uint64_t{0};
  const EntryFilter f = entry_filter(q);
  return h.run([&](Connection& c) -> Result<std::uint64_t> {
    Stmt s(c, "SELECT count(*) FROM entries WHERE " + f.sql);
    if (!s.ok()) return err(s.error());
    bind_filter(s, f);
    return count_of(s);
  });
}

namespace {

// The dictations the fuzzy pass looks at: those of the period that the index finds holding,
// for every fuzzy word, one of the dictations' words near it (entry_words), newest first. A
// fuzzy word of one or two letters is looked for in the text itself, and one of three only
// matches words beginning with it, so holding it is enough.
struct FuzzyScan {
  std::string sql;
  std::vector<std::string> values;
  bool none = false;  // some fuzzy word is near no word of any dictation
  // Every word near each fuzzy word holds it: a dictation the scan finds holds every fuzzy
  // word as a piece of text.
  bool only_holders = true;
};

Result<FuzzyScan> fuzzy_scan(Connection& c, const std::vector<std::string>& fuzzy) {
  FuzzyScan f;
  f.sql = std::string("SELECT ") + kEntryColumns +
          " FROM entries WHERE kind = 'dictation' AND created_ms >= ? AND created_ms < ?";
  for (const auto& w : fuzzy) {
    const std::size_t chars = to_u32(w).size();
    if (chars < 3) {
      f.sql += " AND ulower(text) LIKE ? ESCAPE '\\'";
      f.values.push_back(like_pattern(w));
      continue;
    }
    f.sql += " AND id IN (SELECT rowid FROM entries_fts WHERE entries_fts MATCH ?)";
    if (chars == 3) {
      f.values.push_back(quote_term(w));
      continue;
    }
    STORE_TRY(near, near_entry_words(c, w));
    if (near.empty()) {
      f.none = true;
      return f;
    }
    std::string any;
    for (const auto& n : near) {
      any += (any.empty() ? "" : " OR ") + quote_term(n);
      if (n.find(w) == std::string::npos) f.only_holders = false;
    }
    f.values.push_back(std::move(any));
  }
  f.sql += " ORDER BY created_ms DESC LIMIT ?";
  return f;
}

}  // namespace

struct HeldDictations {
  FileStamp stamp;
  std::uint64_t writes = 0;  // the connection's dictation writes when they were read
  std::vector<std::pair<std::int64_t, std::int64_t>> rows;  // (id, created_ms), by id
};

namespace {

// The connection's ids and times of the dictations, read again when the file may have changed
// since: a search's matches are placed and counted from them without a lookup each. This
// connection's writes of other rows (a note saved, a to-do ticked) keep them.
Result<std::shared_ptr<const HeldDictations>> held_dictations(Connection& c) {
  return kept_until_written(
      c, c.dictations, dictation_writes(c), [&](HeldDictations& fresh) -> Status {
        CachedStmt s(c, "SELECT id, created_ms FROM entries WHERE kind = 'dictation' ORDER BY id");
        if (!s->ok()) return err(s->error());
        STORE_CHECK(each_row(*s, [&](Stmt& r) -> Status {
          STORE_TRY(id, r.int64(0));
          STORE_TRY(created, r.int64(1));
          fresh.rows.emplace_back(id, created);
          return {};
        }));
        fresh.rows.shrink_to_fit();
        return {};
      });
}

// The rows of a search, and how many it matched. Rows stop at `limit`; with `count_all` the
// total counts every match, fuzzy ones included, else it is the number of rows.
Result<EntryMatches> run_entry_search(Connection& c, const Query& q, std::int64_t limit,
                                      bool count_all) {
  const EntryFilter f = entry_filter(q);
  // Counting every match runs the query to its end, reading whole rows only while they are
  // wanted.
  const std::string sql = std::string("SELECT ") + kEntryColumns + " FROM entries WHERE " + f.sql +
                          " ORDER BY created_ms DESC LIMIT ?";
  const auto wanted = static_cast<std::size_t>(limit);
  EntryMatches out;
  std::unordered_set<std::int64_t> seen;
  if (count_all && f.patterns.empty() && !f.match.empty()) {
    // The index alone finds them: it is walked once, each match placed by the connection's
    // ids and times, and only the rows shown are read whole. Walking the dates instead would
    // look at every dictation.
    STORE_TRY(held, held_dictations(c));
    CachedStmt s(c, "SELECT rowid FROM entries_fts WHERE entries_fts MATCH ?1");
    if (!s->ok()) return err(s->error());
    s->bind(f.match);
    std::vector<std::pair<std::int64_t, std::int64_t>> found;  // (created_ms, id)
    STORE_CHECK(each_row(*s, [&](Stmt& r) -> Status {
      STORE_TRY(id, r.int64(0));
      auto it = std::lower_bound(held->rows.begin(), held->rows.end(), id,
                                 [](const std::pair<std::int64_t, std::int64_t>& held_row,
                                    std::int64_t v) { return held_row.first < v; });
      if (it == held->rows.end() || it->first != id) return {};  // not a dictation
      if (it->second >= f.start && it->second < f.end) found.emplace_back(it->second, id);
      return {};
    }));
    std::sort(found.begin(), found.end(), std::greater<>());
    out.total = found.size();
    CachedStmt one(c, std::string("SELECT ") + kEntryColumns + " FROM entries WHERE id = ?1");
    if (!one->ok()) return err(one->error());
    for (std::size_t i = 0; i < found.size() && out.rows.size() < wanted; ++i) {
      one->reset();
      one->bind(found[i].second);
      STORE_TRY(row, one->step());
      if (!row) continue;
      STORE_TRY(e, entry_from_row(*one, false));
      seen.insert(e.id);
      out.rows.push_back(std::move(e));
    }
  } else {
    Stmt s(c, sql);
    if (!s.ok()) return err(s.error());
    bind_filter(s, f);
    s.bind(count_all ? kMaxI64 : limit);
    STORE_CHECK(each_row(s, [&](Stmt& r) -> Status {
      ++out.total;
      if (out.rows.size() >= wanted) return {};
      STORE_TRY(e, entry_from_row(r, false));
      seen.insert(e.id);
      out.rows.push_back(std::move(e));
      return {};
    }));
  }
  std::vector<std::string> fuzzy = fuzzy_words(f.words);
  if (q.all || q.any || fuzzy.empty()) return out;
  if (!count_all && out.rows.size() >= wanted) return out;

  // Rows the words find are not near matches, also those past the rows read above.
  STORE_TRY(scan, fuzzy_scan(c, fuzzy));
  if (scan.none) return out;
  // When the fuzzy words are the query's own words and the scan could only find dictations
  // holding them all, the words have found those already.
  if (scan.only_holders && fuzzy == f.words) return out;
  scan.sql.insert(scan.sql.find(" ORDER BY"),
                  " AND id NOT IN (SELECT id FROM entries WHERE " + f.sql + ")");
  FuzzyMatcher matcher(std::move(fuzzy));
  Stmt s(c, scan.sql);
  if (!s.ok()) return err(s.error());
  s.bind(f.start).bind(f.end);
  for (const auto& v : scan.values) s.bind(v);
  bind_filter(s, f);
  s.bind(kFuzzyScan);
  STORE_CHECK(each_row(s, [&](Stmt& r) -> Result<bool> {
    STORE_TRY(id, r.int64(0));
    if (seen.count(id)) return true;
    STORE_TRY(text, r.text(3));
    if (!matcher.matches(text)) return true;
    seen.insert(id);
    ++out.total;
    if (out.rows.size() >= wanted) return count_all;
    STORE_TRY(e, entry_from_row(r, true));
    out.rows.push_back(std::move(e));
    return true;
  }));
  return out;
}

}  // namespace

Result<std::vector<HistoryEntry>> search_entries(History& h, const Query& q) {
  if (!h.file_exists()) return std::vector<HistoryEntry>();

  std::int64_t limit;
  if (q.all)
    limit = kMaxI64;
  else
    limit = static_cast<std::int64_t>(q.limit == 0 ? kDefaultLimit : std::min(q.limit, kMaxLimit));
  return h.run([&](Connection& c) -> Result<std::vector<HistoryEntry>> {
    STORE_TRY(found, run_entry_search(c, q, limit, false));
    return std::move(found.rows);
  });
}

Result<EntryMatches> match_entries(History& h, const Query& q, std::size_t shown) {
  if (!h.file_exists()) return EntryMatches{};
  const auto limit = static_cast<std::int64_t>(std::min<std::size_t>(shown, kMaxI64));
  return h.run([&](Connection& c) {
    ReadTransaction snapshot(c.get());
    return run_entry_search(c, q, limit, true);
  });
}

Result<std::uint64_t> count_by_period(History& h, std::optional<std::int64_t> start_ms,
                                      std::optional<std::int64_t> end_ms, bool dictations) {
  const std::int64_t start = start_ms.value_or(0);
  const std::int64_t end = end_ms.value_or(kMaxI64);
  return h.run([&](Connection& c) -> Result<std::uint64_t> {
    Stmt notes(c, "SELECT count(*) FROM notes WHERE created_ms >= ?1 AND created_ms < ?2");
    if (!notes.ok()) return err(notes.error());
    notes.bind(start).bind(end);
    STORE_TRY(n, count_of(notes));
    if (!dictations) return n;
    Stmt entries(c,
                 "SELECT count(*) FROM entries WHERE kind = 'dictation' AND created_ms >= ?1 "
                 "AND created_ms < ?2");
    if (!entries.ok()) return err(entries.error());
    entries.bind(start).bind(end);
    STORE_TRY(d, count_of(entries));
    return n + d;
  });
}

Result<std::vector<std::int64_t>> activity_stamps(History& h, std::int64_t start_ms,
                                                  std::int64_t end_ms, bool dictations) {
  return h.run([&](Connection& c) -> Result<std::vector<std::int64_t>> {
    std::vector<std::int64_t> out;
    auto collect = [&](const char* sql) -> Status {
      Stmt s(c, sql);
      if (!s.ok()) return err(s.error());
      s.bind(start_ms).bind(end_ms);
      return each_row(s, [&](Stmt& r) -> Status {
        STORE_TRY(v, r.int64(0));
        out.push_back(v);
        return {};
      });
    };
    STORE_CHECK(collect("SELECT created_ms FROM notes WHERE created_ms >= ?1 AND created_ms < ?2"));
    if (dictations)
      STORE_CHECK(
          collect("SELECT created_ms FROM entries WHERE kind = 'dictation' AND created_ms >= ?1 "
                  "AND created_ms < ?2"));
    return out;
  });
}

std::optional<std::int64_t> data_version(History& h) {
  if (!h.file_exists()) return std::nullopt;
  auto v = h.run([](Connection& c) { return query_int(c.get(), "PRAGMA data_version"); });
  if (!v) return std::nullopt;
  return *v;
}

namespace {

// FNV-1a, 64 bits: fixed for the life of every process, so equal marks hash equal.
struct Fnv {
  std::uint64_t h = 0xcbf29ce484222325ull;
  void byte(unsigned char b) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  void opt(const std::optional<std::string>& v) {
    byte(v ? 1 : 0);
    if (!v) return;
    for (char ch : *v) byte(static_cast<unsigned char>(ch));
    byte(0xff);  // never part of UTF-8 text
  }
};

}  // namespace

Result<std::unordered_map<std::int64_t, std::uint64_t>> library_marks(History& h) {
  return h.run([](Connection& c) -> Result<std::unordered_map<std::int64_t, std::uint64_t>> {
    Stmt s(c,
           "SELECT id, tags, bookmarks, "
           "(SELECT group_concat(key || ':' || done_ms, '|') FROM (SELECT key, done_ms FROM "
           "todo_done WHERE note_id = notes.id ORDER BY key)), "
           "(SELECT group_concat(id || ':' || task || ':' || ifnull(done_ms, ''), '|') FROM "
           "(SELECT id, task, done_ms FROM todo_mine WHERE note_id = notes.id ORDER BY id)) "
           "FROM notes");
    if (!s.ok()) return err(s.error());
    std::unordered_map<std::int64_t, std::uint64_t> out;
    STORE_CHECK(each_row(s, [&](Stmt& r) -> Status {
      STORE_TRY(id, r.int64(0));
      Fnv f;
      for (int col = 1; col <= 4; ++col) {
        STORE_TRY(v, r.opt_text(col));
        f.opt(v);
      }
      out[id] = f.h;
      return {};
    }));
    return out;
  });
}

}  // namespace vesko::store
