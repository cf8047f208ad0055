// The character classes of the redaction rules.
#pragma once

#include "base/text.h"

namespace vesko::notes::classes {

// Sorts single code points into digits, letters, alphanumerics and white space. is_digit accepts
// ASCII 0 to 9 only, while the others reach across Unicode.
inline bool is_digit(char32_t c) {
  return c >= '0' && c <= '9';
}
inline bool is_letter(char32_t c) {
  return is_alphabetic(c);
}
// Wider than is_digit and is_letter together: '²' is an OtherNumber, so it counts here.
inline bool is_alnum(char32_t c) {
  if (c < 0x80) return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (is_alphabetic(c)) return true;
  auto category = general_category(c);
  return category == GeneralCategory::DecimalNumber || category == GeneralCategory::LetterNumber ||
         category == GeneralCategory::OtherNumber;
}
inline bool is_space(char32_t c) {
  return is_white_space(c);
}

}  // namespace vesko::notes::classes
