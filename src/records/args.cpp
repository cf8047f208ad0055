#include "records/args.h"

#include <charconv>
#include <cstddef>

namespace vesko {
namespace {

// Decodes one UTF-8 code point at s[i]; malformed bytes come back as themselves, which no white
// space test matches.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  auto b = static_cast<unsigned char>(s[i]);
  int n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  if (i + n > s.size()) n = 1;
  len = n;
  if (n == 1) return b;
  char32_t c = b & (0xFF >> (n + 1));
  for (int k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return c;
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t len;
    if (!is_white_space(decode_at(s, begin, len))) break;
    begin += len;
  }
  std::size_t end = begin;
  for (std::size_t i = begin; i < s.size();) {
    std::size_t len;
    bool ws = is_white_space(decode_at(s, i, len));
    i += len;
    if (!ws) end = i;
  }
  return s.substr(begin, end - begin);
}

}  // namespace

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
