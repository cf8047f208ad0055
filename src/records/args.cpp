/*
 * Reads note ids leniently for the AI tools, from two sources: a JSON value already in memory, and
 * the live token stream of a Reader. Both take numbers directly and pass strings through
 * parse_tool_id_text, so the two paths agree on what text counts as an id.
 */
#include "records/args.h"

#include <cstddef>
#include <cstdint>

#include "base/text.h"

namespace vesko {

std::optional<std::int64_t> parse_tool_id_text(std::string_view text) {
  return parse_int64(trim_white_space(text));
}

Result<std::int64_t> read_tool_id(const json::Value& v) {
  static constexpr const char* kMessage = "an id is a whole number";
  const auto& d = v.data();
  if (const auto* i = std::get_if<std::int64_t>(&d)) return *i;
  if (const auto* u = std::get_if<std::uint64_t>(&d)) {
    // INT64_MAX, 9223372036854775807, still converts; one more would turn negative in the cast, so
    // it is refused.
    if (*u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(*u);
    return err(kMessage);
  }
  if (const auto* s = v.as_string()) {
    if (auto id = parse_tool_id_text(*s)) return *id;
  }
  return err(kMessage);
}

}  // namespace vesko

namespace vesko::json {

void Codec<ToolId>::read(Reader& r, ToolId& v) {
  static constexpr const char* kMessage = "an id is a whole number";
  switch (r.peek()) {
    case Reader::Tok::number:
      // Whatever read_i64 rejects is reported again in the id wording.
      try {
        v.value = r.read_i64();
      } catch (const Error&) {
        r.fail(kMessage);
      }
      return;
    case Reader::Tok::string: {
      std::string scratch;
      if (auto id = parse_tool_id_text(r.read_string_view(scratch))) {
        v.value = *id;
        return;
      }
      // Relies on fail not returning; otherwise control would run on into the boolean case.
      r.fail(kMessage);
    }
    case Reader::Tok::boolean:
      r.read_bool();
      r.fail(kMessage);
    case Reader::Tok::null:
      r.read_null();
      r.fail(kMessage);
    case Reader::Tok::array:
    case Reader::Tok::object:
      r.fail_at_peek(kMessage);
    default:
      // Not JSON at all: let the scalar reader report what it found.
      r.read_i64();
      r.fail(kMessage);
  }
}

}  // namespace vesko::json
