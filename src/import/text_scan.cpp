// Scanning helpers over UTF-8 text.
#include "import/text_scan.h"

#include "store/words.h"

namespace vesko::import {

std::string_view trim(std::string_view s) {
  return trim_white_space(s);
}

std::string_view trim_start(std::string_view s) {
  return strip_start_if(s, [](char32_t c) { return is_white_space(c); });
}

std::string_view trim_end(std::string_view s) {
  return strip_end_if(s, [](char32_t c) { return is_white_space(c); });
}

bool is_blank(std::string_view s) {
  return trim(s).empty();
}

std::string collapse_white_space(std::string_view s) {
  std::string out;
  for (std::string_view w : store::split_white_space(s)) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

bool one_of(char32_t c, std::u32string_view set) {
  return set.find(c) != set.npos;
}

Found find_white_space(std::string_view s, std::size_t from) {
  for (std::size_t pos = from; pos < s.size();) {
    Decoded d = decode_one(s.substr(pos));
    if (d.valid && is_white_space(d.code_point)) return {pos, d.length};
    pos += d.length;
  }
  return {};
}

Found rfind_white_space(std::string_view s) {
  // Backwards, so a long line without a late space costs only its tail.
  std::size_t end = s.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
      --start;
    Decoded d = decode_one(s.substr(start, end - start));
    if (d.length != end - start) {
      // Not one whole character: step back a single byte instead.
      start = end - 1;
      d = decode_one(s.substr(start, 1));
    }
    if (d.valid && is_white_space(d.code_point)) return {start, d.length};
    end = start;
  }
  return {};
}

std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t lf = s.find('\n', pos);
    std::string_view line = s.substr(pos, lf == s.npos ? s.npos : lf - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (lf == s.npos) break;
    pos = lf + 1;
  }
  return out;
}

char32_t first_code_point(std::string_view s) {
  return s.empty() ? 0 : decode_one(s).code_point;
}

char32_t last_code_point(std::string_view s) {
  if (s.empty()) return 0;
  std::size_t start = s.size() - 1;
  while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
    --start;
  Decoded d = decode_one(s.substr(start));
  return start + d.length == s.size() ? d.code_point : U'\uFFFD';
}

bool all_ascii_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace vesko::import
