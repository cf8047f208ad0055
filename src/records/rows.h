// Store rows as the pages see them. Written only (the pages never send them back), every key
// always, in table order; the one enumeration read back is Source, from todo_set_done.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json.h"
#include "records/enums.h"
#include "records/summary.h"

namespace vesko {

// The names array below lists its texts in the enumerators' order, so a new state has to go into
// both at the same place. The array size must grow too: one name too many does not compile, while
// a size larger than the list leaves an empty name at the end.
enum class NoteState { recording, unprocessed, recovering, partial, done };
template <>
struct EnumNames<NoteState> {
  static constexpr std::array<std::string_view, 5> names{"recording", "unprocessed", "recovering",
                                                         "partial", "done"};
};

enum class Source { ai, mine };
template <>
struct EnumNames<Source> {
  static constexpr std::array<std::string_view, 2> names{"ai", "mine"};
};

// The stage of one note's recovery, carried by RecoverProgress.
enum class NoteStage { queued, starting, sending, speakers };
template <>
struct EnumNames<NoteStage> {
  static constexpr std::array<std::string_view, 4> names{"queued", "starting", "sending",
                                                         "speakers"};
};

// One speaker of a note with its voice state.
struct VoiceEntry {
  std::string speaker;  // the label in the note now
  bool recognized = false;
  // Unset still leaves the key in the output, because the field's entry in Fields has no omit_if.
  std::optional<std::string> suggestion;
  std::string label;  // the label the service gave
  bool named = false;
};

// One shape serves both kinds of to-do. Since source decides how key is to be read, the two have
// to travel together: key "12" means a row id under mine but an action item's key under ai.
struct TodoItem {
  Source source = Source::ai;
  std::string key;  // ai: the action item's key; mine: the row id in decimal
  std::string task;
  std::optional<std::string> owner;
  std::optional<std::string> due;
  bool done = false;
  // Nothing in the type ties this to done, so code that changes one has to keep the other in step
  // itself.
  std::optional<std::int64_t> done_ms;
};

// A to-do of the library-wide list; written as one flat object, the note's keys first.
struct TodoRow {
  std::int64_t note_id = 0;
  std::string note_title;
  std::int64_t note_created_ms = 0;
  TodoItem todo;
};

struct Note {
  std::int64_t id = 0;
  std::int64_t created_ms = 0;
  std::string title;
  double seconds = 0;
  std::vector<Segment> segments;
  std::string my_notes;
  std::vector<std::string> tags;
  std::optional<std::string> audio_path;
  std::optional<std::string> transcript_path;
  std::optional<std::string> error;
  // Unset differs from a summary whose members are all empty, which is still written as an object.
  std::optional<NoteSummary> summary;
  bool summary_pending = false;
  std::vector<TodoItem> todos;
  std::vector<Bookmark> bookmarks;
  // A Note built without setting this reports itself as done, so code that builds one for an
  // unfinished recording must set the state.
  NoteState state = NoteState::done;
  std::optional<std::string> imported;
  std::vector<VoiceEntry> voices;
};

// The short form of a note for lists: it carries speakers and a snippet where Note carries the
// segments, and has_audio where Note gives the path.
struct NoteListItem {
  std::int64_t id = 0;
  std::int64_t created_ms = 0;
  std::string title;
  double seconds = 0;
  std::vector<std::string> speakers;
  std::string snippet;
  std::vector<std::string> tags;
  bool has_audio = false;
  NoteState state = NoteState::done;
  // The same key has another type in Note, where it is an optional string; here it is written as
  // true or false.
  bool imported = false;
};

struct HistoryEntry {
  std::int64_t id = 0;
  std::int64_t created_ms = 0;
  std::string kind = "dictation";
  std::string text;
  // Optional, unlike the length in Note, so an entry with no known length can be told from one of
  // 0 seconds.
  std::optional<double> seconds;
  std::optional<std::string> language;
  std::optional<std::string> app;
  bool fuzzy = false;
};

}  // namespace vesko

namespace vesko::json {

template <>
struct Fields<VoiceEntry> {
  static constexpr std::string_view name = "VoiceEntry";
  // Each entry ties a key text to a member pointer. The text is typed by hand, so renaming a
  // member leaves the key the pages see unchanged.
  static constexpr auto list =
      std::tuple{req("speaker", &VoiceEntry::speaker), req("recognized", &VoiceEntry::recognized),
                 req("suggestion", &VoiceEntry::suggestion), req("label", &VoiceEntry::label),
                 req("named", &VoiceEntry::named)};
};

template <>
struct Fields<TodoItem> {
  static constexpr std::string_view name = "TodoItem";
  static constexpr auto list = std::tuple{
      req("source", &TodoItem::source),  req("key", &TodoItem::key), req("task", &TodoItem::task),
      req("owner", &TodoItem::owner),    req("due", &TodoItem::due), req("done", &TodoItem::done),
      req("done_ms", &TodoItem::done_ms)};
};

template <>
struct Codec<TodoRow> {
  static void write(Writer& w, const TodoRow& v);
};

template <>
struct Fields<Note> {
  static constexpr std::string_view name = "Note";
  // The segments inside go through Codec<Segment>, so their non-finite times come out as 0 here as
  // well.
  static constexpr auto list = std::tuple{req("id", &Note::id),
                                          req("created_ms", &Note::created_ms),
                                          req("title", &Note::title),
                                          req("seconds", &Note::seconds),
                                          req("segments", &Note::segments),
                                          req("my_notes", &Note::my_notes),
                                          req("tags", &Note::tags),
                                          req("audio_path", &Note::audio_path),
                                          req("transcript_path", &Note::transcript_path),
                                          req("error", &Note::error),
                                          req("summary", &Note::summary),
                                          req("summary_pending", &Note::summary_pending),
                                          req("todos", &Note::todos),
                                          req("bookmarks", &Note::bookmarks),
                                          req("state", &Note::state),
                                          req("imported", &Note::imported),
                                          req("voices", &Note::voices)};
};

template <>
struct Fields<NoteListItem> {
  static constexpr std::string_view name = "NoteListItem";
  static constexpr auto list = std::tuple{req("id", &NoteListItem::id),
                                          req("created_ms", &NoteListItem::created_ms),
                                          req("title", &NoteListItem::title),
                                          req("seconds", &NoteListItem::seconds),
                                          req("speakers", &NoteListItem::speakers),
                                          req("snippet", &NoteListItem::snippet),
                                          req("tags", &NoteListItem::tags),
                                          req("has_audio", &NoteListItem::has_audio),
                                          req("state", &NoteListItem::state),
                                          req("imported", &NoteListItem::imported)};
};

template <>
struct Fields<HistoryEntry> {
  static constexpr std::string_view name = "HistoryEntry";
  static constexpr auto list = std::tuple{
      req("id", &HistoryEntry::id),           req("created_ms", &HistoryEntry::created_ms),
      req("kind", &HistoryEntry::kind),       req("text", &HistoryEntry::text),
      req("seconds", &HistoryEntry::seconds), req("language", &HistoryEntry::language),
      req("app", &HistoryEntry::app),         req("fuzzy", &HistoryEntry::fuzzy)};
};

}  // namespace vesko::json
