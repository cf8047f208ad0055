/*
 * Carries one tool call from its JSON arguments to the reply text. run_mcp_tool picks a handler by
 * name, with_record reads the arguments into that tool's record, and the handler gives back either
 * a Value or an error sentence; only a Value goes on to fit_tool_result. The search and list
 * handlers check their arguments first and then answer an absent library file with empty lists.
 * The write handlers ask note_for_change, then the store, and rewrite the note's file only once
 * the store has reported the changed note.
 */
#include "mcp/tools.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include <fmt/core.h>

#include "base/text.h"
#include "mcp/dates.h"
#include "mcp/fit.h"
#include "mcp/json_out.h"
#include "mcp/replies.h"
#include "mcp/tool_args.h"
#include "store/bookmark_ops.h"
#include "store/library.h"
#include "store/note_edits.h"
#include "store/queries.h"
#include "store/text_rules.h"
#include "store/todo_ops.h"

namespace vesko::mcp {

namespace {

// Bounds in milliseconds. An empty end leaves that side of the range open.
struct Range {
  std::optional<std::int64_t> from;
  std::optional<std::int64_t> to;
};

// Blank text counts as no bound, the same as a missing argument. The flag given to parse_tool_date
// tells the lower end (false) from the upper end (true), so the two calls can't be merged. A bad
// `from` is reported before `to` is looked at.
Result<Range> read_range(const std::optional<std::string>& from,
                         const std::optional<std::string>& to) {
  Range r;
  if (from && !trim_white_space(*from).empty()) {
    auto t = parse_tool_date(*from, false);
    if (!t) return err(t.error());
    r.from = *t;
  }
  if (to && !trim_white_space(*to).empty()) {
    auto t = parse_tool_date(*to, true);
    if (!t) return err(t.error());
    r.to = *t;
  }
  return r;
}

// A missing limit takes the fallback, and the result is then held within 1 and `most`. With
// list_notes' 20 and 100, no limit gives 20, 0 gives 1 and 500 gives 100. std::clamp requires
// `most` to be at least 1.
std::uint64_t clamp_limit(const std::optional<std::uint64_t>& given, std::uint64_t fallback,
                          std::uint64_t most) {
  return std::clamp<std::uint64_t>(given.value_or(fallback), 1, most);
}

// Drops the second half of the pair, which says whether text was lost. Code that must report the
// cut calls cut_chars itself, as the dictations in search_notes do.
std::string cut(std::string_view text, std::size_t n) {
  return cut_chars(text, n).first;
}

// Copies the strings, so the caller's list stays usable; an empty list gives an empty array, not
// null.
Value strings(const std::vector<std::string>& list) {
  Value::Array a;
  for (const auto& s : list) a.emplace_back(s);
  return Value(std::move(a));
}

// Adds the note's id, date and title to the to-do's own object, because rows listed across the
// library don't otherwise say where they belong. The note_id is the one set_todo_done asks for.
Value todo_row_json(const TodoRow& row) {
  Value v = todo_tool_json(row.todo);
  v.set("note_date", local_time_text(row.note_created_ms));
  v.set("note_id", row.note_id);
  v.set("note_title", cut(row.note_title, 300));
  return v;
}

// An absent library file is a successful reply with an explanation, not an error. The caller names
// its list keys so that a client finds them present and empty, and with_total adds the zero for
// the tools whose normal reply has a top-level `total`.
Value missing_library(std::initializer_list<const char*> empty_lists, bool with_total) {
  Obj o;
  o.add("note", std::string(kNoLibrary));
  for (const char* key : empty_lists) o.add(key, Value::Array{});
  if (with_total) o.add("total", 0);
  return o.take();
}

// search_notes

Result<Value> search_notes(store::History& h, McpLibrary& library, const SearchNotes& a,
                           bool history_on) {
  // The arguments are checked before the library file is looked for, so a bad date or mode is
  // reported even when there is nothing to search.
  auto range = read_range(a.from, a.to);
  if (!range) return err(range.error());
  // The limit holds for each of the three lists separately: at 10, a reply can carry up to 30
  // rows.
  const std::uint64_t limit = clamp_limit(a.limit, 10, 50);
  bool question = false;
  if (a.mode) {
    if (*a.mode == "question")
      question = true;
    else if (*a.mode != "words")
      return err(fmt::format("mode is \"words\" or \"question\", not \"{}\".", *a.mode));
  }
  // A blank query is accepted as long as at least one end of the date range is given.
  if (trim_white_space(a.query).empty() && !range->from && !range->to)
    return err("Give words to search for, or a date range.");
  if (!h.file_exists()) return missing_library({"dictations", "notes", "todos"}, false);

  SearchArgs args;
  args.text = a.query;
  args.fromMs = range->from;
  args.toMs = range->to;
  args.loose = question;
  auto found = library.search_library(h, args, history_on);
  if (!found) return err(store_failure(found.error()));

  Value::Array notes;
  // The search may return more rows than the limit, so each list is cut here. The reply's totals
  // come from found->total and not from these shortened arrays.
  for (std::size_t i = 0; i < found->notes.size() && i < limit; ++i) {
    const NoteRow& n = found->notes[i];
    std::string_view title = trim_white_space(n.title);
    Value::Array speakers;
    for (std::size_t s = 0; s < n.speakers.size() && s < 30; ++s)
      speakers.emplace_back(cut(n.speakers[s], 100));
    // The position appears twice: as clock text for reading and as plain seconds, the form
    // add_bookmark takes in at_seconds. Both are null together when the hit has no start.
    Value match =
        Obj()
            .add("at", n.hit.start ? Value(clock_text(*n.hit.start)) : Value(nullptr))
            .add("at_seconds", n.hit.start ? Value(*n.hit.start) : Value(nullptr))
            .add("speaker", n.hit.speaker ? Value(cut(*n.hit.speaker, 100)) : Value(nullptr))
            .add("text", cut(n.hit.text, 600))
            .take();
    notes.push_back(Obj()
                        .add("date", local_time_text(n.created_ms))
                        .add("id", n.id)
                        .add("match", std::move(match))
                        .add("minutes", whole_minutes(n.seconds))
                        .add("speakers", std::move(speakers))
                        .add("title", title.empty() ? std::string("(untitled)") : cut(title, 300))
                        .take());
  }
  Value::Array dictations;
  for (std::size_t i = 0; i < found->dictations.size() && i < limit; ++i) {
    const HistoryEntry& d = found->dictations[i];
    // The flag goes out as text_cut, so a client can tell a shortened dictation from one that ends
    // there.
    auto [text, was_cut] = cut_chars(d.text, 600);
    dictations.push_back(Obj()
                             .add("app", d.app ? Value(*d.app) : Value(nullptr))
                             .add("date", local_time_text(d.created_ms))
                             .add("dictation_id", d.id)
                             .add("text", std::move(text))
                             .add("text_cut", was_cut)
                             .take());
  }
  Value::Array todos;
  for (std::size_t i = 0; i < found->todos.size() && i < limit; ++i)
    todos.push_back(todo_row_json(found->todos[i]));

  Obj reply;
  reply.add("dictations", std::move(dictations))
      .add("dictations_searched", history_on)
      .add("notes", std::move(notes))
      .add("todos", std::move(todos))
      .add("totals", Obj()
                         .add("dictations", found->total.dictations)
                         .add("notes", found->total.notes)
                         .add("todos", found->total.todos)
                         .take());
  // Without this sentence, the empty dictations list would look like a search that matched
  // nothing.
  if (!history_on)
    reply.add("note",
              "Dictations were not searched: the user hasn't turned on Vesko's dictation history.");
  return reply.take();
}

// list_notes

Result<Value> list_notes(store::History& h, const ListNotes& a) {
  auto range = read_range(a.from, a.to);
  if (!range) return err(range.error());
  const std::uint64_t limit = clamp_limit(a.limit, 20, 100);
  const std::uint64_t offset = a.offset.value_or(0);
  if (!h.file_exists()) return missing_library({"notes"}, true);

  NotesQuery q;
  q.fromMs = range->from;
  q.toMs = range->to;
  // A tag that cleans to nothing filters nothing, which the store takes from an empty tag.
  if (a.tag) q.tag = store::clean_tag(*a.tag).value_or("");
  // The total counts every note the filters match and the page is read from the same order,
  // so following next_offset reaches every note once.
  auto total = store::count_notes(h, q);
  if (!total) return err(store_failure(total.error()));
  auto listed = store::list_note_heads(h, q, offset, limit);
  if (!listed) return err(store_failure(listed.error()));
  Value::Array page;
  for (store::NoteHead& head : *listed) {
    const Note& n = head.note;
    Value::Array speakers;
    for (auto& s : tool_speakers(head.speakers)) speakers.emplace_back(std::move(s));
    // has_summary judges the text, while the summary field below depends only on the record being
    // there. A blank summary therefore gives false beside a blank string, not beside null.
    const bool has_summary = n.summary && !trim_white_space(n.summary->summary).empty();
    page.push_back(
        Obj()
            .add("date", local_time_text(n.created_ms))
            .add("has_summary", has_summary)
            .add("id", n.id)
            .add("minutes", whole_minutes(n.seconds))
            .add("speakers", std::move(speakers))
            .add("state", std::string(to_string(n.state)))
            .add("summary", n.summary ? Value(cut(n.summary->summary, 400)) : Value(nullptr))
            .add("tags", strings(n.tags))
            .add("title", tool_note_title(n))
            .take());
  }
  // Counted before the page is moved into the reply, since a moved-from array has no dependable
  // size.
  const std::uint64_t shown = page.size();
  Obj reply;
  reply.add("notes", std::move(page)).add("offset", offset).add("total", *total);
  // The key is present only while notes remain. With 45 notes and a limit of 20, offset 20 gives
  // next_offset 40; offset 40 shows 5, reaches 45, and leaves the key out, which ends the paging.
  if (offset + shown < *total) reply.add("next_offset", offset + shown);
  return reply.take();
}

// list_todos

Result<Value> list_todos(store::History& h, const ListTodos& a) {
  auto range = read_range(a.from, a.to);
  if (!range) return err(range.error());
  std::string status = a.status.value_or("open");
  if (status != "open" && status != "done" && status != "all")
    return err(fmt::format("status is open, done or all, not \"{}\".", status));
  const std::uint64_t limit = clamp_limit(a.limit, 50, 200);
  if (!h.file_exists()) return missing_library({"todos"}, true);

  TodoQuery q;
  q.text = a.query;
  q.fromMs = range->from;
  q.toMs = range->to;
  auto rows = store::list_todos(h, q);
  if (!rows) return err(store_failure(rows.error()));
  Value::Array todos;
  std::uint64_t total = 0;
  // The query carries no status, so the filter is applied here. The loop runs on after the page is
  // full because total counts each row of the wanted status: with 70 open to-dos and a limit of
  // 50, the reply holds 50 rows and a total of 70.
  for (const TodoRow& row : *rows) {
    if (status == "open" && row.todo.done) continue;
    if (status == "done" && !row.todo.done) continue;
    ++total;
    if (todos.size() < limit) todos.push_back(todo_row_json(row));
  }
  return Obj().add("todos", std::move(todos)).add("total", total).take();
}

// list_tags

Result<Value> list_tags(store::History& h) {
  if (!h.file_exists()) return missing_library({"tags"}, false);
  auto counts = store::note_tag_counts(h);
  if (!counts) return err(store_failure(counts.error()));
  // No limit is applied to the tags; the size of the reply is left to fit_tool_result.
  Value::Array tags;
  for (const auto& [tag, count] : *counts)
    tags.push_back(Obj().add("notes", count).add("tag", tag).take());
  return Obj().add("tags", std::move(tags)).take();
}

// The write tools

std::string no_such_note(std::int64_t id) {
  return fmt::format("There is no note with id {}.", id);
}

// Called after the store has accepted a change. No outcome of it reaches the reply, so the
// handlers report the store's result alone.
void rewrite_file(store::History& h, McpLibrary& library, std::int64_t id) {
  library.update_note_file(h, id);
}

Result<Value> set_todo_done(store::History& h, McpLibrary& library, const SetTodoDone& a) {
  const std::int64_t id = a.note_id.value;
  if (auto checked = note_for_change(h, id); !checked) return err(checked.error());
  const std::size_t colon = a.todo_id.find(':');
  std::optional<Source> source;
  if (colon != std::string::npos) {
    std::string_view prefix = std::string_view(a.todo_id).substr(0, colon);
    if (prefix == "ai") source = Source::ai;
    if (prefix == "mine") source = Source::mine;
  }
  // Covers both a missing colon and an unknown prefix. Past this line a colon was surely found, so
  // the `colon + 1` below can't wrap round from npos.
  if (!source) return err("A todo_id looks like ai:... or mine:...; copy it from get_note.");
  const std::string key = a.todo_id.substr(colon + 1);
  auto changed =
      store::set_todo_done(h, id, *source, key, a.done.value_or(true), store::now_ms_or_zero());
  if (!changed) {
    // The store reports errors as text, so this case is recognised by the kTodoChanged wording
    // inside it. It gets its own sentence because the client can recover by reading the note
    // again.
    if (changed.error().find(store::kTodoChanged) != std::string::npos)
      return err(
          "That to-do isn't in the note any more (its summary may have been rewritten). Call "
          "get_note again for the current to-dos.");
    return err(store_failure(changed.error()));
  }
  // The store can succeed and still return no note: it may have gone since note_for_change read
  // it. The other write handlers make the same test before they use the result.
  if (!*changed) return err(no_such_note(id));
  rewrite_file(h, library, id);
  Value todo = nullptr;
  // The to-do is looked up in the note the store returned, so the reply shows what was written. It
  // stays null if no item has that source and key.
  for (const TodoItem& item : (*changed)->todos) {
    if (item.source == *source && item.key == key) {
      todo = todo_tool_json(item);
      break;
    }
  }
  return Obj().add("note_id", id).add("todo", std::move(todo)).take();
}

// The task is trimmed only to test for blankness; the store receives the text as it was given.
Result<Value> add_todo(store::History& h, McpLibrary& library, const AddTodo& a) {
  const std::int64_t id = a.note_id.value;
  if (trim_white_space(a.task).empty()) return err("The to-do needs some text.");
  if (auto checked = note_for_change(h, id); !checked) return err(checked.error());
  auto changed = store::add_todo(h, id, a.task, store::now_ms_or_zero());
  if (!changed) return err(store_failure(changed.error()));
  if (!*changed) return err(no_such_note(id));
  rewrite_file(h, library, id);
  // There is no break on purpose of the result: the last to-do with Source::mine wins. This relies
  // on the store placing a new one after the earlier ones.
  Value added = nullptr;
  for (const TodoItem& item : (*changed)->todos)
    if (item.source == Source::mine) added = todo_tool_json(item);
  return Obj().add("added", std::move(added)).add("note_id", id).take();
}

// Serves both add_tag and remove_tag, which share the cleaning, the note check and the reply.
// Adding a tag that is there, or removing one that isn't, leaves the tags alone and still
// succeeds.
Result<Value> change_note_tag(store::History& h, McpLibrary& library, const TagArgs& a,
                              bool add) {
  const std::int64_t id = a.note_id.value;
  // Only an addition must pass tags_problem. A removal goes straight to the cleaning, so that rule
  // doesn't stand in the way of taking a tag off.
  if (add)
    if (auto problem = store::tags_problem({a.tag})) return err(std::move(*problem));
  // Both directions compare the cleaned form with the stored tags, character for character.
  std::optional<std::string> tag = store::clean_tag(a.tag);
  if (!tag) return err("The tag needs some letters or digits.");
  if (auto checked = note_for_change(h, id); !checked) return err(checked.error());
  auto changed = store::update_note(h, id, [&](Note& note) {
    auto& tags = note.tags;
    if (add) {
      if (std::find(tags.begin(), tags.end(), *tag) == tags.end()) tags.push_back(*tag);
    } else {
      tags.erase(std::remove(tags.begin(), tags.end(), *tag), tags.end());
    }
  });
  if (!changed) return err(store_failure(changed.error()));
  if (!*changed) return err(no_such_note(id));
  rewrite_file(h, library, id);
  // The lambda can't tell whether the store will keep the added tag, so the returned note is
  // checked. A tag missing from it is how an addition beyond the limit shows itself.
  const auto& written = (*changed)->tags;
  if (add && std::find(written.begin(), written.end(), *tag) == written.end())
    return err("A note keeps at most 20 tags. Remove one first.");
  return Obj().add("note_id", id).add("tag", *tag).add("tags", strings(written)).take();
}

Result<Value> add_bookmark(store::History& h, McpLibrary& library, const AddBookmark& a) {
  const std::int64_t id = a.note_id.value;
  // The isfinite test is needed beside the comparison: NaN < 0 is false, so NaN would otherwise
  // pass.
  if (!std::isfinite(a.at_seconds) || a.at_seconds < 0)
    return err("at_seconds is a time in seconds from the start, 0 or more.");
  if (auto checked = note_for_change(h, id); !checked) return err(checked.error());
  auto changed = store::add_bookmark(h, id, a.at_seconds, a.label.value_or(""));
  // The store's own sentence (the 200-bookmark limit among them) goes out as it is.
  if (!changed) return err(changed.error());
  if (!*changed) return err(no_such_note(id));
  rewrite_file(h, library, id);
  Value::Array bookmarks;
  // The reply lists the note's bookmarks in full, not just the new one.
  for (const Bookmark& b : (*changed)->bookmarks) bookmarks.push_back(bookmark_tool_json(b));
  return Obj().add("bookmarks", std::move(bookmarks)).add("note_id", id).take();
}

// T appears only in the body, so callers must name it. The handler runs only with a complete
// record; a reader's message is wrapped by args_failure, while the handler's own errors pass
// through unchanged.
template <class T, class F>
Result<Value> with_record(const Value& args, F&& handler) {
  auto record = read_tool_record<T>(args);
  if (!record) return err(args_failure(record.error()));
  return handler(*record);
}

}  // namespace

// Passes on read_tool_note's error as it is and refuses the recording and recovering states; other
// states are let through. The result is a snapshot and holds no lock, which is why the write
// handlers still test what the store returns.
Result<Note> note_for_change(store::History& history, std::int64_t id) {
  auto note = read_tool_note(history, id);
  if (!note) return note;
  if (note->state == NoteState::recording)
    return err(fmt::format(
        "Note {} is still being recorded, so it can't be changed yet. Try again once the "
        "recording has finished.",
        id));
  if (note->state == NoteState::recovering)
    return err(fmt::format(
        "Note {} is being recovered right now, so it can't be changed yet. Try again once that "
        "has finished.",
        id));
  return note;
}

Result<std::string> run_mcp_tool(store::History& h, McpLibrary& library, const Settings& settings,
                                 std::string_view name, const Value& args) {
  // Starts as the unknown-name error, which stands unless one of the branches replaces it.
  // list_tags is the one branch that doesn't read `args`.
  Result<Value> reply = err(std::string("There is no tool called ") + std::string(name) + ".");
  if (name == "search_notes")
    reply = with_record<SearchNotes>(
        args, [&](const SearchNotes& a) { return search_notes(h, library, a, settings.history); });
  else if (name == "list_notes")
    reply = with_record<ListNotes>(args, [&](const ListNotes& a) { return list_notes(h, a); });
  else if (name == "get_note")
    reply = with_record<GetNote>(args, [&](const GetNote& a) { return note_tool_json(h, a); });
  else if (name == "list_todos")
    reply = with_record<ListTodos>(args, [&](const ListTodos& a) { return list_todos(h, a); });
  else if (name == "list_tags")
    reply = list_tags(h);
  else if (name == "set_todo_done")
    reply = with_record<SetTodoDone>(
        args, [&](const SetTodoDone& a) { return set_todo_done(h, library, a); });
  else if (name == "add_todo")
    reply = with_record<AddTodo>(args, [&](const AddTodo& a) { return add_todo(h, library, a); });
  else if (name == "add_tag")
    reply = with_record<TagArgs>(
        args, [&](const TagArgs& a) { return change_note_tag(h, library, a, true); });
  else if (name == "remove_tag")
    reply = with_record<TagArgs>(
        args, [&](const TagArgs& a) { return change_note_tag(h, library, a, false); });
  else if (name == "add_bookmark")
    reply = with_record<AddBookmark>(
        args, [&](const AddBookmark& a) { return add_bookmark(h, library, a); });
  // Errors leave here as they are; only successful replies go through the fitting.
  if (!reply) return err(std::move(reply).error());
  return fit_tool_result(std::move(reply).value());
}

}  // namespace vesko::mcp
