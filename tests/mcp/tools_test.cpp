// The ten tools and the note resources over a real store in a private folder.
#include <gtest/gtest.h>

#include <string>

#include "mcp/replies.h"
#include "mcp_fixture.h"
#include "store/todo_ops.h"

namespace vesko::mcp::testing {
namespace {

class ToolsTest : public McpFixture {
 protected:
  // Returns "<missing>" both for an absent key and for a value that isn't a string, null included,
  // so a failed lookup shows up as a mismatch instead of a crash.
  std::string text_of(const json::Value& v, std::string_view key) {
    const json::Value* m = v.find(key);
    return m && m->as_string() ? *m->as_string() : "<missing>";
  }
  // A note "Plan" whose summary lists `todos`.
  std::int64_t plan_with(std::vector<ActionItem> todos) {
    // The action items become the note's to-dos from the summary. Their ids are "ai:" and the task
    // in lower case, so "Send the deck" is ai:send the deck.
    Note n;
    n.title = "Plan";
    n.summary = NoteSummary{};
    n.summary->summary = "text";
    n.summary->action_items = std::move(todos);
    return insert(n);
  }
};

TEST_F(ToolsTest, WithoutALibraryNothingIsCreated) {
  // Tools that list things succeed with empty lists and a sentence in "note", so a client can tell
  // an unused program from a failed call.
  for (const char* tool : {"list_tags", "list_notes", "list_todos"}) {
    json::Value reply = ok(tool);
    EXPECT_EQ(text_of(reply, "note"), kNoLibrary) << tool;
  }
  json::Value search = ok("search_notes", R"({"from":"2026-01-01"})");
  EXPECT_EQ(write_sorted(search),
            R"({"dictations":[],"note":"Vesko hasn't saved any notes on this computer yet.",)"
            R"("notes":[],"todos":[]})");
  EXPECT_EQ(
      write_sorted(ok("list_notes")),
      R"({"note":"Vesko hasn't saved any notes on this computer yet.","notes":[],"total":0})");
  // Tools aimed at one particular note have nothing to return, so for them the same sentence is an
  // error.
  EXPECT_EQ(fails("get_note", R"({"id":1})"), kNoLibrary);
  EXPECT_EQ(fails("add_tag", R"({"note_id":1,"tag":"x"})"), kNoLibrary);
  // The resource methods have no place for that sentence: the list is just empty, and reading
  // gives the usual answer for an unknown address.
  EXPECT_EQ(line(R"({"id":1,"method":"resources/list"})"),
            R"({"id":1,"jsonrpc":"2.0","result":{"resources":[]}})");
  EXPECT_NE(line(R"({"id":1,"method":"resources/read","params":{"uri":"vesko://note/1"}})")
                .find("There is no resource vesko://note/1."),
            std::string::npos);
  // Opening a store could create its file, so this checks that neither the reads nor the refused
  // write above left one behind.
  EXPECT_FALSE(db_exists());
}

TEST_F(ToolsTest, ArgumentFaultsAreToolErrors) {
  // Arguments left out and arguments of null both read as an empty object, so the fault named is
  // the missing field and not a wrong type.
  EXPECT_EQ(fails("get_note", std::nullopt),
            "Those arguments don't fit this tool: missing field `id`.");
  EXPECT_EQ(fails("get_note", "null"), "Those arguments don't fit this tool: missing field `id`.");
  EXPECT_EQ(fails("get_note", R"({"id":42.0})"),
            "Those arguments don't fit this tool: an id is a whole number.");
  // list_tags never looks at its arguments.
  EXPECT_FALSE(call("list_tags", R"("anything")").is_error);
}

TEST_F(ToolsTest, SearchChecksComeBeforeTheLibrary) {
  // No note has been saved in this test. If the library were looked up first, these calls would
  // succeed with the no-library sentence instead of failing.
  EXPECT_EQ(fails("search_notes", R"({"query":"  "})"),
            "Give words to search for, or a date range.");
  // The mode has to match in case, and the message repeats it as it was sent.
  EXPECT_EQ(fails("search_notes", R"({"query":"x","mode":"Question"})"),
            R"(mode is "words" or "question", not "Question".)");
  EXPECT_EQ(fails("search_notes", R"({"from":" 14/12/2026 "})"),
            R"("14/12/2026" isn't a date. Use 2026-12-14 or 2026-12-14T09:30:00-05:00.)");
}

TEST_F(ToolsTest, SearchRendersWhatTheSearchFound) {
  // Saving a note brings the library into being; without one the tool would answer before it
  // reached the search. The note's content doesn't matter, because the search is replaced below.
  insert_titled("x");
  SearchArgs seen;
  bool seen_dictations = true;
  // Replaces the real search. It records what the tool passed on and returns five rows of each
  // kind whatever the limit, so cutting to the limit is left to the tool.
  library.search = [&](store::History&, const SearchArgs& a,
                                     bool dictations) -> Result<SearchResults> {
    seen = a;
    seen_dictations = dictations;
    SearchResults r;
    for (int i = 0; i < 5; ++i) {
      NoteRow row;
      row.id = i;
      // Row 0 has a blank title and no position, row 1 a title, a start and a speaker, so the two
      // cover both shapes of a match.
      row.title = i == 0 ? "   " : "Plan";
      row.seconds = 90;
      row.speakers = {"Al", "Bo"};
      row.hit.text = "a passage";
      if (i == 1) {
        row.hit.start = 65;
        row.hit.speaker = "Al";
      }
      r.notes.push_back(row);
      HistoryEntry d;
      d.id = 10 + i;
      // One character more than the 600 a dictation may show.
      d.text = std::string(601, 'd');
      r.dictations.push_back(d);
      TodoRow t;
      t.note_id = i;
      t.note_title = " Plan ";
      t.todo.source = Source::mine;
      t.todo.key = "3";
      t.todo.task = "Send it";
      r.todos.push_back(t);
    }
    // The totals differ from the five rows returned and from each other, so a reply that counted
    // its own lists or swapped two kinds would fail. The order is notes, dictations, to-dos.
    r.total = Counts{9, 8, 7};
    return r;
  };
  // The second argument is the dictation history, off here while access itself stays on.
  set_switch(true, false);
  // The mode "question" reaches the search as loose matching; without a mode, as further down,
  // loose is false.
  json::Value reply = ok("search_notes", R"({"query":"plan","mode":"question","limit":3})");
  EXPECT_TRUE(seen.loose);
  EXPECT_EQ(seen.text, "plan");
  EXPECT_FALSE(seen_dictations);
  EXPECT_EQ(reply.find("notes")->as_array()->size(), 3u);
  EXPECT_EQ(reply.find("dictations")->as_array()->size(), 3u);
  EXPECT_EQ(reply.find("todos")->as_array()->size(), 3u);
  EXPECT_EQ(write_sorted(*reply.find("totals")), R"({"dictations":8,"notes":9,"todos":7})");
  // The reply says outright that dictations were left out, so a client doesn't take missing
  // matches for proof that there are none.
  EXPECT_EQ(*reply.find("dictations_searched")->as_bool(), false);
  EXPECT_EQ(text_of(reply, "note"),
            "Dictations were not searched: the user hasn't turned on Vesko's dictation history.");
  const auto& notes = *reply.find("notes")->as_array();
  EXPECT_EQ(text_of(notes[0], "title"), "(untitled)");
  // Unknown position and speaker are written as null and the keys stay. A note's summary items in
  // get_note leave such keys out instead.
  EXPECT_EQ(write_sorted(*notes[0].find("match")),
            R"({"at":null,"at_seconds":null,"speaker":null,"text":"a passage"})");
  EXPECT_EQ(write_sorted(*notes[1].find("match")),
            R"({"at":"1:05","at_seconds":65.0,"speaker":"Al","text":"a passage"})");
  // 90 seconds is one and a half minutes and rounds up to 2.
  EXPECT_EQ(*notes[1].find("minutes")->as_u64(), 2u);
  const auto& dictation = (*reply.find("dictations")->as_array())[0];
  EXPECT_EQ(dictation.find("text")->as_string()->size(), 600u);
  EXPECT_EQ(*dictation.find("text_cut")->as_bool(), true);
  const auto& todo = (*reply.find("todos")->as_array())[0];
  // The title beside a to-do is passed on as the search gave it, spaces included.
  EXPECT_EQ(text_of(todo, "note_title"), " Plan ");
  // A to-do's id is its source and key joined by a colon. The writing tools take it back in this
  // form.
  EXPECT_EQ(text_of(todo, "todo_id"), "mine:3");
  EXPECT_EQ(text_of(todo, "added_by"), "the user");

  set_switch(true, true);
  json::Value with_history = ok("search_notes", R"({"query":"plan"})");
  EXPECT_TRUE(seen_dictations);
  EXPECT_FALSE(seen.loose);
  EXPECT_EQ(with_history.find("note"), nullptr);
  EXPECT_EQ(with_history.find("notes")->as_array()->size(), 5u);
}

TEST_F(ToolsTest, ListNotesPagesAndFiltersByCleanedTag) {
  // Created one second apart, so the order by time is certain. The tag goes to i = 0, 3, ... 42,
  // which is 15 notes.
  for (int i = 0; i < 45; ++i) {
    Note n;
    n.title = "Note " + std::to_string(i);
    n.created_ms = 1700000000000 + i * 1000;
    if (i % 3 == 0) n.tags = {"project-plan"};
    insert(n);
  }
  // Offset 40 of 45 leaves five notes. The missing next_offset is how a client learns that this
  // was the last page.
  json::Value last = ok("list_notes", R"({"offset":40,"limit":20})");
  EXPECT_EQ(last.find("notes")->as_array()->size(), 5u);
  EXPECT_EQ(*last.find("total")->as_u64(), 45u);
  EXPECT_EQ(last.find("next_offset"), nullptr);
  // A limit of 0 is raised to 1, so paging always moves forward.
  json::Value first = ok("list_notes", R"({"limit":0})");
  EXPECT_EQ(first.find("notes")->as_array()->size(), 1u);
  // Without arguments a page has 20 notes, newest first, so Note 44 leads.
  json::Value page = ok("list_notes");
  EXPECT_EQ(page.find("notes")->as_array()->size(), 20u);
  EXPECT_EQ(*page.find("next_offset")->as_u64(), 20u);
  EXPECT_EQ(text_of((*page.find("notes")->as_array())[0], "title"), "Note 44");
  // The filter is cleaned the way stored tags are, so "Project Plan" finds project-plan. "#"
  // cleans to nothing and then doesn't filter at all.
  EXPECT_EQ(*ok("list_notes", R"({"tag":"Project Plan"})").find("total")->as_u64(), 15u);
  EXPECT_EQ(*ok("list_notes", R"({"tag":"#"})").find("total")->as_u64(), 45u);
  EXPECT_EQ(ok("list_notes", R"({"limit":1000})").find("notes")->as_array()->size(), 45u);
}

TEST_F(ToolsTest, ListNotesTotalCountsPastTheListLimit) {
  // 2,003 notes are three more than 2,000, so a total or a page taken from a list cut at 2,000
  // would be wrong below.
  for (int i = 0; i < 2003; ++i) {
    Note n;
    n.title = "Note " + std::to_string(i);
    n.created_ms = 1700000000000 + i * 1000;
    insert(n);
  }
  // This page ends exactly at 2,000 with three notes to go. next_offset must still be there, or a
  // client would stop early.
  json::Value past = ok("list_notes", R"({"offset":1980,"limit":20})");
  EXPECT_EQ(*past.find("total")->as_u64(), 2003u);
  EXPECT_EQ(past.find("notes")->as_array()->size(), 20u);
  EXPECT_EQ(*past.find("next_offset")->as_u64(), 2000u);
  json::Value tail = ok("list_notes", R"({"offset":2000,"limit":20})");
  EXPECT_EQ(tail.find("notes")->as_array()->size(), 3u);
  EXPECT_EQ(tail.find("next_offset"), nullptr);
  // Following next_offset reaches every note once, newest first.
  std::vector<std::string> seen;
  std::uint64_t offset = 0;
  // 21 pages of 100 are enough for 2,003 notes. The cap of 30 ends the test if next_offset never
  // goes away.
  for (int pages = 0; pages < 30; ++pages) {
    json::Value page = ok("list_notes", R"({"limit":100,"offset":)" + std::to_string(offset) + "}");
    for (const auto& n : *page.find("notes")->as_array()) seen.push_back(text_of(n, "title"));
    const json::Value* next = page.find("next_offset");
    if (!next) break;
    offset = *next->as_u64();
  }
  // Fatal on a mismatch, because the loop below indexes seen up to 2002.
  ASSERT_EQ(seen.size(), 2003u);
  for (int i = 0; i < 2003; ++i) EXPECT_EQ(seen[i], "Note " + std::to_string(2002 - i));
}

TEST_F(ToolsTest, ListTodosCountsAfterTheStatusFilter) {
  // Ticking "Two" leaves one to-do done and two open, so each status has a different total.
  std::int64_t id = plan_with({{"One", {}, {}}, {"Two", {}, {}}, {"Three", {}, {}}});
  ASSERT_TRUE(ok("set_todo_done", R"({"note_id":)" + std::to_string(id) + R"(,"todo_id":"ai:two"})")
                  .is_object());
  json::Value done = ok("list_todos", R"({"status":"done"})");
  EXPECT_EQ(*done.find("total")->as_u64(), 1u);
  EXPECT_EQ(text_of((*done.find("todos")->as_array())[0], "task"), "Two");
  // Without a status, open to-dos are listed. The total is counted before the limit cuts the list:
  // 2 found, 1 shown.
  json::Value open = ok("list_todos", R"({"limit":1})");
  EXPECT_EQ(*open.find("total")->as_u64(), 2u);
  EXPECT_EQ(open.find("todos")->as_array()->size(), 1u);
  EXPECT_EQ(*ok("list_todos", R"({"status":"all"})").find("total")->as_u64(), 3u);
  // Status values have to match in case, as the search mode does.
  EXPECT_EQ(fails("list_todos", R"({"status":"Open"})"),
            R"(status is open, done or all, not "Open".)");
}

TEST_F(ToolsTest, ListTagsCountsNotes) {
  Note a;
  // Tag "a" is on both notes and "b" on one. The unknown argument in the call is ignored, since
  // this tool doesn't read its arguments.
  a.tags = {"b", "a"};
  Note b;
  b.tags = {"a"};
  insert(a);
  insert(b);
  EXPECT_EQ(write_sorted(ok("list_tags", R"({"ignored":1})")),
            R"({"tags":[{"notes":2,"tag":"a"},{"notes":1,"tag":"b"}]})");
}

TEST_F(ToolsTest, GetNoteShapesAndPages) {
  Note n;
  // An empty title makes the reply fall back to the summary's, "Weekly".
  n.title = "";
  n.seconds = 89;
  // Several lengths here are one past a limit, so an error of one in the cutting shows: 20,001
  // characters of notes for 20,000, 13 sections for 12, and 41 items for 40.
  n.my_notes = std::string(20001, 'm');
  n.error = "Part of the recording was lost.";
  n.summary = NoteSummary{};
  n.summary->title = "Weekly";
  n.summary->summary = "We met.";
  n.summary->sections.resize(13);
  n.summary->sections[0].items.resize(41);
  n.summary->sections[0].items[0].at = 65;
  // The first turn alone is longer than the 6,000 characters one turn may show.
  n.segments.push_back(turn("Al", std::string(6500, 'a'), 0));
  n.segments.push_back(turn(std::nullopt, "short", 3600));
  n.segments.push_back(turn("Bo", std::string(900, 'b'), 3700));
  std::int64_t id = insert(n);
  const std::string sid = std::to_string(id);

  // The id is sent as a string with a trailing space, which is accepted. The budget of 10
  // characters is far below the smallest one used.
  json::Value full = ok("get_note", R"({"id":")" + sid + R"( ","transcript_max_chars":10})");
  EXPECT_EQ(text_of(full, "title"), "Weekly");
  EXPECT_EQ(*full.find("minutes")->as_u64(), 1u);
  // State and style were never set on the note, so these are the defaults.
  EXPECT_EQ(text_of(full, "state"), "done");
  EXPECT_EQ(text_of(full, "problem"), "Part of the recording was lost.");
  EXPECT_EQ(full.find("my_notes")->as_string()->size(), 20000u);
  EXPECT_EQ(*full.find("my_notes_cut")->as_bool(), true);
  const json::Value& summary = *full.find("summary");
  EXPECT_EQ(text_of(summary, "style"), "general");
  EXPECT_EQ(text_of(summary, "action_items_heading"), "Action items");
  EXPECT_EQ(summary.find("sections")->as_array()->size(), 12u);
  const auto& items = *(*summary.find("sections")->as_array())[0].find("items")->as_array();
  EXPECT_EQ(items.size(), 40u);
  // An item with a time gets it twice, as clock text and in seconds. An item without one leaves
  // both keys out.
  EXPECT_EQ(write_sorted(items[0]), R"({"at":"1:05","at_seconds":65.0,"text":""})");
  EXPECT_EQ(write_sorted(items[1]), R"({"text":""})");
  // A budget of 1,000 still holds the first turn, cut to 6,000.
  const json::Value& page = *full.find("transcript");
  const auto& turns = *page.find("turns")->as_array();
  // The budget is used up by the first turn, yet that turn is still returned. A page with no turns
  // would keep a client at the same place forever.
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(turns[0].find("text")->as_string()->size(), 6000u);
  EXPECT_EQ(*turns[0].find("text_cut")->as_bool(), true);
  // next_from is the number of the first turn not returned and can be sent back as
  // transcript_from.
  EXPECT_EQ(*page.find("next_from")->as_u64(), 1u);
  EXPECT_EQ(*page.find("total_turns")->as_u64(), 3u);

  // Continues where the first page ended. Both remaining turns fit the default budget, so there is
  // no next_from.
  json::Value rest = ok("get_note", R"({"id":)" + sid + R"(,"transcript_from":1})");
  const json::Value& rest_page = *rest.find("transcript");
  EXPECT_EQ(rest_page.find("next_from"), nullptr);
  // Turns are numbered from 0: the second one has n 1, the same number that asked for it. An
  // unknown speaker is written as null.
  EXPECT_EQ(write_sorted((*rest_page.find("turns")->as_array())[0]),
            R"({"at":"1:00:00","n":1,"speaker":null,"start_seconds":3600.0,"text":"short"})");
  // A start beyond the end isn't an error. The page is empty, repeats the start and gives the real
  // total.
  json::Value beyond = ok("get_note", R"({"id":)" + sid + R"(,"transcript_from":500})");
  EXPECT_EQ(write_sorted(*beyond.find("transcript")), R"({"from":500,"total_turns":3,"turns":[]})");
  json::Value bare = ok("get_note", R"({"id":)" + sid + R"(,"include_transcript":false})");
  EXPECT_EQ(bare.find("transcript"), nullptr);
  // null means not given, and the default is to include the transcript.
  json::Value null_flag = ok("get_note", R"({"id":)" + sid + R"(,"include_transcript":null})");
  EXPECT_NE(null_flag.find("transcript"), nullptr);

  EXPECT_EQ(fails("get_note", R"({"id":999})"),
            "There is no note with id 999. Use search_notes or list_notes to find one.");
}

TEST_F(ToolsTest, GetNoteSummaryBlankIsNull) {
  Note n;
  n.title = "T";
  n.summary = NoteSummary{};
  // A summary whose text is blank counts as no summary, even with key points in it.
  n.summary->summary = "  ";
  n.summary->key_points = {"a point"};
  std::int64_t id = insert(n);
  json::Value reply = ok("get_note", R"({"id":)" + std::to_string(id) + "}");
  EXPECT_TRUE(reply.find("summary")->is_null());
  // my_notes_cut and problem are left out when they don't apply, rather than written as false or
  // null.
  EXPECT_EQ(reply.find("my_notes_cut"), nullptr);
  EXPECT_EQ(reply.find("problem"), nullptr);
}

TEST_F(ToolsTest, TodoWrites) {
  // The three values are task, owner and due date; the missing due date comes back as null.
  const std::int64_t id = plan_with({{"Send the deck", std::string("Al"), std::nullopt}});
  // The object is left open, so each call adds its own fields and the closing brace.
  const std::string note = R"({"note_id":)" + std::to_string(id);

  // The id has the right form but names no to-do, so the advice is to fetch the note again. A
  // malformed id gets a different message, about its form.
  EXPECT_EQ(fails("set_todo_done", note + R"(,"todo_id":"mine:7"})"),
            "That to-do isn't in the note any more (its summary may have been rewritten). Call "
            "get_note again for the current to-dos.");
  // The prefix is required and has to be in lower case.
  for (const char* bad : {"AI:send the deck", "send the deck"})
    EXPECT_EQ(fails("set_todo_done", note + R"(,"todo_id":")" + bad + R"("})"),
              "A todo_id looks like ai:... or mine:...; copy it from get_note.");
  // The note check comes first.
  EXPECT_EQ(fails("set_todo_done", R"({"note_id":999,"todo_id":"nope"})"),
            "There is no note with id 999. Use search_notes or list_notes to find one.");

  // done isn't given, and leaving it out means true. Ticking also sets done_at; unticking below
  // clears it to null.
  json::Value ticked = ok("set_todo_done", note + R"(,"todo_id":"ai:send the deck"})");
  const json::Value& todo = *ticked.find("todo");
  EXPECT_EQ(*todo.find("done")->as_bool(), true);
  EXPECT_FALSE(todo.find("done_at")->as_string()->empty());
  EXPECT_EQ(text_of(todo, "owner"), "Al");
  EXPECT_TRUE(todo.find("due")->is_null());
  EXPECT_EQ(text_of(todo, "added_by"), "ai summary");
  // Ticking a to-do that is already done succeeds, so a client may repeat a call.
  EXPECT_FALSE(call("set_todo_done", note + R"(,"todo_id":"ai:send the deck"})").is_error);
  json::Value unticked =
      ok("set_todo_done", note + R"(,"todo_id":"ai:send the deck","done":false})");
  EXPECT_TRUE(unticked.find("todo")->find("done_at")->is_null());

  // Note 999 doesn't exist, yet the empty task is reported: add_todo checks its text before it
  // looks for the note, the opposite order from set_todo_done.
  EXPECT_EQ(fails("add_todo", R"({"note_id":999,"task":"   "})"), "The to-do needs some text.");
  // A long task is shortened to 500 characters rather than refused.
  json::Value added = ok("add_todo", note + R"(,"task":")" + std::string(600, 'x') + R"("})");
  const json::Value& mine = *added.find("added");
  EXPECT_EQ(mine.find("task")->as_string()->size(), 500u);
  // rfind with position 0 looks for the prefix at the very start and nowhere else.
  EXPECT_EQ(text_of(mine, "todo_id").rfind("mine:", 0), 0u);
  json::Value again = ok("add_todo", note + R"(,"task":"Call Bo"})");
  EXPECT_EQ(text_of(*again.find("added"), "task"), "Call Bo");
  EXPECT_NE(text_of(*again.find("added"), "todo_id"), text_of(mine, "todo_id"));
  // Counts the writes that went through: two ticks, one untick and two added to-dos. The refused
  // calls above add nothing.
  EXPECT_EQ(rewritten.size(), 5u);
}

TEST_F(ToolsTest, TagWrites) {
  const std::int64_t id = insert_titled("Plan");
  const std::string note = R"({"note_id":)" + std::to_string(id);
  // Cleaning drops the leading "#", lowers the case and turns the space into a hyphen. The reply
  // shows the tag as it was stored.
  EXPECT_EQ(
      write_sorted(ok("add_tag", note + R"(,"tag":"#Project Plan"})")),
      R"({"note_id":)" + std::to_string(id) + R"(,"tag":"project-plan","tags":["project-plan"]})");
  // Adding a tag the note already has succeeds and doesn't store it twice.
  EXPECT_EQ(write_sorted(*ok("add_tag", note + R"(,"tag":"project-plan"})").find("tags")),
            R"(["project-plan"])");
  // Removal cleans its argument in the same way, so another spelling still finds the stored tag.
  EXPECT_EQ(write_sorted(*ok("remove_tag", note + R"(,"tag":"PROJECT PLAN"})").find("tags")), "[]");
  // The unknown note 999 isn't mentioned, so the tag's text is checked before the note.
  for (const char* blank : {"###", "  ## "})
    EXPECT_EQ(fails("add_tag", std::string(R"({"note_id":999,"tag":")") + blank + "\"}"),
              "The tag needs some letters or digits.");
  // The raw strings keep the backslashes, so the JSON is valid and the control characters appear
  // only when it is parsed. The last tag is nothing but a control character and gets this message,
  // not the one about letters or digits.
  for (const char* control : {R"(a\u0000b)", R"(x\u001b[2J)", R"(\u0007)"})
    EXPECT_EQ(fails("add_tag", note + R"(,"tag":")" + control + "\"}"),
              "A tag can't hold control characters. Use letters, digits and spaces.");
  // The reply lists just "x", so none of the refused tags was stored.
  EXPECT_EQ(write_sorted(*ok("add_tag", note + R"(,"tag":"x"})").find("tags")), R"(["x"])");

  Note full;
  // Twenty tags fill the note, so the next new one must be refused.
  for (int i = 0; i < 20; ++i) full.tags.push_back("t" + std::to_string(i));
  const std::int64_t crowded = insert(full);
  EXPECT_EQ(fails("add_tag", R"({"note_id":)" + std::to_string(crowded) + R"(,"tag":"one-more"})"),
            "A note keeps at most 20 tags. Remove one first.");
  // Reads the store directly, past the tools, to see that the refused tag didn't get in or push
  // out another.
  auto stored = store::get_note(context.history, crowded);
  ASSERT_TRUE(stored.ok() && *stored);
  EXPECT_EQ((*stored)->tags.size(), 20u);
}

TEST_F(ToolsTest, BookmarkWrites) {
  Note n;
  n.title = "Talk";
  n.seconds = 100;
  // The existing mark is at 1.2 seconds and has no label. The call below asks for 0.4, which is
  // 0.8 away, and the mark keeps its own time and id.
  n.bookmarks.push_back(Bookmark{1, 1.2, ""});
  const std::int64_t id = insert(n);
  const std::string note = R"({"note_id":)" + std::to_string(id);
  // A second from an existing mark is that mark, which takes the label it lacked.
  json::Value near = ok("add_bookmark", note + R"(,"at_seconds":0.4,"label":"start"})");
  const auto& marks = *near.find("bookmarks")->as_array();
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(write_sorted(marks[0]), R"({"at":"0:01","at_seconds":1.2,"id":1,"label":"start"})");
  // 500 is past the end of a note of 100 seconds, so the mark is placed at 100 rather than
  // refused.
  json::Value capped = ok("add_bookmark", note + R"(,"at_seconds":500})");
  EXPECT_EQ(*(*capped.find("bookmarks")->as_array())[1].find("at_seconds")->as_f64(), 100.0);
  // The time is checked before the note, since 999 doesn't exist.
  for (const char* bad : {"-1", "-0.5"})
    EXPECT_EQ(fails("add_bookmark", std::string(R"({"note_id":999,"at_seconds":)") + bad + "}"),
              "at_seconds is a time in seconds from the start, 0 or more.");
  // Negative zero isn't less than zero, so it passes as the start of the note.
  EXPECT_FALSE(call("add_bookmark", note + R"(,"at_seconds":-0.0})").is_error);

  Note packed;
  // The marks are 2 seconds apart, from 0 to 398, with ids starting at 1. Together they reach the
  // limit.
  for (std::uint32_t i = 0; i < 200; ++i) packed.bookmarks.push_back(Bookmark{i + 1, i * 2.0, ""});
  const std::int64_t full = insert(packed);
  EXPECT_EQ(
      fails("add_bookmark", R"({"note_id":)" + std::to_string(full) + R"(,"at_seconds":999})"),
      "A note keeps at most 200 bookmarks.");
}

TEST_F(ToolsTest, NotesBeingRecordedOrRecoveredAreNotChanged) {
  Note recording;
  recording.state = NoteState::recording;
  Note recovering;
  recovering.state = NoteState::recovering;
  const std::int64_t a = insert(recording);
  const std::int64_t b = insert(recovering);
  const std::string rec = std::to_string(a);
  // The two states get different sentences because the user waits for different things: the
  // recording to end, or the recovery.
  EXPECT_EQ(fails("add_tag", R"({"note_id":)" + rec + R"(,"tag":"x"})"),
            "Note " + rec +
                " is still being recorded, so it can't be changed yet. Try again once the "
                "recording has finished.");
  // "bad" isn't a valid to-do id either, but the note's state is reported: the state is checked
  // before the id's form.
  EXPECT_EQ(fails("set_todo_done", R"({"note_id":)" + rec + R"(,"todo_id":"bad"})"),
            "Note " + rec +
                " is still being recorded, so it can't be changed yet. Try again once the "
                "recording has finished.");
  EXPECT_EQ(fails("add_bookmark", R"({"note_id":)" + std::to_string(b) + R"(,"at_seconds":1})"),
            "Note " + std::to_string(b) +
                " is being recovered right now, so it can't be changed yet. Try again once that "
                "has finished.");
  // Argument checks still come first.
  EXPECT_EQ(fails("add_todo", R"({"note_id":)" + rec + R"(,"task":" "})"),
            "The to-do needs some text.");
  // No refused call may leave a trace among the writes that went through.
  EXPECT_TRUE(rewritten.empty());
  // Reading is fine in any state.
  EXPECT_FALSE(call("get_note", R"({"id":)" + rec + "}").is_error);
}

TEST_F(ToolsTest, ResourcesListTheNewestFiftyAndReadByAddress) {
  for (int i = 0; i < 60; ++i) {
    Note n;
    n.title = "Note " + std::to_string(i);
    n.created_ms = 1700000000000 + i * 60000;
    // The newest note has 89 seconds and shows 1 min; the others have 29 and show 0 min.
    n.seconds = i == 59 ? 89 : 29;
    insert(n);
  }
  json::Value listed = parse_value(line(R"({"id":1,"method":"resources/list"})"));
  const auto& entries = *listed.find("result")->find("resources")->as_array();
  // Of the 60 notes the newest 50 are listed, so the entries run from Note 59 down to Note 10.
  ASSERT_EQ(entries.size(), 50u);
  EXPECT_EQ(text_of(entries[0], "title"), "Note 59");
  EXPECT_EQ(text_of(entries[49], "title"), "Note 10");
  EXPECT_EQ(text_of(entries[0], "mimeType"), "text/markdown");
  const std::string description = text_of(entries[0], "description");
  // The ending compared is seven characters long, hence the 7.
  EXPECT_EQ(description.substr(description.size() - 7), ", 1 min");
  // The offset comes from the first entry's description, so this holds only while both
  // descriptions have the same length.
  EXPECT_EQ(text_of(entries[1], "description").substr(description.size() - 7), ", 0 min");
  const std::string uri = text_of(entries[0], "uri");
  // Ids are given out by the store, so the test takes the id from the address instead of assuming
  // one.
  const std::string id = uri.substr(std::string("vesko://note/").size());
  EXPECT_EQ(text_of(entries[0], "name"), "note-" + id);

  // The end of the address is read as a number, so a plus sign or leading zeros reach the same
  // note. The reply repeats the address as the client spelled it, so the client can match it to
  // its request.
  for (const std::string& spelled : {"vesko://note/+" + id, "vesko://note/00" + id}) {
    json::Value read = parse_value(
        line(R"({"id":2,"method":"resources/read","params":{"uri":")" + spelled + R"("}})"));
    const auto& contents = *read.find("result")->find("contents")->as_array();
    ASSERT_EQ(contents.size(), 1u) << spelled;
    EXPECT_EQ(text_of(contents[0], "uri"), spelled);
    EXPECT_NE(text_of(contents[0], "text").find("Note 59"), std::string::npos);
  }
  // Missing digits, letters, spaces, a scheme in upper case, an unknown id and a number too large
  // for 64 bits all get the same error. The address is quoted back untouched, even the leading
  // space.
  for (const std::string& bad :
       std::vector<std::string>{"vesko://note/", "vesko://note/abc", " vesko://note/1",
                                "vesko://note/ 1", "vesko://note/1a", "VESKO://NOTE/1",
                                "vesko://note/999999", "vesko://note/99999999999999999999"}) {
    std::string reply =
        line(R"({"id":3,"method":"resources/read","params":{"uri":")" + bad + R"("}})");
    EXPECT_NE(reply.find(R"("code":-32002,"message":"There is no resource )" + bad + ".\""),
              std::string::npos)
        << reply;
  }
}

TEST_F(ToolsTest, LongMarkdownIsCutWithANotice) {
  const std::int64_t id = insert_titled("Long");
  const std::string uri = "vesko://note/" + std::to_string(id);
  // Replaces the Markdown writer with one that gives exactly the asked number of characters. The
  // last takes two bytes, so a limit counted in bytes would cut the first text too.
  auto read = [&](std::size_t chars) {
    library.markdown = [chars](const Note&) {
      return std::string(chars - 1, 'x') + "\xC3\xA9";
    };
    json::Value v = parse_value(
        line(R"({"id":1,"method":"resources/read","params":{"uri":")" + uri + R"("}})"));
    return *(*v.find("result")->find("contents")->as_array())[0].find("text")->as_string();
  };
  // Exactly 150,000 characters pass whole, though they are 150,001 bytes.
  std::string whole = read(150000);
  EXPECT_EQ(char_count(whole), 150000u);
  // One character more, and the last one goes. The notice is added after the cut, so the result is
  // longer than 150,000 characters.
  std::string cut = read(150001);
  const std::string notice =
      "\n\n[The rest is cut: too long. Use get_note to read the transcript in pages.]";
  EXPECT_EQ(cut, std::string(150000, 'x') + notice);
}

}  // namespace
}  // namespace vesko::mcp::testing
