// Unicode text helpers shared by every subsystem: lower-casing, character classes and UTF-8
// walking. ICU supplies the Unicode data; all strings here are UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesko {

// Full Unicode lower-casing in the root locale (multi-code-point mappings such as "İ" -> "i̇",
// and the final form of sigma at the end of a word). nullopt when `utf8` is not valid UTF-8.
std::optional<std::string> to_lower_full(std::string_view utf8);

// The simple one-code-point lower-case mapping; code points without one map to themselves.
char32_t lower_code_point(char32_t c);

// The Unicode White_Space property (includes U+0085, U+00A0, U+2028, U+3000, ...).
bool is_white_space(char32_t c);
// The Unicode Alphabetic property.
bool is_alphabetic(char32_t c);

enum class GeneralCategory {
  UppercaseLetter,
  LowercaseLetter,
  TitlecaseLetter,
  ModifierLetter,
  OtherLetter,
  NonSpacingMark,
  SpacingMark,
  EnclosingMark,
  DecimalNumber,
  LetterNumber,
  OtherNumber,
  SpaceSeparator,
  LineSeparator,
  ParagraphSeparator,
  Control,
  Format,
  PrivateUse,
  Surrogate,
  DashPunctuation,
  OpenPunctuation,
  ClosePunctuation,
  ConnectorPunctuation,
  OtherPunctuation,
  MathSymbol,
  CurrencySymbol,
  ModifierSymbol,
  OtherSymbol,
  InitialPunctuation,
  FinalPunctuation,
  Unassigned,
};

// The Unicode general category of `c`.
GeneralCategory general_category(char32_t c);

bool valid_utf8(std::string_view s);

// Code points in `s`; each invalid sequence counts as one (as decode_utf8_lossy would replace it).
std::size_t count_code_points(std::string_view s);

// Valid UTF-8 with every maximal invalid subsequence replaced by one U+FFFD (the W3C/Unicode
// "best practice" for replacement characters).
std::string decode_utf8_lossy(std::string_view s);

// `s` without Unicode White_Space at either end. Invalid bytes are never treated as space.
std::string_view trim_white_space(std::string_view s);

// A line of a configuration file without the spaces and tabs around it, and without the
// carriage return a file with Windows line ends leaves at its end.
std::string_view trim_line_blanks(std::string_view s);

// A sentence without the full stop at its end, to go on inside another one.
std::string_view without_full_stop(std::string_view s);

// Whether an error or service text already reads as a sentence to show as it stands: white
// space aside, it begins with a capital letter (or a letter of a script without capitals) and
// ends in a full stop, "!" or "?". Fragments of lower layers ("disk I/O error", "Too many
// requests", "permission denied.") are not, and get the caller's own sentence.
bool is_sentence(std::string_view text);

// `s` with every byte but the unreserved characters of an address (ASCII letters and digits,
// "-", ".", "_" and "~") written as "%XX", so it stands as one path segment or query value.
std::string percent_encode(std::string_view s);

// A whole number written as an optional sign and decimal digits, nothing else, that fits 64
// bits: "-9223372036854775808" reads, "9223372036854775808", " 7", "7 " and "0x7" don't.
std::optional<std::int64_t> parse_int64(std::string_view s);

// The code point at the start of a UTF-8 string.
struct Decoded {
  char32_t code_point;  // U+FFFD for an invalid sequence
  std::size_t length;   // bytes consumed, at least 1 for a non-empty input
  bool valid;
};

// Decodes one code point at the start of `s` (which must be non-empty). An invalid sequence
// consumes its maximal invalid subsequence, so walking with this never skips valid text.
Decoded decode_one(std::string_view s);

// Appends the UTF-8 form of `c` (a Unicode scalar value) to `out`.
void append_utf8(std::string& out, char32_t c);

// Walks the code points of a UTF-8 string: `for (Utf8Iter it(s); !it.done(); it.next())`.
class Utf8Iter {
 public:
  explicit Utf8Iter(std::string_view s) : s_(s) { load(); }
  bool done() const { return pos_ >= s_.size(); }
  char32_t code_point() const { return cur_.code_point; }
  std::size_t offset() const { return pos_; }
  std::size_t length() const { return cur_.length; }
  bool valid() const { return cur_.valid; }
  void next() {
    pos_ += cur_.length;
    load();
  }

 private:
  void load() {
    if (done()) return;
    // An ASCII byte is its own code point; only the rest goes through the decoder.
    const auto byte = static_cast<unsigned char>(s_[pos_]);
    cur_ = byte < 0x80 ? Decoded{byte, 1, true} : decode_one(s_.substr(pos_));
  }
  std::string_view s_;
  std::size_t pos_ = 0;
  Decoded cur_{0, 0, true};
};

}  // namespace vesko
