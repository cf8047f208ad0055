#include "store/word_search.h"

#include <algorithm>

#include "records/summary.h"
#include "store/queries.h"
#include "store/words.h"

namespace vesko::store {

bool indexed_words(const std::vector<std::string>& words) {
  if (words.empty()) return false;
  for (const auto& w : words)
    if (to_u32(w).size() < 3) return false;
  return true;
}

Result<std::vector<WordMatch>> match_note_words(History& h, const std::vector<std::string>& words,
                                                std::int64_t from_ms, std::int64_t to_ms) {
  const std::string match = match_terms(words, " AND ");
  return h.run([&](Connection& c) -> Result<std::vector<WordMatch>> {
    // The notes' covering index (id, created_ms, title) answers for each match without reading
    // the note's row, which is about a page of its own.
    CachedStmt s(c,
                 "SELECT f.rowid, n.created_ms, n.title FROM notes_fts f "
                 "CROSS JOIN notes n INDEXED BY notes_titles ON n.id = f.rowid "
                 "WHERE notes_fts MATCH ?1 AND n.created_ms >= ?2 AND n.created_ms < ?3");
    if (!s->ok()) return err(s->error());
    s->bind(match).bind(from_ms).bind(to_ms);
    std::vector<WordMatch> out;
    for (;;) {
      STORE_TRY(row, s->step());
      if (!row) break;
      STORE_TRY(id, s->int64(0));
      STORE_TRY(created, s->int64(1));
      STORE_TRY(title, s->text(2));
      out.push_back(WordMatch{id, created, std::move(title)});
    }
    std::sort(out.begin(), out.end(), [](const WordMatch& a, const WordMatch& b) {
      return a.created_ms != b.created_ms ? a.created_ms > b.created_ms : a.id > b.id;
    });
    return out;
  });
}

Result<std::vector<NoteBrief>> note_briefs(History& h, const std::vector<std::int64_t>& ids) {
  return h.run([&](Connection& c) -> Result<std::vector<NoteBrief>> {
    ReadTransaction snapshot(c.get());
    CachedStmt s(c, "SELECT seconds, speakers FROM notes WHERE id = ?1");
    if (!s->ok()) return err(s->error());
    std::vector<NoteBrief> out;
    for (std::int64_t id : ids) {
      s->reset();
      s->bind(id);
      STORE_TRY(row, s->step());
      if (!row) return err("A note changed while it was read.");
      STORE_TRY(seconds, s->real(0));
      STORE_TRY(speakers, s->text_view(1));
      NoteBrief b;
      b.id = id;
      b.seconds = seconds;
      if (auto list = read_strings(speakers)) b.speakers = std::move(*list);
      out.push_back(std::move(b));
    }
    return out;
  });
}

}  // namespace vesko::store
