#include "store/entry_words.h"

#include <set>

#include "store/fuzzy.h"
#include "store/rows.h"
#include "store/word_search.h"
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
  return each_row(db, "SELECT text FROM entries", [&](Stmt& r) -> Status {
    STORE_TRY(text, r.text(0));
    return add_entry_words(db, text);
  });
}

struct HeldEntryWords {
  FileStamp stamp;           // the file's version and the connection's changes when they were read
  std::uint64_t writes = 0;  // the connection's dictation writes when they were read
  // The words one after another, as read and as scalar values, and where each ends in both.
  std::string text;
  std::u32string wide;
  struct Word {
    std::uint32_t text_end = 0;
    std::uint32_t wide_end = 0;
    std::uint64_t holds = 0;
  };
  std::vector<Word> words;
};

namespace {

// The connection's list, read again when the file may have changed since it was read: the words
// change only with the dictations, so this connection's writes of other rows keep it.
Result<std::shared_ptr<const HeldEntryWords>> held_words(Connection& c) {
  return kept_until_written(
      c, c.entry_words, dictation_writes(c), [&](HeldEntryWords& fresh) -> Status {
        return each_row(c.get(), "SELECT word FROM entry_words", [&](Stmt& r) -> Status {
          STORE_TRY(word, r.text_view(0));
          fresh.text += word;
          const std::size_t wide_from = fresh.wide.size();
          fresh.wide += to_u32(word);
          const NearForm form = near_form(std::u32string_view(fresh.wide).substr(wide_from));
          fresh.words.push_back({static_cast<std::uint32_t>(fresh.text.size()),
                                 static_cast<std::uint32_t>(fresh.wide.size()), form.holds});
          return {};
        });
      });
}

}  // namespace

Result<std::vector<std::string>> near_entry_words(Connection& c, const std::string& fuzzy_word) {
  STORE_TRY(held, held_words(c));
  const std::u32string wide = to_u32(fuzzy_word);
  const NearForm q = near_form(wide);
  const std::string_view text = held->text;
  const std::u32string_view all = held->wide;
  std::vector<std::string> out;
  std::size_t text_from = 0, wide_from = 0;
  for (const auto& w : held->words) {
    const std::string_view word = text.substr(text_from, w.text_end - text_from);
    const NearForm form{all.substr(wide_from, w.wide_end - wide_from), w.holds};
    if (near_word(fuzzy_word, q, word, form)) out.emplace_back(word);
    text_from = w.text_end;
    wide_from = w.wide_end;
  }
  return out;
}

}  // namespace vesko::store
