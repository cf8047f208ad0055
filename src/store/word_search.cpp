#include "store/word_search.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>

#include "records/summary.h"
#include "store/queries.h"
#include "store/rows.h"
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

// The digest is built note by note in increasing id: each note's action items and own to-dos
// follow on from the last note's.
void add_note(NotesDigest& d, std::int64_t id, std::int64_t created_ms, std::string_view title) {
  d.notes.push_back(NotesDigest::Note{id, created_ms});
  d.title_text += title;
  d.title_at.push_back(static_cast<std::uint32_t>(d.title_text.size()));
}

// An action item of note `at` from its search text.
void add_item_text(NotesDigest& d, std::size_t at, std::string_view text) {
  auto& n = d.notes[at];
  if (n.items == n.items_end) n.items = n.items_end = d.item_at.size() - 1;
  d.item_text += text;
  d.item_at.push_back(static_cast<std::uint32_t>(d.item_text.size()));
  ++n.items_end;
}

void add_item(NotesDigest& d, std::size_t at, std::string_view task, std::string_view owner,
              std::string_view due) {
  auto& n = d.notes[at];
  if (n.items == n.items_end) n.items = n.items_end = d.item_at.size() - 1;
  append_todo_search_text(d.item_text, task, owner, due, d.title(n));
  d.item_at.push_back(static_cast<std::uint32_t>(d.item_text.size()));
  ++n.items_end;
}

void add_own_entry(NotesDigest& d, std::size_t at, NotesDigest::Own own) {
  auto& n = d.notes[at];
  if (n.own == n.own_end) n.own = n.own_end = d.own.size();
  own.note = static_cast<std::uint32_t>(at);
  d.own.push_back(std::move(own));
  ++n.own_end;
}

void add_own(NotesDigest& d, std::size_t at, std::int64_t id, std::string_view task) {
  add_own_entry(
      d, at,
      NotesDigest::Own{id, 0, lower(task),
                       todo_search_text(task, std::nullopt, std::nullopt, d.title(d.notes[at]))});
}

// Each note's place newest first, then the higher id first.
void place_by_rank(NotesDigest& d) {
  std::vector<std::uint32_t> order(d.notes.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const auto &x = d.notes[a], &y = d.notes[b];
    return x.created_ms != y.created_ms ? x.created_ms > y.created_ms : x.id > y.id;
  });
  for (std::uint32_t r = 0; r < order.size(); ++r) d.notes[order[r]].rank = r;
}

Status read_digest(sqlite3* db, NotesDigest& d) {
  STORE_CHECK(
      each_row(db, "SELECT id, created_ms, title FROM notes INDEXED BY notes_titles ORDER BY id",
               [&](Stmt& s) -> Status {
                 STORE_TRY(id, s.int64(0));
                 STORE_TRY(created, s.int64(1));
                 STORE_TRY(title, s.text_view(2));
                 add_note(d, id, created, title);
                 return {};
               }));
  place_by_rank(d);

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
                         add_item(d, at, task, owner, due);
                         return {};
                       }));
  at = 0;
  return each_row(db, "SELECT note_id, task, id FROM todo_mine ORDER BY note_id, id",
                  [&](Stmt& s) -> Status {
                    STORE_TRY(note, s.int64(0));
                    if (!reach(note)) return {};
                    STORE_TRY(task, s.text_view(1));
                    STORE_TRY(id, s.int64(2));
                    add_own(d, at, id, task);
                    return {};
                  });
}

}  // namespace

const NotesDigest::Note* NotesDigest::find(std::int64_t id) const {
  auto it = std::lower_bound(notes.begin(), notes.end(), id,
                             [](const Note& n, std::int64_t v) { return n.id < v; });
  return it == notes.end() || it->id != id ? nullptr : &*it;
}

namespace {

// The lists stay as long as the connection: no more room than a tenth over what they hold.
void fit_digest(NotesDigest& d) {
  auto fit = [](auto& list) {
    if (list.capacity() > list.size() + list.size() / 10) list.shrink_to_fit();
  };
  fit(d.notes);
  fit(d.title_text);
  fit(d.title_at);
  fit(d.item_text);
  fit(d.item_at);
  fit(d.own);
}

// A note as the file has it now, in the digest's terms: its title, its action items' search
// texts and its own to-dos.
struct FreshNote {
  std::int64_t id = 0;
  std::int64_t created_ms = 0;
  std::string title;
  std::vector<std::string> items;
  std::vector<NotesDigest::Own> own;
};

// Reads changed notes again, one at a time, through the connection's kept statements.
class NoteRereader {
 public:
  explicit NoteRereader(Connection& c)
      : note_(c, "SELECT created_ms, title FROM notes WHERE id = ?1"),
        items_(c, "SELECT task, owner, due FROM todo_items WHERE note_id = ?1 ORDER BY pos"),
        own_(c, "SELECT id, task FROM todo_mine WHERE note_id = ?1 ORDER BY id") {}

  // Nothing when the note is gone.
  Result<std::optional<FreshNote>> read(std::int64_t id) {
    for (auto* s : {&note_, &items_, &own_})
      if (!(*s)->ok()) return err((*s)->error());
    note_->reset();
    note_->bind(id);
    STORE_TRY(row, note_->step());
    if (!row) return std::optional<FreshNote>();
    FreshNote n;
    n.id = id;
    STORE_TRY(created, note_->int64(0));
    STORE_TRY(title, note_->text(1));
    note_->reset();
    n.created_ms = created;
    n.title = std::move(title);
    auto text_or_empty = [](Stmt& s, int col) {
      return s.is_null(col) ? Result<std::string_view>(std::string_view()) : s.text_view(col);
    };
    STORE_CHECK(each_of_note(items_, id, [&](Stmt& s) -> Status {
      STORE_TRY(task, s.text_view(0));
      STORE_TRY(owner, text_or_empty(s, 1));
      STORE_TRY(due, text_or_empty(s, 2));
      append_todo_search_text(n.items.emplace_back(), task, owner, due, n.title);
      return {};
    }));
    STORE_CHECK(each_of_note(own_, id, [&](Stmt& s) -> Status {
      STORE_TRY(own_id, s.int64(0));
      STORE_TRY(task, s.text_view(1));
      n.own.push_back(NotesDigest::Own{
          own_id, 0, lower(task), todo_search_text(task, std::nullopt, std::nullopt, n.title)});
      return {};
    }));
    return std::optional<FreshNote>(std::move(n));
  }

 private:
  // Steps `s` for the note `id` to its end, handing each row to `take`, which returns a Status.
  template <class F>
  static Status each_of_note(CachedStmt& s, std::int64_t id, F&& take) {
    s->reset();
    s->bind(id);
    STORE_CHECK(each_row(*s, std::forward<F>(take)));
    s->reset();
    return {};
  }

  CachedStmt note_, items_, own_;
};

void add_fresh_note(NotesDigest& d, FreshNote n) {
  add_note(d, n.id, n.created_ms, n.title);
  const std::size_t at = d.notes.size() - 1;
  for (const auto& text : n.items) add_item_text(d, at, text);
  for (auto& own : n.own) add_own_entry(d, at, std::move(own));
}

// `d` made from `old` with the notes in `changed` (ids, increasing) read again from the file,
// each of them with its action items and own to-dos; the others copied as they were.
Status refresh_digest(Connection& c, const NotesDigest& old,
                      const std::vector<std::int64_t>& changed, NotesDigest& d) {
  NoteRereader reader(c);
  d.notes.reserve(old.notes.size() + changed.size());
  d.title_text.reserve(old.title_text.size());
  d.item_text.reserve(old.item_text.size());
  d.own.reserve(old.own.size());
  auto read_note = [&](std::int64_t id) -> Status {
    STORE_TRY(fresh, reader.read(id));
    if (fresh) add_fresh_note(d, std::move(*fresh));
    return {};
  };
  auto copy_note = [&](const NotesDigest::Note& n) {
    add_note(d, n.id, n.created_ms, old.title(n));
    const std::size_t at = d.notes.size() - 1;
    for (auto k = n.items; k < n.items_end; ++k) add_item_text(d, at, old.item(k));
    for (auto k = n.own; k < n.own_end; ++k) add_own_entry(d, at, old.own[k]);
  };
  auto next = changed.begin();
  for (const auto& n : old.notes) {
    for (; next != changed.end() && *next < n.id; ++next) STORE_CHECK(read_note(*next));
    if (next != changed.end() && *next == n.id) {
      STORE_CHECK(read_note(*next++));
      continue;
    }
    copy_note(n);
  }
  for (; next != changed.end(); ++next) STORE_CHECK(read_note(*next));
  place_by_rank(d);
  return {};
}

// Pieces [a, b) of a text cut into pieces (as the titles and the action items' texts are)
// replaced by `pieces`: the text after them and the ends of the pieces after them move by the
// difference.
void splice_pieces(std::string& text, std::vector<std::uint32_t>& at, std::size_t a, std::size_t b,
                   const std::vector<std::string>& pieces) {
  const std::uint32_t from = at[a], to = at[b];
  std::string joined;
  std::vector<std::uint32_t> ends;
  ends.reserve(pieces.size());
  for (const auto& p : pieces) {
    joined += p;
    ends.push_back(from + static_cast<std::uint32_t>(joined.size()));
  }
  text.replace(from, to - from, joined);
  // Modulo 2^32: a shorter text moves the later ends back.
  const std::uint32_t moved = static_cast<std::uint32_t>(joined.size()) - (to - from);
  for (std::size_t k = b + 1; k < at.size(); ++k) at[k] += moved;
  at.erase(at.begin() + static_cast<std::ptrdiff_t>(a + 1),
           at.begin() + static_cast<std::ptrdiff_t>(b + 1));
  at.insert(at.begin() + static_cast<std::ptrdiff_t>(a + 1), ends.begin(), ends.end());
}

// Note `i` of `d` (when `had`, or the place a new note takes) replaced by `fresh`, or taken out
// when it is gone, in place. Each note's action items and own to-dos stand after those of the
// notes before it, so a note without any takes its place before the next note that has some;
// the notes after it move by the difference. Says whether the order by date may have changed.
bool splice_note(NotesDigest& d, std::size_t i, bool had, std::optional<FreshNote> fresh) {
  using Member = std::uint32_t NotesDigest::Note::*;
  // Where note i's list of one kind stands, and where it would stand when it is empty.
  auto range = [&](Member first, Member end, std::uint32_t size) {
    const auto& n = d.notes;
    if (had && n[i].*first < n[i].*end) return std::pair{n[i].*first, n[i].*end};
    for (std::size_t j = had ? i + 1 : i; j < n.size(); ++j)
      if (n[j].*first < n[j].*end) return std::pair{n[j].*first, n[j].*first};
    return std::pair{size, size};
  };
  auto move_after = [&](Member first, Member end, std::uint32_t from, std::uint32_t moved) {
    for (std::size_t j = 0; j < d.notes.size(); ++j) {
      auto& n = d.notes[j];
      if ((had && j == i) || n.*first == n.*end || n.*first < from) continue;
      n.*first += moved;
      n.*end += moved;
    }
  };
  static const std::vector<std::string> kNone;
  const auto [item_a, item_b] = range(&NotesDigest::Note::items, &NotesDigest::Note::items_end,
                                      static_cast<std::uint32_t>(d.item_at.size() - 1));
  const auto [own_a, own_b] = range(&NotesDigest::Note::own, &NotesDigest::Note::own_end,
                                    static_cast<std::uint32_t>(d.own.size()));
  const std::vector<std::string>& items = fresh ? fresh->items : kNone;
  const auto item_count = static_cast<std::uint32_t>(items.size());
  const auto own_count = static_cast<std::uint32_t>(fresh ? fresh->own.size() : 0);

  splice_pieces(d.item_text, d.item_at, item_a, item_b, items);
  move_after(&NotesDigest::Note::items, &NotesDigest::Note::items_end, item_b,
             item_count - (item_b - item_a));
  d.own.erase(d.own.begin() + own_a, d.own.begin() + own_b);
  if (fresh)
    d.own.insert(d.own.begin() + own_a, std::make_move_iterator(fresh->own.begin()),
                 std::make_move_iterator(fresh->own.end()));
  move_after(&NotesDigest::Note::own, &NotesDigest::Note::own_end, own_b,
             own_count - (own_b - own_a));
  splice_pieces(d.title_text, d.title_at, i, had ? i + 1 : i,
                fresh ? std::vector<std::string>{fresh->title} : kNone);

  const auto at = d.notes.begin() + static_cast<std::ptrdiff_t>(i);
  if (!fresh) {
    d.notes.erase(at);
    return true;
  }
  NotesDigest::Note n = had ? *at : NotesDigest::Note{fresh->id, fresh->created_ms};
  const bool moved = !had || n.created_ms != fresh->created_ms;
  n.created_ms = fresh->created_ms;
  n.items = item_count ? item_a : 0;
  n.items_end = item_count ? item_a + item_count : 0;
  n.own = own_count ? own_a : 0;
  n.own_end = own_count ? own_a + own_count : 0;
  if (had)
    *at = n;
  else
    d.notes.insert(at, n);
  return moved;
}

// The notes in `changed` (ids, increasing) read again into `d` in place, which only this
// connection holds. On failure `d` is left part-way: the caller drops it.
Status refresh_digest_in_place(Connection& c, NotesDigest& d,
                               const std::vector<std::int64_t>& changed) {
  NoteRereader reader(c);
  bool reorder = false;
  for (std::int64_t id : changed) {
    STORE_TRY(fresh, reader.read(id));
    const auto it =
        std::lower_bound(d.notes.begin(), d.notes.end(), id,
                         [](const NotesDigest::Note& n, std::int64_t v) { return n.id < v; });
    const bool had = it != d.notes.end() && it->id == id;
    if (!had && !fresh) continue;
    reorder |=
        splice_note(d, static_cast<std::size_t>(it - d.notes.begin()), had, std::move(fresh));
  }
  // An own to-do names its note by its place, which notes added or taken out moved.
  for (std::uint32_t j = 0; j < d.notes.size(); ++j)
    for (auto k = d.notes[j].own; k < d.notes[j].own_end; ++k) d.own[k].note = j;
  if (reorder) place_by_rank(d);
  return {};
}

// The notes the connection's recorded changes touched, in increasing id: an own to-do's note
// as the file has it now and as the digest had it.
Result<std::vector<std::int64_t>> changed_notes(Connection& c, const NotesDigest& old,
                                                const NoteChanges& changes) {
  std::vector<std::int64_t> ids = changes.notes;
  if (!changes.own.empty()) {
    CachedStmt s(c, "SELECT note_id FROM todo_mine WHERE id = ?1");
    if (!s->ok()) return err(s->error());
    for (std::int64_t todo : changes.own) {
      s->reset();
      s->bind(todo);
      STORE_TRY(row, s->step());
      if (row) {
        STORE_TRY(note, s->int64(0));
        ids.push_back(note);
      }
      s->reset();
    }
    std::vector<std::int64_t> own = changes.own;
    std::sort(own.begin(), own.end());
    for (const auto& o : old.own)
      if (std::binary_search(own.begin(), own.end(), o.id)) ids.push_back(old.notes[o.note].id);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// Past this many notes changed, copying the digest with them is cheaper than moving its lists
// for each in turn.
constexpr std::size_t kChangedInPlace = 32;

void note_change(void* arg, int, const char* db, const char* table, sqlite3_int64 rowid) {
  auto& changes = *static_cast<NoteChanges*>(arg);
  if (std::strcmp(db, "main") != 0) return;
  // The dictations' words (a table without row ids, which the hook never reports) change only
  // with their rows.
  if (std::strcmp(table, "entries") == 0) {
    ++changes.dictation_writes;
    return;
  }
  if (changes.overflow) return;
  std::vector<std::int64_t>* list = nullptr;
  if (std::strcmp(table, "notes") == 0 || std::strcmp(table, "turn_layout") == 0)
    list = &changes.notes;
  else if (std::strcmp(table, "todo_mine") == 0)
    list = &changes.own;
  if (!list) return;
  if (!list->empty() && list->back() == rowid) return;
  if (changes.notes.size() + changes.own.size() >= NoteChanges::kMost) {
    changes.clear();
    changes.overflow = true;
    return;
  }
  list->push_back(rowid);
}

}  // namespace

void watch_note_changes(Connection& c) {
  c.note_changes = std::make_shared<NoteChanges>();
  sqlite3_update_hook(c.get(), &note_change, c.note_changes.get());
}

std::optional<std::uint64_t> dictation_writes(const Connection& c) {
  if (!c.note_changes) return std::nullopt;
  return c.note_changes->dictation_writes;
}

Result<std::shared_ptr<const NotesDigest>> notes_digest(Connection& c) {
  NoteChanges* changes = c.note_changes.get();
  // After writes through this connection alone, the notes they touched are read again and the
  // rest of the digest is kept. A digest read inside a write transaction serves that call
  // alone (its stamp matches none), as does one read while another connection had committed.
  if (changes && c.digest && !changes->overflow &&
      sqlite3_txn_state(c.get(), "main") != SQLITE_TXN_WRITE) {
    STORE_TRY(stamp, file_stamp(c));
    NotesDigest& held = *c.digest;
    if (held.stamp.changes >= 0 && held.stamp.data_version == stamp.data_version) {
      if (!changes->empty()) {
        STORE_TRY(ids, changed_notes(c, held, *changes));
        // A digest nobody else holds takes the changes where it stands; one a caller still
        // holds, or a batch of many, is copied with them.
        if (c.digest.use_count() == 1 && ids.size() <= kChangedInPlace) {
          // Pairs with the release of the last other holder's reference.
          std::atomic_thread_fence(std::memory_order_acquire);
          if (Status done = refresh_digest_in_place(c, held, ids); !done) {
            c.digest.reset();
            changes->clear();
            return err(std::move(done).error());
          }
        } else {
          auto fresh = std::make_shared<NotesDigest>();
          STORE_CHECK(refresh_digest(c, held, ids, *fresh));
          fit_digest(*fresh);
          c.digest = std::move(fresh);
        }
        changes->clear();
      }
      c.digest->stamp = stamp;
      return std::shared_ptr<const NotesDigest>(c.digest);
    }
  }
  if (changes) changes->clear();
  return kept_until_changed(c, c.digest, [&](NotesDigest& d) -> Status {
    STORE_CHECK(read_digest(c.get(), d));
    fit_digest(d);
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
    STORE_CHECK(each_row(*s, [&](Stmt& r) -> Status {
      STORE_TRY(id, r.int64(0));
      const auto* n = digest->find(id);
      if (n && n->created_ms >= from_ms && n->created_ms < to_ms) found.push_back(n);
      return {};
    }));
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
