#include "store/word_search.h"

#include <algorithm>
#include <numeric>

#include "records/summary.h"
#include "store/queries.h"
#include "store/todo_ops.h"
#include "store/words.h"

namespace vesko::store {

bool indexed_words(const std::vector<std::string>& words) {
  if (words.empty()) return false;
  for (const auto& w : words)
    if (to_u32(w).size() < 3) return false;
  return true;
}

namespace {

// Steps `sql` to its end, handing each row to `take(Stmt&)`, which returns a Status.
template <class F>
Status each_row(sqlite3* db, std::string_view sql, F&& take) {
  Stmt s(db, sql);
  if (!s.ok()) return err(s.error());
  for (;;) {
    STORE_TRY(row, s.step());
    if (!row) return {};
    STORE_CHECK(take(s));
  }
}

Status read_digest(sqlite3* db, NotesDigest& d) {
  STORE_CHECK(
      each_row(db, "SELECT id, created_ms, title FROM notes INDEXED BY notes_titles ORDER BY id",
               [&](Stmt& s) -> Status {
                 STORE_TRY(id, s.int64(0));
                 STORE_TRY(created, s.int64(1));
                 STORE_TRY(title, s.text_view(2));
                 d.notes.push_back(NotesDigest::Note{id, created});
                 d.title_text += title;
                 d.title_at.push_back(static_cast<std::uint32_t>(d.title_text.size()));
                 return {};
               }));
  std::vector<std::uint32_t> order(d.notes.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const auto &x = d.notes[a], &y = d.notes[b];
    return x.created_ms != y.created_ms ? x.created_ms > y.created_ms : x.id > y.id;
  });
  for (std::uint32_t r = 0; r < order.size(); ++r) d.notes[order[r]].rank = r;

  // Both lists come by note id, as the notes do: each note's rows follow on from the last's,
  // and the walk finds its note by moving on. A row whose note is gone is passed over.
  std::size_t at = 0;
  auto reach = [&](std::int64_t note) {
    while (at < d.notes.size() && d.notes[at].id < note) ++at;
    return at < d.notes.size() && d.notes[at].id == note;
  };
  auto text_or_empty = [](Stmt& s, int col) {
    return s.is_null(col) ? Result<std::string_view>(std::string_view()) : s.text_view(col);
  };
  STORE_CHECK(each_row(db, "SELECT note_id, task, owner, due FROM todo_items ORDER BY note_id, pos",
                       [&](Stmt& s) -> Status {
                         STORE_TRY(note, s.int64(0));
                         if (!reach(note)) return {};
                         STORE_TRY(task, s.text_view(1));
                         STORE_TRY(owner, text_or_empty(s, 2));
                         STORE_TRY(due, text_or_empty(s, 3));
                         auto& n = d.notes[at];
                         if (n.items == n.items_end) n.items = n.items_end = d.item_at.size() - 1;
                         append_todo_search_text(d.item_text, task, owner, due, d.title(n));
                         d.item_at.push_back(static_cast<std::uint32_t>(d.item_text.size()));
                         ++n.items_end;
                         return {};
                       }));
  at = 0;
  return each_row(
      db, "SELECT note_id, task FROM todo_mine ORDER BY note_id, id", [&](Stmt& s) -> Status {
        STORE_TRY(note, s.int64(0));
        if (!reach(note)) return {};
        STORE_TRY(task, s.text_view(1));
        auto& n = d.notes[at];
        if (n.own == n.own_end) n.own = n.own_end = d.own.size();
        d.own.push_back(
            NotesDigest::Own{static_cast<std::uint32_t>(at), lower(task),
                             todo_search_text(task, std::nullopt, std::nullopt, d.title(n))});
        ++n.own_end;
        return {};
      });
}

}  // namespace

const NotesDigest::Note* NotesDigest::find(std::int64_t id) const {
  auto it = std::lower_bound(notes.begin(), notes.end(), id,
                             [](const Note& n, std::int64_t v) { return n.id < v; });
  return it == notes.end() || it->id != id ? nullptr : &*it;
}

Result<const NotesDigest*> notes_digest(Connection& c) {
  return kept_until_changed(c, c.digest, [&](NotesDigest& d) -> Status {
    STORE_CHECK(read_digest(c.get(), d));
    // The lists stay as long as the connection: no more room than a tenth over what they hold.
    auto fit = [](auto& list) {
      if (list.capacity() > list.size() + list.size() / 10) list.shrink_to_fit();
    };
    fit(d.notes);
    fit(d.title_text);
    fit(d.title_at);
    fit(d.item_text);
    fit(d.item_at);
    fit(d.own);
    return {};
  });
}

Result<std::vector<WordMatch>> match_note_words(History& h, const std::vector<std::string>& words,
                                                std::int64_t from_ms, std::int64_t to_ms) {
  const std::string match = match_terms(words, " AND ");
  return h.run([&](Connection& c) -> Result<std::vector<WordMatch>> {
    ReadTransaction snapshot(c.get());
    STORE_TRY(digest, notes_digest(c));
    // The index alone gives the ids; where each stands and its title come from the digest.
    CachedStmt s(c, "SELECT rowid FROM notes_fts WHERE notes_fts MATCH ?1");
    if (!s->ok()) return err(s->error());
    s->bind(match);
    std::vector<const NotesDigest::Note*> found;
    for (;;) {
      STORE_TRY(row, s->step());
      if (!row) break;
      STORE_TRY(id, s->int64(0));
      const auto* n = digest->find(id);
      if (n && n->created_ms >= from_ms && n->created_ms < to_ms) found.push_back(n);
    }
    std::sort(found.begin(), found.end(),
              [](const auto* a, const auto* b) { return a->rank < b->rank; });
    std::vector<WordMatch> out;
    out.reserve(found.size());
    for (const auto* n : found)
      out.push_back(WordMatch{n->id, n->created_ms, std::string(digest->title(*n))});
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
