#include "records/args.h"

#include <charconv>
#include <cstddef>
#include <cstdint>

#include "base/text.h"

namespace vesko {

std::optional<std::int64_t> parse_tool_id_text(std::string_view text) {
  std::string_view t = trim_white_space(text);
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return std::nullopt;
  for (char c : t)
    if (c < '0' || c > '9') return std::nullopt;
  // Read the magnitude as unsigned so that the most negative id still fits.
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), magnitude);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    return magnitude == kMax + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

Result<std::int64_t> read_tool_id(const json::Value& v) {
  static constexpr const char* kMessage = "an id is a whole number";
  const auto& d = v.data();
  if (const auto* i = std::get_if<std::int64_t>(&d)) return *i;
  if (const auto* u = std::get_if<std::uint64_t>(&d)) {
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
