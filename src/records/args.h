// The structured arguments of the page commands (camelCase keys, unknown keys skipped) and of
// the AI tools (snake_case keys, unknown keys refused).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace vesko {

// ask_run
struct AskArgs {
  // The Fields list marks `req` and `question` as required; a missing fromMs or toMs just leaves
  // its member unset.
  std::uint64_t req = 0;
  std::string question;
  std::optional<std::int64_t> fromMs;
  std::optional<std::int64_t> toMs;
};

// todo_list
struct TodoQuery {
  // No key of this record is required, so {} is a valid query: empty text, no time bounds and
  // `any` false.
  std::string text;
  std::optional<std::int64_t> fromMs;
  std::optional<std::int64_t> toMs;
  bool any = false;
};

// search_all
struct SearchArgs {
  std::string text;
  // The two bounds are optional separately, so one can be given without the other. An unset bound
  // is not the same as 0, which is a time of its own.
  std::optional<std::int64_t> fromMs;
  std::optional<std::int64_t> toMs;
  bool loose = false;  // question-like search instead of every-word matching
};

// history_search
struct Query {
  std::string text;
  std::optional<std::int64_t> fromMs;
  std::optional<std::int64_t> toMs;
  // Here an absent key and an explicit 0 read the same. The AI tool records below use an optional
  // limit instead, which keeps the two apart.
  std::uint64_t limit = 0;  // 0: the store's default
  bool all = false;
  bool any = false;
};

// library_list
struct NotesQuery {
  std::string text;
  std::optional<std::int64_t> fromMs;
  std::optional<std::int64_t> toMs;
  // Unset when no tag was asked for; an empty string sent by the page arrives as a set value.
  std::optional<std::string> tag;
  bool any = false;
};

// library_update: a key not given leaves that part of the note as it is.
struct NotePatch {
  std::optional<std::string> title;
  std::optional<std::string> myNotes;
  // A list here has three states: unset when the key is missing, empty for [], and filled. Code
  // applying the patch must test for presence first, since testing only for emptiness would mix up
  // the first two.
  std::optional<std::vector<std::string>> tags;
  std::optional<std::vector<std::string>> addTags;
  std::optional<std::vector<std::string>> removeTags;
  std::optional<std::vector<std::string>> suggestedTags;
};

// save_settings
struct SettingsForm {
  // The switches are required keys, so a form that leaves out, say, `beeps` is refused instead of
  // having the default false saved over the user's choice. Only language, notesHotkey and
  // bookmarkHotkey may be missing.
  std::string hotkey;
  bool beeps = false;
  bool liveCaptions = false;
  bool keepRecordings = false;
  std::string vocabulary;
  bool cleanup = false;
  bool accurate = false;
  std::optional<std::string> language;
  bool autostart = false;
  bool history = false;
  std::optional<std::string> notesHotkey;
  std::optional<std::string> bookmarkHotkey;
};

// A note id as the AI tools take it: a whole number, or a string holding one (white space
// around it and a leading sign allowed). Anything else fails with "an id is a whole number".
struct ToolId {
  // A type of its own, so that the lenient reading in Codec<ToolId> applies to ids alone and plain
  // std::int64_t members keep the ordinary codec.
  std::int64_t value = 0;
  friend bool operator==(ToolId a, ToolId b) { return a.value == b.value; }
};

// The id inside a string, or nothing.
std::optional<std::int64_t> parse_tool_id_text(std::string_view text);

// The same rule for an id already held as a JSON value; the error is "an id is a whole number".
Result<std::int64_t> read_tool_id(const json::Value& v);

// search_notes
struct SearchNotes {
  std::string query;
  // Plain text at this stage: reading takes whatever string is sent for mode, from and to, so the
  // code that uses the record has to check what they say.
  std::optional<std::string> mode;
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::uint64_t> limit;
};

// get_note
struct GetNote {
  // The one required argument of this tool; 17 and "17" both give the value 17.
  ToolId id;
  std::optional<bool> include_transcript;
  std::optional<std::uint64_t> transcript_from;
  std::optional<std::uint64_t> transcript_max_chars;
};

// list_todos
struct ListTodos {
  std::optional<std::string> status;
  // Not optional, unlike its neighbours: an absent query and an empty one look the same to the
  // code behind the tool.
  std::string query;
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::uint64_t> limit;
};

// list_notes
struct ListNotes {
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::string> tag;
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> offset;
};

}  // namespace vesko

namespace vesko::json {

// The page records declare no `unknown` member and so get the default treatment of keys outside
// their list; the tool records further down set their own.
template <>
struct Fields<AskArgs> {
  static constexpr std::string_view name = "AskArgs";
  static constexpr auto list =
      std::tuple{req("req", &AskArgs::req), req("question", &AskArgs::question),
                 opt("fromMs", &AskArgs::fromMs), opt("toMs", &AskArgs::toMs)};
};

template <>
struct Fields<TodoQuery> {
  static constexpr std::string_view name = "TodoQuery";
  static constexpr auto list =
      std::tuple{opt("text", &TodoQuery::text), opt("fromMs", &TodoQuery::fromMs),
                 opt("toMs", &TodoQuery::toMs), opt("any", &TodoQuery::any)};
};

template <>
struct Fields<SearchArgs> {
  static constexpr std::string_view name = "SearchArgs";
  static constexpr auto list =
      std::tuple{opt("text", &SearchArgs::text), opt("fromMs", &SearchArgs::fromMs),
                 opt("toMs", &SearchArgs::toMs), opt("loose", &SearchArgs::loose)};
};

template <>
struct Fields<Query> {
  static constexpr std::string_view name = "Query";
  static constexpr auto list = std::tuple{opt("text", &Query::text), opt("fromMs", &Query::fromMs),
                                          opt("toMs", &Query::toMs), opt("limit", &Query::limit),
                                          opt("all", &Query::all),   opt("any", &Query::any)};
};

template <>
struct Fields<NotesQuery> {
  static constexpr std::string_view name = "NotesQuery";
  static constexpr auto list = std::tuple{
      opt("text", &NotesQuery::text), opt("fromMs", &NotesQuery::fromMs),
      opt("toMs", &NotesQuery::toMs), opt("tag", &NotesQuery::tag), opt("any", &NotesQuery::any)};
};

template <>
struct Fields<NotePatch> {
  static constexpr std::string_view name = "NotePatch";
  // Every entry is opt, so an empty object is accepted and yields a patch with nothing set.
  static constexpr auto list = std::tuple{opt("title", &NotePatch::title),
                                          opt("myNotes", &NotePatch::myNotes),
                                          opt("tags", &NotePatch::tags),
                                          opt("addTags", &NotePatch::addTags),
                                          opt("removeTags", &NotePatch::removeTags),
                                          opt("suggestedTags", &NotePatch::suggestedTags)};
};

template <>
struct Fields<SettingsForm> {
  static constexpr std::string_view name = "SettingsForm";
  // A switch added to the form as req must be sent by the page from the same change on, or saving
  // fails; opt would let older callers through with the member's default.
  static constexpr auto list = std::tuple{req("hotkey", &SettingsForm::hotkey),
                                          req("beeps", &SettingsForm::beeps),
                                          req("liveCaptions", &SettingsForm::liveCaptions),
                                          req("keepRecordings", &SettingsForm::keepRecordings),
                                          req("vocabulary", &SettingsForm::vocabulary),
                                          req("cleanup", &SettingsForm::cleanup),
                                          req("accurate", &SettingsForm::accurate),
                                          opt("language", &SettingsForm::language),
                                          req("autostart", &SettingsForm::autostart),
                                          req("history", &SettingsForm::history),
                                          opt("notesHotkey", &SettingsForm::notesHotkey),
                                          opt("bookmarkHotkey", &SettingsForm::bookmarkHotkey)};
};

// Has to be declared before anything makes the compiler instantiate Codec<ToolId>, such as reading
// a GetNote; a specialisation that comes after its first use is ill-formed.
template <>
struct Codec<ToolId> {
  static void read(Reader& r, ToolId& v);
  // Writes a number even when the id was read from a string: " 42 " comes in and 42 goes out.
  static void write(Writer& w, ToolId v) { w.i64(v.value); }
};

template <>
struct Fields<SearchNotes> {
  static constexpr std::string_view name = "SearchNotes";
  // A misspelt argument fails instead of being dropped unnoticed. match_tool_key also depends on
  // this member: its requires clause admits only records that refuse unknown keys.
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto list =
      std::tuple{opt("query", &SearchNotes::query), opt("mode", &SearchNotes::mode),
                 opt("from", &SearchNotes::from), opt("to", &SearchNotes::to),
                 opt("limit", &SearchNotes::limit)};
};

template <>
struct Fields<GetNote> {
  static constexpr std::string_view name = "GetNote";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto list =
      std::tuple{req("id", &GetNote::id), opt("include_transcript", &GetNote::include_transcript),
                 opt("transcript_from", &GetNote::transcript_from),
                 opt("transcript_max_chars", &GetNote::transcript_max_chars)};
};

template <>
struct Fields<ListTodos> {
  static constexpr std::string_view name = "ListTodos";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto list = std::tuple{
      opt("status", &ListTodos::status), opt("query", &ListTodos::query),
      opt("from", &ListTodos::from), opt("to", &ListTodos::to), opt("limit", &ListTodos::limit)};
};

template <>
struct Fields<ListNotes> {
  static constexpr std::string_view name = "ListNotes";
  static constexpr Unknown unknown = Unknown::refuse;
  // The order matters beyond reading: match_tool_key returns positions in this tuple, here 0 for
  // `from` up to 4 for `offset`, so reordering the entries changes what those numbers mean.
  static constexpr auto list = std::tuple{
      opt("from", &ListNotes::from), opt("to", &ListNotes::to), opt("tag", &ListNotes::tag),
      opt("limit", &ListNotes::limit), opt("offset", &ListNotes::offset)};
};

}  // namespace vesko::json

namespace vesko {

// The position of an argument key in a tool record's key order, or the refusal
// "unknown field `{}`, expected ..." listing the record's keys. For readers that walk an
// arguments object held as a json::Value.
template <class T>
requires(json::detail::unknown_rule<T>() ==
         json::Unknown::refuse) Result<std::size_t> match_tool_key(std::string_view key) {
  constexpr std::size_t n = json::detail::field_count<T>();
  // The views point at keys held by the static constexpr field list, so nothing is copied.
  std::string_view keys[n];
  std::size_t k = 0;
  // The comma fold runs left to right, so keys[k] gets the key of tuple entry k and the index
  // found below is also the field's position.
  std::apply([&](const auto&... f) { ((keys[k++] = f.key), ...); }, json::Fields<T>::list);
  // Exact comparison: for ListNotes, "tag" returns 2, while "Tag" matches nothing and ends in the
  // refusal.
  for (std::size_t i = 0; i < n; ++i)
    if (keys[i] == key) return i;
  return err(json::detail::unknown_field_message(key, keys, n));
}

}  // namespace vesko
