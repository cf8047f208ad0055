// Word splitting over UTF-8 text.
#include "store/words.h"

#include "base/text.h"

namespace vesko::store {

bool is_alnum(char32_t c) {
  if (is_alphabetic(c)) return true;
  auto g = general_category(c);
  return g == GeneralCategory::DecimalNumber || g == GeneralCategory::LetterNumber ||
         g == GeneralCategory::OtherNumber;
}

namespace {

template <class Sep>
std::vector<std::string_view> split(std::string_view s, Sep is_sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  bool in_word = false;
  for (Utf8Iter it(s); !it.done(); it.next()) {
    bool sep = it.valid() && is_sep(it.code_point());
    if (sep) {
      if (in_word) out.push_back(s.substr(start, it.offset() - start));
      in_word = false;
    } else if (!in_word) {
      start = it.offset();
      in_word = true;
    }
  }
  if (in_word) out.push_back(s.substr(start));
  return out;
}

}  // namespace

std::vector<std::string_view> split_white_space(std::string_view s) {
  return split(s, [](char32_t c) { return is_white_space(c); });
}

std::vector<std::string_view> split_alnum(std::string_view s) {
  return split(s, [](char32_t c) { return !is_alnum(c); });
}

std::string lower(std::string_view s) {
  if (auto l = to_lower_full(s)) return std::move(*l);
  return to_lower_full(decode_utf8_lossy(s)).value_or(std::string());
}

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  for (Utf8Iter it(s); !it.done(); it.next()) out.push_back(it.code_point());
  return out;
}

std::string keep_alnum(std::string_view s) {
  std::string out;
  for (Utf8Iter it(s); !it.done(); it.next())
    if (it.valid() && is_alnum(it.code_point())) out.append(s.substr(it.offset(), it.length()));
  return out;
}

}  // namespace vesko::store
