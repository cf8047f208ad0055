/*
 * Runs the to-do operations (add, remove, tick, list, count) against a real history file and
 * checks them from two sides: the Note that an operation hands back, and the tables as a separate
 * raw connection sees them. Most tests insert a note first and take a to-do's key from a returned
 * Note, since that key is what a later tick or removal has to name. A missing note shows up as a
 * successful result with nothing in it, while a key that no longer fits is an error.
 */
#include "store/todo_ops.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notes_fixture.h"
#include "store/todos.h"

namespace vesko::store {
namespace {

using testing::action;
using testing::RawDb;
using testing::summary_of;
using testing::titled;

using Strings = std::vector<std::string>;

class TodoOpsTest : public testing::NotesFixture {
 protected:
  // The items go in through the note's summary, so their to-dos count as Source::ai; own to-dos
  // have to be added afterwards with add_todo.
  std::int64_t note_with_items(std::int64_t created_ms, std::string title,
                               std::vector<ActionItem> items) {
    Note n = titled(std::move(title));
    n.created_ms = created_ms;
    n.summary = summary_of("s");
    n.summary->action_items = std::move(items);
    return insert(n);
  }
  // Keeps the order list_todos gives, so the comparisons below check sorting as well as filtering.
  // A failed call is reported here and yields an empty list.
  Strings tasks(const TodoQuery& q) {
    auto r = list_todos(h, q);
    EXPECT_TRUE(r.ok()) << r.error();
    Strings out;
    if (r)
      for (const auto& row : *r) out.push_back(row.todo.task);
    return out;
  }
  // With `any` false a to-do must match every word of the text; with true, one word is enough.
  Strings tasks(std::string text, bool any = false) {
    TodoQuery q;
    q.text = std::move(text);
    q.any = any;
    return tasks(q);
  }
};

TEST_F(TodoOpsTest, AddCleansTheTask) {
  auto id = insert(titled("t"));
  struct Case {
    std::string task;
    std::string stored;
  };
  // Runs of white space, the line break and the no-break space included, become one space and the
  // ends are trimmed. The 600 letters are cut to 500.
  Case cases[] = {
      {"  Buy   milk ", "Buy milk"},
      {"line\none\u00a0two", "line one two"},
      {std::string(600, 'x'), std::string(500, 'x')},
  };
  // The cases all go to one note, so back() must be the to-do just added, and the count after the
  // loop is 3.
  for (const auto& c : cases) {
    Note n = got(add_todo(h, id, c.task, 100));
    ASSERT_FALSE(n.todos.empty());
    EXPECT_EQ(n.todos.back().task, c.stored);
    EXPECT_EQ(n.todos.back().source, Source::mine);
  }
  EXPECT_EQ(load(id).todos.size(), 3u);
}

TEST_F(TodoOpsTest, AddOfABlankTaskOrToAMissingNoteIsNothing) {
  auto id = insert(titled("t"));
  RawDb other(h.path());
  other.exec("BEGIN IMMEDIATE");  // a blank task must not even wait for the database
  auto blank = add_todo(h, id, " \t\n ", 1);
  // Gives up the write lock before the next add, which would otherwise meet it.
  other.exec("ROLLBACK");
  ASSERT_TRUE(blank.ok()) << blank.error();
  EXPECT_FALSE(blank->has_value());
  auto missing = add_todo(h, id + 1, "task", 1);
  ASSERT_TRUE(missing.ok()) << missing.error();
  EXPECT_FALSE(missing->has_value());
  EXPECT_EQ(other.one("SELECT count(*) FROM todo_mine"), "0");
}

// A to-do is removed only when both its id and its note match. Asking through note b returns b as
// it was, and a still has its to-do.
TEST_F(TodoOpsTest, RemoveDeletesOnlyTheNotesOwnTodoAndCheckpoints) {
  auto a = insert(titled("a"));
  auto b = insert(titled("b"));
  Note with = got(add_todo(h, a, "mine", 1));
  // The key of an own to-do is its row id in decimal, which is the number remove_todo takes.
  auto todo_id = std::stoll(with.todos[0].key);
  EXPECT_EQ(got(remove_todo(h, b, todo_id)).todos.size(), 0u);
  EXPECT_EQ(load(a).todos.size(), 1u);
  EXPECT_TRUE(got(remove_todo(h, a, todo_id)).todos.empty());
  EXPECT_EQ(wal_size(), 0u);
  EXPECT_FALSE(remove_todo(h, a + 5, todo_id)->has_value());
}

TEST_F(TodoOpsTest, TickingAndUnticking) {
  auto id = note_with_items(1, "t", {action("Send the deck")});
  Note mine = got(add_todo(h, id, "Call Bo", 1));
  // Action items come before own to-dos, so index 0 is the summary's and index 1 the added one.
  const std::string ai_key = mine.todos[0].key;
  const std::string mine_key = mine.todos[1].key;
  // Stays open throughout, but rows() finalizes its statement each time, so no read transaction is
  // left that could keep the log from being emptied.
  RawDb db(h.path());

  Note n = got(set_todo_done(h, id, Source::ai, ai_key, true, 100));
  EXPECT_TRUE(n.todos[0].done);
  EXPECT_EQ(n.todos[0].done_ms, 100);
  n = got(set_todo_done(h, id, Source::ai, ai_key, true, 200));  // ticking again replaces
  EXPECT_EQ(db.rows("SELECT done_ms FROM todo_done"), Strings{"200"});

  n = got(set_todo_done(h, id, Source::mine, mine_key, true, 300));
  EXPECT_EQ(n.todos[1].done_ms, 300);
  // The time 400 is not stored: unticking sets done_ms back to NULL, which the query below shows
  // as 'open'.
  n = got(set_todo_done(h, id, Source::mine, mine_key, false, 400));
  EXPECT_FALSE(n.todos[1].done);
  EXPECT_EQ(db.one("SELECT ifnull(done_ms, 'open') FROM todo_mine"), "open");

  n = got(set_todo_done(h, id, Source::ai, ai_key, false, 0));
  EXPECT_FALSE(n.todos[0].done);
  EXPECT_EQ(db.one("SELECT count(*) FROM todo_done"), "0");
  EXPECT_EQ(wal_size(), 0u);  // an untick clears the log
  n = got(set_todo_done(h, id, Source::ai, ai_key, true, 500));
  EXPECT_EQ(n.todos[0].done_ms, 500);
}

TEST_F(TodoOpsTest, AStaleTickIsRefusedAndChangesNothing) {
  auto id = note_with_items(1, "t", {action("Send the deck")});
  struct Case {
    Source source;
    std::string key;
  };
  // In turn: a text key no item has, an id no own to-do has, then a key of each kind given with
  // the other source. The third, "send the deck", is a real key, so the source must take part in
  // the lookup.
  Case cases[] = {{Source::ai, "send the old deck"},
                  {Source::mine, "999"},
                  {Source::mine, todo_key("Send the deck")},
                  {Source::ai, "1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto r = set_todo_done(h, id, c.source, c.key, true, 5);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "That to-do changed. Reloading.");
  }
  RawDb db(h.path());
  EXPECT_EQ(db.one("SELECT count(*) FROM todo_done"), "0");
  // The missing note decides the outcome before the key does: "x" fits nothing either, yet this is
  // an empty result and not the error above.
  EXPECT_FALSE(set_todo_done(h, id + 1, Source::ai, "x", true, 5)->has_value());
}

TEST_F(TodoOpsTest, TheLibraryListFiltersByWordsAndDates) {
  ActionItem bank = action("Call the bank");
  bank.due = "Friday";
  bank.owner = "Ana";
  auto older = note_with_items(100, "Finance sync", {bank, action("Pay rent")});
  auto newer = note_with_items(200, "Team", {action("Book a bank holiday")});
  ASSERT_TRUE(add_todo(h, older, "Own bank task", 1).ok());
  // Newer than the notes with real tasks, so these to-dos would head the list if blank items were
  // not left out.
  note_with_items(300, "Blank items", {action(""), action("   ")});
  insert_at(400, "No todos");

  // Newest note first; within a note the action items in their order, then its own to-dos.
  EXPECT_EQ(tasks(""),
            (Strings{"Book a bank holiday", "Call the bank", "Pay rent", "Own bank task"}));
  // "friday" is found in the due text, and only this to-do has both words.
  EXPECT_EQ(tasks("bank friday"), (Strings{"Call the bank"}));
  EXPECT_EQ(tasks("bank friday", true),
            (Strings{"Book a bank holiday", "Call the bank", "Own bank task"}));
  // Case is ignored and the start of a word is enough: "BAN" finds "bank".
  EXPECT_EQ(tasks("BAN"), (Strings{"Book a bank holiday", "Call the bank", "Own bank task"}));
  EXPECT_EQ(tasks("finance rent"), (Strings{"Pay rent"}));  // the note's title counts
  EXPECT_EQ(tasks("ana"), (Strings{"Call the bank"}));      // and the owner

  TodoQuery q;
  q.fromMs = 100;
  // The end is exclusive and the start inclusive: 100 to 200 leaves out the note made at 200, and
  // a start of 200 brings it in.
  q.toMs = 200;
  EXPECT_EQ(tasks(q), (Strings{"Call the bank", "Pay rent", "Own bank task"}));
  q.fromMs = 200;
  q.toMs = std::nullopt;
  EXPECT_EQ(tasks(q), (Strings{"Book a bank holiday"}));

  auto rows = list_todos(h, TodoQuery{});
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(rows->front().note_id, newer);
  EXPECT_EQ(rows->front().note_title, "Team");
  EXPECT_EQ(rows->front().note_created_ms, 200);

  // An own to-do's task is not in the note's text that the index holds: its words still find
  // it, alone, beside a word of the title, or beside a word too short for the index.
  auto plain = insert_at(500, "Quarterly");
  ASSERT_TRUE(add_todo(h, plain, "Ring the dentist", 1).ok());
  EXPECT_EQ(tasks("dentist"), (Strings{"Ring the dentist"}));
  EXPECT_EQ(tasks("quarterly dentist"), (Strings{"Ring the dentist"}));
  EXPECT_EQ(tasks("dentist zq", true), (Strings{"Ring the dentist"}));
  EXPECT_EQ(tasks("dentist rent", true), (Strings{"Ring the dentist", "Pay rent"}));
  // Each word has a match, but in different to-dos, and without `any` one to-do must satisfy both.
  EXPECT_TRUE(tasks("dentist rent").empty());
}

TEST_F(TodoOpsTest, AnUnreadableSummaryStillListsTheOwnTodos) {
  auto id = note_with_items(1, "t", {action("From the summary")});
  ASSERT_TRUE(add_todo(h, id, "Mine", 1).ok());
  {
    // The summary is damaged on disk, and the note's to-do rows are made again from it when
    // the file is next opened, as for a file from before the turns' layout.
    RawDb db(h.path());
    db.exec("UPDATE notes SET summary = '{\"action_items\":[{\"task\":5}]}', segments = '[]'");
    db.exec("DROP TABLE turn_layout");
  }
  // A second History is needed because `h` has already opened the file, and the rows are made
  // again only on opening.
  History reopened(h.path());
  auto r = list_todos(reopened, TodoQuery{});
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ(r->front().todo.task, "Mine");
}

TEST_F(TodoOpsTest, TheOpenCountCoversTheWholeLibrary) {
  auto a = note_with_items(1, "a", {action("one"), action("two")});
  auto b = insert_at(2, "b");
  ASSERT_TRUE(add_todo(h, b, "three", 1).ok());
  // Two action items and one own to-do in another note make 3. A failed count becomes 0 and so
  // fails the check.
  EXPECT_EQ(count_open_todos(h).value_or(0), 3u);
  // "two" is the item's key, here the same as its task.
  got(set_todo_done(h, a, Source::ai, "two", true, 1));
  EXPECT_EQ(count_open_todos(h).value_or(0), 2u);
}

}  // namespace
}  // namespace vesko::store
