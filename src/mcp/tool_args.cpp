/*
 * Converts the JSON arguments of a tool call into typed records and words the errors when they
 * don't fit. read_tool_record accepts an object, matched by key, or an array, matched by position,
 * and hands each value to read_field. That picks the record's member from the json::Fields list,
 * and the overload of read_kind for the member's type does the conversion. The first failure ends
 * the reading, and no partly filled record is returned.
 */
#include "mcp/tool_args.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "base/json.h"

namespace vesko::mcp {

namespace {

using json::Value;

// The words that name the two number kinds in the readers' messages, as the JSON readers of the
// page commands name them.
constexpr std::string_view kCountWord = "u64";
constexpr std::string_view kSecondsWord = "f64";

// A string given for a count reads: invalid type: string "x", expected u64.
std::string invalid_type(const Value& v, std::string_view expected) {
  return "invalid type: " + describe_value(v) + ", expected " + std::string(expected);
}

// One reader per field kind; each leaves `out` alone on failure.
Status read_kind(const Value& v, std::string& out) {
  if (const auto* s = v.as_string()) {
    out = *s;
    return {};
  }
  return err(invalid_type(v, "a string"));
}

Status read_kind(const Value& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  // Read into a temporary first, so a wrong type leaves the earlier content of `out` in place.
  std::string s;
  if (auto r = read_kind(v, s); !r) return r;
  out = std::move(s);
  return {};
}

Status read_kind(const Value& v, std::optional<std::uint64_t>& out) {
  const auto& d = v.data();
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (const auto* u = std::get_if<std::uint64_t>(&d)) {
    out = *u;
    return {};
  }
  // An integer may be held as signed or unsigned, so both forms are accepted. A negative one has
  // the right type but a bad value, and gets its own wording: -3 gives "invalid value: integer
  // `-3`, expected u64". A number held as a double falls through to the type error, even if it is
  // whole.
  if (const auto* i = std::get_if<std::int64_t>(&d)) {
    if (*i >= 0) {
      out = static_cast<std::uint64_t>(*i);
      return {};
    }
    return err("invalid value: " + describe_value(v) + ", expected " + std::string(kCountWord));
  }
  return err(invalid_type(v, kCountWord));
}

Status read_kind(const Value& v, std::optional<bool>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (auto b = v.as_bool()) {
    out = *b;
    return {};
  }
  return err(invalid_type(v, "a boolean"));
}

// Not optional, so null is refused here, unlike in the optional readers above.
Status read_kind(const Value& v, double& out) {
  if (v.is_number()) {
    out = *v.as_f64();
    return {};
  }
  return err(invalid_type(v, kSecondsWord));
}

Status read_kind(const Value& v, ToolId& out) {
  auto id = read_tool_id(v);
  if (!id) return err(id.error());
  out.value = *id;
  return {};
}

// Reads `v` into field number `index` of the record.
template <class T>
Status read_field(T& record, std::size_t index, const Value& v) {
  Status result;
  // The member types differ, so the field can't be indexed at run time. The fold visits every
  // field in list order and reads only the one whose position equals `index`; an index past the
  // end would read nothing.
  std::size_t i = 0;
  std::apply(
      [&](const auto&... f) {
        ((i++ == index ? (void)(result = read_kind(v, record.*(f.member))) : (void)0), ...);
      },
      json::Fields<T>::list);
  return result;
}

// Records whose every element must be given in the array form, nulls included.
template <class T>
constexpr bool kFullArray = !(std::is_same_v<T, SearchNotes> || std::is_same_v<T, ListTodos> ||
                              std::is_same_v<T, ListNotes>);

}  // namespace

// Matches exactly, including case. A name not listed here is turned away by mcp_tools_call before
// any tool runs.
bool is_tool_name(std::string_view name) {
  static constexpr std::array<std::string_view, 10> kNames = {
      "search_notes",  "list_notes", "get_note", "list_todos", "list_tags",
      "set_todo_done", "add_todo",   "add_tag",  "remove_tag", "add_bookmark"};
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

std::string describe_value(const Value& v) {
  const auto& d = v.data();
  if (v.is_null()) return "null";
  if (auto b = v.as_bool()) return *b ? "boolean `true`" : "boolean `false`";
  if (const auto* i = std::get_if<std::int64_t>(&d)) return "integer `" + std::to_string(*i) + "`";
  if (const auto* u = std::get_if<std::uint64_t>(&d)) return "integer `" + std::to_string(*u) + "`";
  if (const auto* f = std::get_if<double>(&d))
    return "floating point `" + json::format_f64(*f) + "`";
  // Written through the JSON writer, so quotes and control characters in the caller's string
  // appear escaped in the message.
  if (const auto* s = v.as_string()) {
    json::Writer w;
    w.string(*s);
    return "string " + w.take();
  }
  if (v.is_array()) return "sequence";
  return "map";
}

// Adds the closing full stop, so `message` should come without one.
std::string args_failure(std::string_view message) {
  return "Those arguments don't fit this tool: " + std::string(message) + ".";
}

template <class T>
Result<T> read_tool_record(const Value& args) {
  constexpr std::size_t n = json::detail::field_count<T>();
  T record{};
  if (const auto* object = args.as_object()) {
    std::vector<const Value::Object::value_type*> members;
    for (const auto& m : *object) members.push_back(&m);
    // Sorting makes the reported error independent of the order the caller wrote the members in:
    // with two bad members, the one whose key sorts first is named. The sort is stable, so members
    // with equal keys would keep their order and the later value would win.
    std::stable_sort(members.begin(), members.end(),
                     [](const auto* a, const auto* b) { return a->first < b->first; });
    std::array<bool, n> seen{};
    for (const auto* m : members) {
      auto index = match_tool_key<T>(m->first);
      if (!index) return err(index.error());
      if (auto r = read_field(record, *index, m->second); !r) return err(r.error());
      // Marks the field as given even if its value was null; whether null is acceptable was
      // already decided by read_kind.
      seen[*index] = true;
    }
    std::size_t i = 0;
    std::string missing;
    // Finds the first required field, in the order of the field list, that no member supplied. `i`
    // must advance for every field, also after one is found, to stay in step with `seen`.
    std::apply(
        [&](const auto&... f) {
          ((missing.empty() && f.required && !seen[i] ? (void)(missing = f.key) : (void)0, ++i),
           ...);
        },
        json::Fields<T>::list);
    if (!missing.empty()) return err("missing field `" + missing + "`");
    return record;
  }
  if (const auto* array = args.as_array()) {
    const std::size_t given = array->size();
    // The elements are read before the length is judged, so a wrong type among the known positions
    // is reported ahead of a wrong length.
    for (std::size_t i = 0; i < std::min(given, n); ++i)
      if (auto r = read_field(record, i, (*array)[i]); !r) return err(r.error());
    if (given > n)
      return err("invalid length " + std::to_string(given) + ", expected fewer elements in array");
    // SearchNotes, ListTodos and ListNotes may be given short arrays, and the fields left over
    // keep their defaults. The other records need one element per field.
    if (given < n && kFullArray<T>)
      return err("invalid length " + std::to_string(given) + ", expected struct " +
                 std::string(json::Fields<T>::name) + " with " + std::to_string(n) + " elements");
    return record;
  }
  return err(invalid_type(args, "struct " + std::string(json::Fields<T>::name)));
}

// The template's body lives in this source file, so each record used elsewhere needs an
// instantiation here; a new record type without one would fail to link.
template Result<SearchNotes> read_tool_record<SearchNotes>(const Value&);
template Result<GetNote> read_tool_record<GetNote>(const Value&);
template Result<ListTodos> read_tool_record<ListTodos>(const Value&);
template Result<ListNotes> read_tool_record<ListNotes>(const Value&);
template Result<SetTodoDone> read_tool_record<SetTodoDone>(const Value&);
template Result<AddTodo> read_tool_record<AddTodo>(const Value&);
template Result<TagArgs> read_tool_record<TagArgs>(const Value&);
template Result<AddBookmark> read_tool_record<AddBookmark>(const Value&);

}  // namespace vesko::mcp
