/*
 * Checks how a to-do gets its key, how a note's action items and own to-dos are joined with their
 * stored ticks, and how they are written out as text. The key is what holds this together: a tick
 * is stored under the key made from the item's words, so rewording an item means its tick has to
 * be carried to the new key.
 */
#include "store/todos.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/library.h"
#include "store_fixture.h"

namespace vesko::store {
namespace {

using testing::TempDir;
using testing::titled;

std::vector<ActionItem> items(std::initializer_list<const char*> tasks) {
  std::vector<ActionItem> out;
  for (const char* t : tasks) out.push_back(ActionItem{t, {}, {}});
  return out;
}

// A key is the task in lower case with punctuation dropped and words parted by single spaces, cut
// to 200 characters. Text without a word character gives an empty key.
TEST(TodoKey, Cases) {
  struct Case {
    std::string task;
    std::string want;
  } cases[] = {
      {"Send the Q3 report — to finance!", "send the q3 report to finance"},
      {"Call the bank.", "call the bank"},
      {"call  the bank", "call the bank"},
      {"?!… —", ""},
      {"ΟΔΟΣ", "οδοσ"},          // each character on its own: no final sigma
      {"İstanbul", "i̇stanbul"},  // one character may become two
      {"Ⅻ ½ ٣", "ⅻ ½ ٣"},        // numbers of every kind are word characters
      {std::string(250, 'A'), std::string(200, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(todo_key(c.task), c.want) << c.task;

  // Later items with a key already used get "#" and the number of earlier ones, so the third "call
  // the bank" ends in #2. Empty keys are numbered the same way: "", "#1", "#2".
  EXPECT_EQ(
      action_item_keys(items({"Call the bank.", "call the bank", "Call the bank", "!!", "", "?"})),
      (std::vector<std::string>{"call the bank", "call the bank#1", "call the bank#2", "", "#1",
                                "#2"}));
}

class NoteTodosTest : public ::testing::Test {
 protected:
  // The three items get the keys "call the bank", "" and "call the bank#1", so the tick at 77
  // belongs to the last one. Ticks and own to-dos are written by SQL to fix their ids and times.
  NoteTodosTest() : h(dir / "history.db") {
    Note n = titled("With to-dos");
    NoteSummary s;
    s.action_items = {ActionItem{"Call the bank.", "Ana", "Friday"}, ActionItem{"  ", {}, {}},
                      ActionItem{"call the bank", {}, "Monday"}};
    n.summary = s;
    id = insert_note(h, n).value_or(-1);
    testing::exec_on(h, "INSERT INTO todo_done VALUES (" + std::to_string(id) +
                            ", 'call the bank#1', 77);"
                            "INSERT INTO todo_mine (id, note_id, task, created_ms, done_ms) "
                            "VALUES (4, " +
                            std::to_string(id) + ", 'Book the room', 1, NULL), (9, " +
                            std::to_string(id) + ", 'Write up', 2, 88)");
  }

  // After a failure this returns an empty Note, so a caller has to check sizes before indexing.
  Note load() {
    auto n = get_note(h, id);
    EXPECT_TRUE(n.ok() && n->has_value());
    return n.ok() && n->has_value() ? **n : Note{};
  }

  // Must stay above `h`: the path is needed to construct `h`, and members are destroyed in
  // reverse, so `h` goes before the folder.
  TempDir dir;
  History h;
  std::int64_t id = 0;
};

TEST_F(NoteTodosTest, ActionItemsThenOwnTodosWithTheirTicks) {
  Note n = load();
  // Three action items and two own to-dos, less the blank item.
  ASSERT_EQ(n.todos.size(), 4u);
  const auto& t = n.todos;
  EXPECT_EQ(t[0].source, Source::ai);
  EXPECT_EQ(t[0].key, "call the bank");
  EXPECT_EQ(t[0].owner, "Ana");
  EXPECT_FALSE(t[0].done);
  EXPECT_EQ(t[1].key, "call the bank#1");  // the blank item still counted
  EXPECT_TRUE(t[1].done);
  EXPECT_EQ(t[1].done_ms, 77);
  EXPECT_EQ(t[2].source, Source::mine);
  EXPECT_EQ(t[2].key, "4");
  EXPECT_FALSE(t[2].done);
  EXPECT_EQ(t[3].key, "9");
  EXPECT_TRUE(t[3].done);
  EXPECT_EQ(t[3].done_ms, 88);

  EXPECT_EQ(todos_text(n, "To-dos"),
            "\nTo-dos\n\n- [ ] Call the bank. (Ana, Friday)\n- [x] call the bank (Monday)\n"
            "- [ ] Book the room\n- [x] Write up\n");
}

TEST_F(NoteTodosTest, TicksFollowRenamedItems) {
  Note n = load();
  auto old_items = n.summary->action_items;
  // The third item is reworded, so its tick moves from "call the bank#1" to "call the client" and
  // keeps its time, 77. The first item had no tick and gains none.
  auto new_items = items({"Call the bank.", "", "call the client"});
  auto s = h.run([&](Connection& c) {
    return immediate(c.get(), [&] { return carry_todo_ticks(c.get(), id, old_items, new_items); });
  });
  ASSERT_TRUE(s.ok()) << s.error();
  testing::RawDb db(h.path());
  EXPECT_EQ(db.rows("SELECT key, done_ms FROM todo_done"),
            (std::vector<std::string>{"call the client|77"}));

  auto before = items({"Ask Speaker 1 about the budget"});
  auto after = items({"Ask the client about the budget"});
  db.exec("DELETE FROM todo_done; INSERT INTO todo_done VALUES (" + std::to_string(id) +
          ", 'ask speaker 1 about the budget', 5)");
  ASSERT_TRUE(
      h.run([&](Connection& c) { return carry_todo_ticks(c.get(), id, before, after); }).ok());
  EXPECT_EQ(db.rows("SELECT key, done_ms FROM todo_done"),
            (std::vector<std::string>{"ask the client about the budget|5"}));
}

TEST(NoteTodos, WithoutStoredMarksTheSummaryItemsAreOpen) {
  Note n;
  EXPECT_EQ(todos_text(n, "To-dos"), "");
  NoteSummary s;
  s.action_items = items({"Book the room"});
  n.summary = s;
  auto todos = note_todos(n);
  ASSERT_EQ(todos.size(), 1u);
  EXPECT_FALSE(todos[0].done);
  EXPECT_EQ(todos_text(n, "To-dos"), "\nTo-dos\n\n- [ ] Book the room\n");
}

TEST(TodoLine, Forms) {
  TodoItem t;
  t.task = "Send the deck";
  EXPECT_EQ(todo_line(t), "- [ ] Send the deck");
  t.done = true;
  t.owner = "Speaker 2";
  t.due = "Friday";
  EXPECT_EQ(todo_line(t), "- [x] Send the deck (Speaker 2, Friday)");
  // With the owner gone the due text stands alone in the brackets, with no comma left over.
  t.owner.reset();
  EXPECT_EQ(todo_line(t), "- [x] Send the deck (Friday)");
}

}  // namespace
}  // namespace vesko::store
