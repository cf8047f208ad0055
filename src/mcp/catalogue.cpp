/*
 * Builds the fixed answers that tell an MCP client which tools and resources it can use. Small
 * helpers each make one property's JSON Schema, schema groups them into an object, and read_tool
 * or write_tool adds the behaviour hints before tool puts the entry together. Both public
 * functions build their value afresh on each call and read no notes or settings. The ranges,
 * defaults and limits are only told to the client here; nothing in this code checks a call against
 * them, so they have to agree with the code that carries out the tools.
 */
#include "mcp/catalogue.h"

#include <string>
#include <utility>

#include <fmt/core.h>

#include "mcp/json_out.h"
#include "mcp/replies.h"

namespace vesko::mcp {

namespace {

// The store's limit of bookmarks a note, told to the assistant.
constexpr int kMaxBookmarks = 200;

Value prop(std::string_view type, std::string description) {
  return Obj().add("type", std::string(type)).add("description", std::move(description)).take();
}

// Both bounds are inclusive. Without max the schema gets no maximum key, which suits values such
// as an offset that have no fixed upper end.
Value ranged(std::string_view type, std::string description, std::int64_t min,
             std::optional<std::int64_t> max = std::nullopt) {
  Obj o;
  o.add("type", std::string(type)).add("description", std::move(description)).add("minimum", min);
  if (max) o.add("maximum", *max);
  return o.take();
}

// JSON Schema matches enum values exactly, so "Done" doesn't fit a choice of open, done and all.
Value choice(std::initializer_list<const char*> options, std::string description) {
  Value::Array e;
  for (const char* o : options) e.emplace_back(o);
  return Obj()
      .add("type", "string")
      .add("enum", std::move(e))
      .add("description", std::move(description))
      .take();
}

// Adds the same explanation of the two date forms to each date property. The added text begins
// with a space, so d ends with its full stop. The schema type is a plain string: the forms are
// described, not enforced by a pattern.
Value date_property_schema(std::string_view d) {
  return prop("string", std::string(d) +
                            " Either a date (2026-12-14, the user's local day) or a date and time "
                            "(2026-12-14T09:30:00-05:00).");
}

Value note_id_schema() {
  return prop("integer", "The note's id, from search_notes, list_notes or list_todos.");
}

// MCP gives destructiveHint and idempotentHint a meaning only for tools that aren't read-only, so
// they are left out here.
Value read_tool_annotations(std::string_view title) {
  return Obj()
      .add("title", std::string(title))
      .add("readOnlyHint", true)
      .add("openWorldHint", false)
      .take();
}

// destructiveHint is written out because MCP takes a missing one as true. With idempotent set, a
// client may assume that repeating a call with the same arguments changes nothing more.
Value write_tool_annotations(std::string_view title, bool idempotent) {
  return Obj()
      .add("title", std::string(title))
      .add("readOnlyHint", false)
      .add("destructiveHint", false)
      .add("idempotentHint", idempotent)
      .add("openWorldHint", false)
      .take();
}

// Properties not named in required are optional. Nothing compares the two lists, so a renamed
// property has to be renamed in both.
Value schema(Value::Object properties, std::initializer_list<const char*> required = {}) {
  Obj o;
  o.add("type", "object").add("properties", Value(std::move(properties)));
  // The key is left out rather than sent as an empty array, which older JSON Schema drafts don't
  // allow.
  if (required.size() > 0) {
    Value::Array r;
    for (const char* k : required) r.emplace_back(k);
    o.add("required", std::move(r));
  }
  // A misspelled argument, such as "tags" for "tag", then fails the schema instead of passing
  // unnoticed.
  o.add("additionalProperties", false);
  return o.take();
}

// The wrappers below pass one title both here and to the annotations, so the two places a client
// may read it from agree.
Value tool(std::string_view name, std::string_view title, std::string description,
           Value input_schema, Value annotations) {
  return Obj()
      .add("name", std::string(name))
      .add("title", std::string(title))
      .add("description", std::move(description))
      .add("inputSchema", std::move(input_schema))
      .add("annotations", std::move(annotations))
      .take();
}

// Adds kSharedTextNotice to the description of each tool that reads the user's data. It is joined
// without a separator, so any space between the two has to come from the notice.
Value read_tool(std::string_view name, std::string_view title, std::string_view description,
                Value input_schema) {
  return tool(name, title, std::string(description) + std::string(kSharedTextNotice),
              std::move(input_schema), read_tool_annotations(title));
}

Value write_tool(std::string_view name, std::string_view title, std::string description,
                 Value input_schema, bool idempotent) {
  return tool(name, title, std::move(description), std::move(input_schema),
              write_tool_annotations(title, idempotent));
}

using P = Value::Object::value_type;

}  // namespace

Value mcp_tool_list() {
  Value::Array tools;
  // Nothing is required, so a call without arguments fits the schema; that an empty query goes
  // with a date range is said only in the description. limit counts each kind separately, so a
  // reply may hold more results than limit in all.
  tools.push_back(read_tool(
      "search_notes", "Search notes and dictations",
      "Search the user's Vesko meeting notes, their dictations (only when they keep a history) "
      "and to-dos. By default every word must appear, anywhere in a word. For a natural-language "
      "question use mode \"question\": it searches the question's content words as whole words, "
      "best match first. Returns the matching turn of each note, with its speaker and time.",
      schema({
          P{"query", prop("string", "Words to look for. May be empty when a date range is given.")},
          P{"mode", choice({"words", "question"},
                           "words (default): every word must match. question: the query is a "
                           "question; match its content words.")},
          P{"from", date_property_schema("Only items dated on or after this.")},
          P{"to", date_property_schema(
                      "Only items dated before this (a date alone means up to the end of that "
                      "day).")},
          P{"limit", ranged("integer", "Most results of each kind. Default 10.", 1, 50)},
      })));
  // With the default limit of 20, the pages start at offsets 0, 20 and 40.
  tools.push_back(read_tool(
      "list_notes", "List notes",
      "List the user's meeting notes, newest first, with title, date, length, speakers and tags. "
      "Filter by date range or tag; page with offset.",
      schema({
          P{"from", date_property_schema("Only notes dated on or after this.")},
          P{"to", date_property_schema(
                      "Only notes dated before this (a date alone means up to the end of that "
                      "day).")},
          P{"tag", prop("string", "Only notes with this tag (see list_tags).")},
          P{"limit", ranged("integer", "Default 20.", 1, 100)},
          P{"offset", ranged("integer", "Skip this many notes (for the next page).", 0)},
      })));
  // transcript_from counts speaker turns while transcript_max_chars measures speech, so the next
  // page's start can't be worked out from the page size and has to come from next_from. The
  // default in the text follows kDefaultPageChars, which should stay within the 1000 to 60000
  // written here.
  tools.push_back(read_tool(
      "get_note", "Read a note",
      "Read one note: title, date, length, speakers, tags, the AI summary with key points and its "
      "style's sections (a summary is written for a kind of conversation, its style: general, "
      "one_on_one, interview, deposition, writers_room or lecture), action items (to-dos, with "
      "done state and a todo_id for set_todo_done), the user's own notes, bookmarks and the "
      "transcript with speaker and time. Long transcripts come in pages: pass the returned "
      "next_from as transcript_from for the next page, or set include_transcript to false to skip "
      "it.",
      schema(
          {
              P{"id", note_id_schema()},
              P{"include_transcript", prop("boolean", "Default true.")},
              P{"transcript_from",
                ranged("integer",
                       "Number of the first speaker turn to return (0 is the first). Default 0.",
                       0)},
              P{"transcript_max_chars",
                ranged("integer",
                       fmt::format("About how much speech one page holds. Default {}.",
                                   kDefaultPageChars),
                       1000, 60000)},
          },
          {"id"})));
  // from and to go by the note's date, not the to-do's: a task due in January from a December note
  // is found under December. The due date is searched through query.
  tools.push_back(read_tool(
      "list_todos", "List to-dos",
      "List to-dos across all notes: the AI summaries' action items and the ones the user added, "
      "newest note first. Open ones by default.",
      schema({
          P{"status", choice({"open", "done", "all"}, "Default open.")},
          P{"query",
            prop("string", "Every word must be in the task, owner, due date or the note's title.")},
          P{"from", date_property_schema("Only to-dos of notes dated on or after this.")},
          P{"to", date_property_schema(
                      "Only to-dos of notes dated before this (a date alone means up to the end "
                      "of that day).")},
          P{"limit", ranged("integer", "Default 50.", 1, 200)},
      })));
  // The empty property list with additionalProperties false leaves {} as the only object that
  // fits.
  tools.push_back(read_tool("list_tags", "List tags",
                            "List the tags the user's notes have, with how many notes use each.",
                            schema({})));
  // Idempotent because done sets a state instead of flipping it: true sent twice leaves the to-do
  // ticked. Since done defaults to true, unticking needs an explicit false.
  tools.push_back(
      write_tool("set_todo_done", "Tick or untick a to-do",
                 "Mark a to-do of a note done, or not done again. Use the todo_id from get_note or "
                 "list_todos. This changes the user's notes on their computer; it deletes nothing.",
                 schema(
                     {
                         P{"note_id", note_id_schema()},
                         P{"todo_id", prop("string", "The to-do's todo_id (ai:... or mine:...).")},
                         P{"done", prop("boolean", "true to tick, false to untick. Default true.")},
                     },
                     {"note_id", "todo_id"}),
                 true));
  // The only writing tool marked as not idempotent: a client that retries after a lost reply could
  // add the task twice.
  tools.push_back(write_tool(
      "add_todo", "Add a to-do to a note",
      "Add a to-do of the user's own to a note (it shows in the note and in Vesko's to-do list). "
      "Adding the same text twice adds two to-dos.",
      schema(
          {
              P{"note_id", note_id_schema()},
              P{"task",
                prop("string", "What to do, in a short sentence (500 characters at most).")},
          },
          {"note_id", "task"}),
      false));
  // The limits of 20 tags and 40 characters are stated in the text alone; a longer tag still fits
  // the schema.
  tools.push_back(write_tool(
      "add_tag", "Add a tag to a note",
      "Add a tag to a note. Tags are lowercase words joined by dashes; a note keeps at most 20.",
      schema({P{"note_id", note_id_schema()},
              P{"tag", prop("string", "The tag, up to 40 characters.")}},
             {"note_id", "tag"}),
      true));
  // Idempotent, since a second call finds the tag already gone.
  tools.push_back(write_tool(
      "remove_tag", "Remove a tag from a note",
      "Remove a tag from a note (the note itself is untouched).",
      schema({P{"note_id", note_id_schema()}, P{"tag", prop("string", "The tag to remove.")}},
             {"note_id", "tag"}),
      true));
  // at_seconds is a number, not an integer, so fractions fit. With a bookmark at 12, a call for
  // 12.5 means that same bookmark, which is why a repeated call adds no second one and the tool
  // counts as idempotent.
  tools.push_back(write_tool(
      "add_bookmark", "Bookmark a moment in a note",
      fmt::format("Mark a moment in a note's recording, with a short label. A bookmark within a "
                  "second of an existing one is that bookmark (it gets the label if it had none). "
                  "A note keeps at most {}.",
                  kMaxBookmarks),
      schema(
          {
              P{"note_id", note_id_schema()},
              P{"at_seconds", ranged("number",
                                     "Seconds from the start of the recording (the transcript's "
                                     "start_seconds).",
                                     0)},
              P{"label", prop("string", "A few words naming the moment (120 characters at most).")},
          },
          {"note_id", "at_seconds"}),
      true));
  // Returned as a bare array; MCP expects it under a tools key, so that wrapping is left to the
  // caller.
  return Value(std::move(tools));
}

Value mcp_resource_templates() {
  Value::Array templates;
  templates.push_back(Obj()
                          .add("uriTemplate", "vesko://note/{id}")
                          .add("name", "note")
                          .add("title", "A Vesko note")
                          .add("description",
                               "One meeting note as Markdown: summary, to-dos, the user's notes, "
                               "bookmarks and the transcript." +
                                   std::string(kSharedTextNotice))
                          .add("mimeType", "text/markdown")
                          .take());
  return Obj().add("resourceTemplates", std::move(templates)).take();
}

}  // namespace vesko::mcp
