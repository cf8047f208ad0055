#include "store/entry_words.h"

#include <set>

#include "store/fuzzy.h"
#include "store/words.h"

namespace vesko::store {

namespace {

// The words as the near-match pass sees them: runs of letters and digits, lower-cased.
std::set<std::string> distinct_words(std::string_view text) {
  std::set<std::string> out;
  for (auto piece : split_alnum(text)) out.insert(lower(piece));
  return out;
}

// Runs `sql` once for each distinct word of `text`, the word bound as ?1.
Status for_each_word(sqlite3* db, const char* sql, std::string_view text) {
  Stmt s(db, sql);
  if (!s.ok()) return err(s.error());
  for (const auto& w : distinct_words(text)) {
    STORE_CHECK(s.bind(w).run());
    s.reset();
  }
  return {};
}

}  // namespace

Status add_entry_words(sqlite3* db, std::string_view text) {
  return for_each_word(db,
                       "INSERT INTO entry_words (word, uses) VALUES (?1, 1) "
                       "ON CONFLICT (word) DO UPDATE SET uses = uses + 1",
                       text);
}

Status remove_entry_words(sqlite3* db, const std::vector<std::string_view>& texts) {
  if (texts.empty()) return {};
  for (auto text : texts)
    STORE_CHECK(for_each_word(db, "UPDATE entry_words SET uses = uses - 1 WHERE word = ?1", text));
  return exec(db, "DELETE FROM entry_words WHERE uses <= 0");
}

Status migrate_entry_words(sqlite3* db) {
  STORE_TRY(made, query_exists(db, "SELECT 1 FROM sqlite_master WHERE name = 'entry_words'"));
  if (made) return {};
  STORE_CHECK(exec(db,
                   "CREATE TABLE entry_words (word TEXT PRIMARY KEY, uses INTEGER NOT NULL) "
                   "WITHOUT ROWID"));
  Stmt s(db, "SELECT text FROM entries");
  if (!s.ok()) return err(s.error());
  for (;;) {
    STORE_TRY(row, s.step());
    if (!row) return {};
    STORE_TRY(text, s.text(0));
    STORE_CHECK(add_entry_words(db, text));
  }
}

Result<std::vector<std::string>> near_entry_words(sqlite3* db, const std::string& fuzzy_word) {
  const std::u32string wide = to_u32(fuzzy_word);
  Stmt s(db, "SELECT word FROM entry_words");
  if (!s.ok()) return err(s.error());
  std::vector<std::string> out;
  for (;;) {
    STORE_TRY(row, s.step());
    if (!row) return out;
    auto word = s.text_view(0);
    if (!word) continue;
    if (near_word(fuzzy_word, wide, *word)) out.emplace_back(*word);
  }
}

}  // namespace vesko::store
