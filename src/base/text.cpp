// Unicode helpers on ICU. Decoding follows ICU's U8_NEXT, which replaces each maximal invalid
// subsequence with one error, so lossy decoding matches what browsers and the service do.
#include "base/text.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>

namespace vesko {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
// The highest code point Unicode has; larger values are kept out of the ICU calls below.
constexpr char32_t kMaxCodePoint = 0x10FFFF;

// The surrogates U+D800 to U+DFFF are within range but have no UTF-8 form, so they are refused
// like anything above the maximum.
bool is_scalar(char32_t c) {
  return c <= kMaxCodePoint && !(c >= 0xD800 && c <= 0xDFFF);
}

}  // namespace

// A sequence cut off by the end of the text also counts as one error: the bytes E2 82 alone give
// U+FFFD with length 2, so the caller steps over both.
Decoded decode_one(std::string_view s) {
  int32_t i = 0;
  UChar32 c = 0;
  // U8_NEXT indexes with 32-bit signed integers, so a longer view is cut to what they can hold;
  // one code point needs at most four bytes of it.
  auto length = static_cast<int32_t>(s.size() > INT32_MAX ? INT32_MAX : s.size());
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, length, c);
  // U8_NEXT reports an invalid sequence as a negative value, with i already moved past it.
  if (c < 0) return Decoded{kReplacement, static_cast<std::size_t>(i), false};
  return Decoded{static_cast<char32_t>(c), static_cast<std::size_t>(i), true};
}

// The first byte carries the length mark and the top bits, each later byte six more bits under
// 0x80. U+00E9 gives C3 A9, U+20AC gives E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  // A surrogate or an out-of-range value is written as U+FFFD, so what is appended is well-formed
  // UTF-8 whatever the caller passes.
  if (!is_scalar(c)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Stops at the first invalid sequence; an empty string is valid.
bool valid_utf8(std::string_view s) {
  for (Utf8Iter it(s); !it.done(); it.next()) {
    if (!it.valid()) return false;
  }
  return true;
}

std::size_t count_code_points(std::string_view s) {
  std::size_t n = 0;
  for (Utf8Iter it(s); !it.done(); it.next()) ++n;
  return n;
}

std::string decode_utf8_lossy(std::string_view s) {
  std::string out;
  // Only a first guess: one invalid byte becomes the three bytes of U+FFFD, so the result can
  // outgrow the input.
  out.reserve(s.size());
  for (Utf8Iter it(s); !it.done(); it.next()) {
    if (it.valid()) {
      // Valid text is copied as the bytes it came in, with no need to encode it again.
      out.append(s.substr(it.offset(), it.length()));
    } else {
      append_utf8(out, kReplacement);
    }
  }
  return out;
}

// Works on bytes, which is enough here, as a space, tab or carriage return is never part of a
// longer UTF-8 sequence.
std::string_view trim_line_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // The three are taken off in any order, so "a \r" loses the carriage return first and then the
  // space.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

std::string_view without_full_stop(std::string_view s) {
  // Two or more dots at the end are left alone: "Done." becomes "Done", while "Wait..." stays as
  // it is.
  if (s.ends_with('.') && !s.ends_with("..")) s.remove_suffix(1);
  return s;
}

std::string percent_encode(std::string_view s) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // The byte must be unsigned: as a negative char it would give a negative index into kDigits
  // below. The two bytes of "é" come out as "%C3%A9".
  for (unsigned char c : s) {
    // Spelled out: the C library's classes follow the locale, where a letter may be any byte.
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

std::optional<std::int64_t> parse_int64(std::string_view s) {
  std::string_view digits = s;
  // Only one sign is taken off, so the digit check below refuses "+-5", which from_chars would
  // otherwise read as -5 once the plus is gone.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // Refuses an empty text and a lone sign; past this point s has a first character to look at.
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // from_chars takes a "-" but no "+"; read with the sign, the most negative value fits too.
  if (s.front() == '+') s = digits;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // A value that doesn't fit comes back as an error code, not as a wrapped number.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

bool is_sentence(std::string_view text) {
  text = trim_white_space(text);
  if (text.empty()) return false;
  // Looking at the last byte is enough: ASCII punctuation never occurs inside a multi-byte
  // sequence.
  const char last = text.back();
  if (last != '.' && last != '!' && last != '?') return false;
  const Decoded first = decode_one(text);
  if (!first.valid) return false;
  // A digit, a quotation mark or a small letter at the start fails here, so "404 not found." is
  // not a sentence.
  const GeneralCategory g = general_category(first.code_point);
  return g == GeneralCategory::UppercaseLetter || g == GeneralCategory::TitlecaseLetter ||
         g == GeneralCategory::OtherLetter;
}

// One forward walk notes where the first character that isn't space begins and where the last one
// ends. For "  a b " that is 2 and 5, which leaves "a b".
std::string_view trim_white_space(std::string_view s) {
  // The size stands for "nothing found yet"; no character starts there, so it can't be mistaken
  // for an offset.
  std::size_t begin = s.size();
  std::size_t end = 0;
  for (Utf8Iter it(s); !it.done(); it.next()) {
    if (it.valid() && is_white_space(it.code_point())) continue;
    if (begin == s.size()) begin = it.offset();
    end = it.offset() + it.length();
  }
  // Nothing but white space, or nothing at all: end is still 0, and the result is an empty view
  // into s.
  if (begin >= end) return s.substr(0, 0);
  return s.substr(begin, end - begin);
}

std::optional<std::string> to_lower_full(std::string_view utf8) {
  if (!valid_utf8(utf8)) return std::nullopt;
  std::string out;
  // Lower-casing can lengthen the text: "İ" takes two bytes and its result three. The sink
  // appends, so the string grows as needed.
  out.reserve(utf8.size());
  icu::StringByteSink<std::string> sink(&out);
  // ICU functions do nothing when they are handed a status that already holds a failure, so it
  // must start out clean.
  UErrorCode status = U_ZERO_ERROR;
  // The empty locale is the root locale: no Turkish or Lithuanian special cases.
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())),
                            sink, nullptr, status);
  if (U_FAILURE(status)) return std::nullopt;
  return out;
}

char32_t lower_code_point(char32_t c) {
  // UChar32 is signed, so the range is checked before the cast; a value outside Unicode comes back
  // unchanged.
  if (c > kMaxCodePoint) return c;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

bool is_white_space(char32_t c) {
  // The ASCII members of White_Space (tab to carriage return, and space), answered without
  // ICU: texts are walked character by character, and nearly every character is ASCII.
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0d);
  // The range check comes first, so ICU is never asked about a value beyond Unicode.
  return c <= kMaxCodePoint && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_alphabetic(char32_t c) {
  // The ASCII letters are answered without ICU, as in is_white_space.
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return c <= kMaxCodePoint && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

// Translates ICU's category constants one by one, so callers depend on this enum and not on ICU's
// numbering. A category added to the enum needs its case here too.
GeneralCategory general_category(char32_t c) {
  if (c > kMaxCodePoint) return GeneralCategory::Unassigned;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER:
      return GeneralCategory::UppercaseLetter;
    case U_LOWERCASE_LETTER:
      return GeneralCategory::LowercaseLetter;
    case U_TITLECASE_LETTER:
      return GeneralCategory::TitlecaseLetter;
    case U_MODIFIER_LETTER:
      return GeneralCategory::ModifierLetter;
    case U_OTHER_LETTER:
      return GeneralCategory::OtherLetter;
    case U_NON_SPACING_MARK:
      return GeneralCategory::NonSpacingMark;
    case U_COMBINING_SPACING_MARK:
      return GeneralCategory::SpacingMark;
    case U_ENCLOSING_MARK:
      return GeneralCategory::EnclosingMark;
    case U_DECIMAL_DIGIT_NUMBER:
      return GeneralCategory::DecimalNumber;
    case U_LETTER_NUMBER:
      return GeneralCategory::LetterNumber;
    case U_OTHER_NUMBER:
      return GeneralCategory::OtherNumber;
    case U_SPACE_SEPARATOR:
      return GeneralCategory::SpaceSeparator;
    case U_LINE_SEPARATOR:
      return GeneralCategory::LineSeparator;
    case U_PARAGRAPH_SEPARATOR:
      return GeneralCategory::ParagraphSeparator;
    case U_CONTROL_CHAR:
      return GeneralCategory::Control;
    case U_FORMAT_CHAR:
      return GeneralCategory::Format;
    case U_PRIVATE_USE_CHAR:
      return GeneralCategory::PrivateUse;
    case U_SURROGATE:
      return GeneralCategory::Surrogate;
    case U_DASH_PUNCTUATION:
      return GeneralCategory::DashPunctuation;
    // ICU says start and end where the enum says open and close.
    case U_START_PUNCTUATION:
      return GeneralCategory::OpenPunctuation;
    case U_END_PUNCTUATION:
      return GeneralCategory::ClosePunctuation;
    case U_CONNECTOR_PUNCTUATION:
      return GeneralCategory::ConnectorPunctuation;
    case U_OTHER_PUNCTUATION:
      return GeneralCategory::OtherPunctuation;
    case U_MATH_SYMBOL:
      return GeneralCategory::MathSymbol;
    case U_CURRENCY_SYMBOL:
      return GeneralCategory::CurrencySymbol;
    case U_MODIFIER_SYMBOL:
      return GeneralCategory::ModifierSymbol;
    case U_OTHER_SYMBOL:
      return GeneralCategory::OtherSymbol;
    case U_INITIAL_PUNCTUATION:
      return GeneralCategory::InitialPunctuation;
    case U_FINAL_PUNCTUATION:
      return GeneralCategory::FinalPunctuation;
    // Takes U_UNASSIGNED, the category of code points that have no character.
    default:
      return GeneralCategory::Unassigned;
  }
}

}  // namespace vesko
