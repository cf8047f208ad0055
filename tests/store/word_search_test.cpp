#include "store/word_search.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "notes_fixture.h"
#include "store/note_delete.h"
#include "store/note_edits.h"
#include "store/todo_ops.h"

namespace vesko::store {
namespace {

using testing::action;
using testing::seg;
using testing::summary_of;
using Strings = std::vector<std::string>;

constexpr std::int64_t kEnd = std::numeric_limits<std::int64_t>::max();

// The connection keeps what it knows of the notes between searches; every write, through this
// connection or another one on the same file (the other process), is seen by the next search.
class WordSearchTest : public testing::NotesFixture {
 protected:
  std::int64_t note(History& on, std::int64_t created_ms, std::string title,
                    std::vector<ActionItem> items = {}) {
    Note n;
    n.created_ms = created_ms;
    n.title = std::move(title);
    n.segments = {seg("Ana", "the budget talk")};
    if (!items.empty()) {
      n.summary = summary_of("s");
      n.summary->action_items = std::move(items);
    }
    auto id = insert_note(on, n);
    EXPECT_TRUE(id.ok()) << id.error();
    return id.value_or(-1);
  }
  // The titles the notes pass finds for "budget", in order, then the to-dos it gives with their
  // total, as "task @ title".
  std::pair<Strings, Strings> budget(std::int64_t from = 0, std::int64_t to = kEnd) {
    const Strings words{"budget"};
    auto found = match_note_words(h, words, from, to);
    EXPECT_TRUE(found.ok()) << found.error();
    if (!found) return {};
    Strings titles;
    for (const auto& m : *found) titles.push_back(m.title);
    auto page = match_todos(h, words, from, to, *found, 50);
    EXPECT_TRUE(page.ok()) << page.error();
    if (!page) return {};
    Strings todos;
    for (const auto& r : page->rows) todos.push_back(r.todo.task + " @ " + r.note_title);
    todos.push_back("total " + std::to_string(page->total));
    return {titles, todos};
  }

  History other{dir / "history.db"};
};

TEST_F(WordSearchTest, EveryWriteBetweenTwoSearchesIsSeen) {
  const auto a = note(h, 100, "Alpha", {action("Budget sheet"), action("Book a room")});
  const auto b = note(h, 200, "Beta");
  ASSERT_EQ(budget(),
            (std::pair<Strings, Strings>{{"Beta", "Alpha"}, {"Budget sheet @ Alpha", "total 1"}}));
  std::int64_t c = 0;
  struct Step {
    const char* what;
    std::function<void()> write;
    Strings titles, todos;
  };
  const std::vector<Step> steps = {
      {"a note added by the other connection",
       [&] { c = note(other, 300, "Gamma", {action("Send the budget")}); },
       {"Gamma", "Beta", "Alpha"},
       {"Send the budget @ Gamma", "Budget sheet @ Alpha", "total 2"}},
      {"a title changed by the other connection",
       [&] {
         NotePatch p;
         p.title = "Budget review";
         ASSERT_TRUE(patch_note(other, a, p).ok());
       },
       // The title holds the word: every to-do of the note matches.
       {"Gamma", "Beta", "Budget review"},
       {"Send the budget @ Gamma", "Budget sheet @ Budget review", "Book a room @ Budget review",
        "total 3"}},
      {"an own to-do added by the other connection",
       [&] { ASSERT_TRUE(add_todo(other, b, "Ask about the budget", 5).ok()); },
       {"Gamma", "Beta", "Budget review"},
       {"Send the budget @ Gamma", "Ask about the budget @ Beta", "Budget sheet @ Budget review",
        "Book a room @ Budget review", "total 4"}},
      {"a note deleted through this connection",
       [&] { ASSERT_TRUE(delete_note_rows(h, {c}).ok()); },
       {"Beta", "Budget review"},
       {"Ask about the budget @ Beta", "Budget sheet @ Budget review",
        "Book a room @ Budget review", "total 3"}},
      {"a title changed through this connection",
       [&] {
         NotePatch p;
         p.title = "Alpha";
         ASSERT_TRUE(patch_note(h, a, p).ok());
       },
       {"Beta", "Alpha"},
       {"Ask about the budget @ Beta", "Budget sheet @ Alpha", "total 2"}},
  };
  for (const auto& step : steps) {
    step.write();
    EXPECT_EQ(budget(), (std::pair<Strings, Strings>{step.titles, step.todos})) << step.what;
  }
  // The period narrows both passes by the same dates.
  EXPECT_EQ(budget(150, 250),
            (std::pair<Strings, Strings>{{"Beta"}, {"Ask about the budget @ Beta", "total 1"}}));
}

// The digest as a text: each note with its rank, title, action items' and own to-dos' texts.
std::string text_of(const NotesDigest& d) {
  std::string out;
  for (const auto& n : d.notes) {
    out += std::to_string(n.id) + " " + std::to_string(n.created_ms) + " #" +
           std::to_string(n.rank) + " " + std::string(d.title(n)) + "\n";
    for (auto k = n.items; k < n.items_end; ++k) out += "  item " + std::string(d.item(k)) + "\n";
    for (auto k = n.own; k < n.own_end; ++k)
      out += "  own " + std::to_string(d.own[k].id) + " " + d.own[k].task + " / " + d.own[k].text +
             " of " + std::to_string(d.notes.at(d.own[k].note).id) + "\n";
  }
  return out;
}

std::string digest_text(History& on) {
  auto text = on.run([](Connection& c) -> Result<std::string> {
    ReadTransaction snapshot(c.get());
    STORE_TRY(d, notes_digest(c));
    return text_of(*d);
  });
  EXPECT_TRUE(text.ok()) << text.error();
  return text.value_or("");
}

// After writes through its own connection the digest reads again only the notes they touched:
// what it then holds is what a whole read of the file gives, write after write. It is changed
// where it stands when the connection alone holds it, and copied with the changes while a
// caller still holds the one before (the parameter).
class DigestRefreshTest : public WordSearchTest, public ::testing::WithParamInterface<bool> {
 protected:
  std::shared_ptr<const NotesDigest> hold() {
    auto d = h.run([](Connection& c) -> Result<std::shared_ptr<const NotesDigest>> {
      ReadTransaction snapshot(c.get());
      return notes_digest(c);
    });
    EXPECT_TRUE(d.ok()) << d.error();
    return d.value_or(nullptr);
  }
};

TEST_P(DigestRefreshTest, ADigestRefreshedAfterItsOwnWritesIsTheOneReadWhole) {
  const bool held = GetParam();
  const auto a = note(h, 100, "Alpha", {action("Budget sheet"), action("Book a room")});
  const auto b = note(h, 200, "Beta");
  const auto d = note(h, 120, "Delta", {action("Draft the budget")});
  std::int64_t c = 0, own = 0, early = 0;
  ASSERT_FALSE(digest_text(h).empty());
  auto summarise = [&](std::int64_t id, std::vector<ActionItem> items) {
    auto done = h.run([&](Connection& conn) -> Status {
      STORE_TRY(loaded, load_note(conn.get(), id));
      if (!loaded) return err("no note");
      NoteSummary s = summary_of("s");
      s.action_items = std::move(items);
      STORE_TRY(written, write_note_summary(conn.get(), *loaded, s, loaded->segments));
      (void)written;
      return {};
    });
    ASSERT_TRUE(done.ok()) << done.error();
  };
  struct Step {
    const char* what;
    std::function<void()> write;
  };
  const std::vector<Step> steps = {
      {"a note added", [&] { c = note(h, 150, "Gamma", {action("Send the budget")}); }},
      {"an own to-do added",
       [&] {
         auto n = add_todo(h, b, "Ask Ana", 5);
         ASSERT_TRUE(n.ok() && *n) << n.error();
         own = std::stoll((*n)->todos.back().key);
       }},
      {"an own to-do ticked",
       [&] { ASSERT_TRUE(set_todo_done(h, b, Source::mine, std::to_string(own), true, 9).ok()); }},
      {"an action item ticked",
       [&] { ASSERT_TRUE(set_todo_done(h, a, Source::ai, "budget sheet", true, 9).ok()); }},
      {"a title changed, which is in its to-dos' texts",
       [&] {
         NotePatch p;
         p.title = "Budget review";
         ASSERT_TRUE(patch_note(h, a, p).ok());
       }},
      {"a dictation saved",
       [&] { testing::exec_on(h, "INSERT INTO entries (created_ms, text) VALUES (1, 'x')"); }},
      {"an own to-do moved to another note by hand",
       [&] { testing::exec_on(h, "UPDATE todo_mine SET note_id = " + std::to_string(a)); }},
      {"an own to-do removed", [&] { ASSERT_TRUE(remove_todo(h, a, own).ok()); }},
      {"a note deleted", [&] { ASSERT_TRUE(delete_note_rows(h, {c}).ok()); }},
      {"a date changed",
       [&] {
         testing::exec_on(h, "UPDATE notes SET created_ms = 300 WHERE id = " + std::to_string(a));
       }},
      {"a note without to-dos given action items, between notes that have some",
       [&] {
         summarise(b, {action("Call the bank"), action("File the budget")});
       }},
      {"its action items made fewer and longer",
       [&] { summarise(b, {action("Call the bank about the budget, twice if need be")}); }},
      {"a note with a lower id than the others added",
       [&] {
         testing::exec_on(h, "INSERT INTO notes (id, created_ms, title) VALUES (0, 50, 'Early')");
         early = 0;
       }},
      {"an own to-do on it, before everyone else's",
       [&] {
         auto n = add_todo(h, early, "Budget memo", 7);
         ASSERT_TRUE(n.ok() && *n) << n.error();
       }},
      {"the first note deleted, with its own to-do",
       [&] { ASSERT_TRUE(delete_note_rows(h, {early}).ok()); }},
      {"a note in the middle deleted", [&] { ASSERT_TRUE(delete_note_rows(h, {b}).ok()); }},
      {"its action items dropped", [&] { summarise(d, {}); }},
  };
  for (const auto& step : steps) {
    std::shared_ptr<const NotesDigest> before;
    std::string seen;
    if (held) {
      before = hold();
      ASSERT_TRUE(before);
      seen = text_of(*before);
    }
    step.write();
    // `other` reads its digest whole: this connection's commits moved the file's version.
    EXPECT_EQ(digest_text(h), digest_text(other)) << step.what;
    // What a caller held stays as it was.
    if (held) {
      EXPECT_EQ(text_of(*before), seen) << step.what;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(HeldOrNot, DigestRefreshTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Held" : "Alone"; });

TEST_F(WordSearchTest, NotesMadeAtOneMomentComeHigherIdFirst) {
  // Ids against the order of the dates, and two at one moment.
  const auto late = note(h, 300, "Late");
  note(h, 100, "Early");
  const auto same = note(h, 300, "Same moment");
  ASSERT_GT(same, late);
  EXPECT_EQ(budget().first, (Strings{"Same moment", "Late", "Early"}));
}

TEST_F(WordSearchTest, WhatARolledBackWriteShowedIsNotKept) {
  note(h, 100, "Alpha");
  auto inside = h.run([&](Connection& c) -> Result<std::size_t> {
    sqlite3* db = c.get();
    STORE_CHECK(exec(db, "BEGIN IMMEDIATE"));
    STORE_CHECK(run(db, "UPDATE notes SET title = 'Renamed'"));
    STORE_TRY(digest, notes_digest(c));
    const std::string seen(digest->title(digest->notes.at(0)));
    STORE_CHECK(exec(db, "ROLLBACK"));
    if (seen != "Renamed") return err("the write was not seen: " + seen);
    return digest->notes.size();
  });
  ASSERT_TRUE(inside.ok()) << inside.error();
  EXPECT_EQ(budget().first, (Strings{"Alpha"}));
}

// A digest handed out stays whole while a later read replaces the one the connection keeps:
// after this connection's own write (the notes it touched read again) and after another
// connection's commit (read whole).
TEST_F(WordSearchTest, ADigestHandedOutOutlivesTheNextRead) {
  const auto id = note(h, 100, "Alpha");
  const std::string rename = "UPDATE notes SET title = 'Renamed' WHERE id = " + std::to_string(id);
  struct Case {
    const char* what;
    History* writer;
  };
  for (const Case& c :
       {Case{"a write through this connection", &h}, Case{"another connection's commit", &other}}) {
    testing::exec_on(h, "UPDATE notes SET title = 'Alpha' WHERE id = " + std::to_string(id));
    std::shared_ptr<const NotesDigest> first;
    auto read = [&](std::shared_ptr<const NotesDigest>& into) {
      auto got = h.run([&](Connection& conn) -> Result<std::shared_ptr<const NotesDigest>> {
        ReadTransaction snapshot(conn.get());
        return notes_digest(conn);
      });
      ASSERT_TRUE(got.ok()) << got.error();
      into = std::move(*got);
    };
    read(first);
    testing::exec_on(*c.writer, rename);
    std::shared_ptr<const NotesDigest> second;
    read(second);
    ASSERT_NE(first, second) << c.what;
    EXPECT_EQ(first->title(first->notes.at(0)), "Alpha") << c.what;
    EXPECT_EQ(second->title(second->notes.at(0)), "Renamed") << c.what;
  }
}

// A read that fails leaves nothing behind: neither a whole read nor the refresh after this
// connection's own write, which changes the digest where it stands.
TEST_F(WordSearchTest, AFailedReadIsNotKept) {
  const auto id = note(h, 100, "Alpha", {action("Budget sheet")});
  auto fail_once = [&] {
    deny([](int action, const std::string& table, const std::string&) {
      return action == SQLITE_READ && table == "todo_items";
    });
    auto failed = match_note_words(h, {"budget"}, 0, kEnd);
    EXPECT_FALSE(failed.ok());
    deny([](int, const std::string&, const std::string&) { return false; });
  };
  fail_once();
  EXPECT_EQ(budget(),
            (std::pair<Strings, Strings>{{"Alpha"}, {"Budget sheet @ Alpha", "total 1"}}));
  NotePatch p;
  p.title = "Budget review";
  ASSERT_TRUE(patch_note(h, id, p).ok());
  fail_once();
  EXPECT_EQ(budget(), (std::pair<Strings, Strings>{{"Budget review"},
                                                   {"Budget sheet @ Budget review", "total 1"}}));
  EXPECT_EQ(digest_text(h), digest_text(other));
}

}  // namespace
}  // namespace vesko::store
