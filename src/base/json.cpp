// The JSON reader and writer. Written by hand for the exact failure texts and positions the
// records promise (see json.h); the reader works straight on the input bytes and copies a
// string only when it holds escapes.
#include "base/json.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <system_error>

#include "base/text.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vesko::json {

namespace {

// JSON allows just these four as whitespace, so vertical tab and form feed fall through to the
// token check and are refused there, which isspace would not do.
constexpr bool is_ws(unsigned char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}
constexpr bool is_digit(unsigned char c) {
  return c >= '0' && c <= '9';
}

// Bytes that end the plain run of a string: the quote, the backslash, control bytes, and
// (when the text is checked as UTF-8) every byte of a multi-byte sequence.
struct StringTables {
  // Both tables are indexed by the unsigned byte value. A plain char must be cast first, since a
  // negative one would index in front of the array.
  bool stop_checked[256] = {};
  bool stop_plain[256] = {};
  constexpr StringTables() {
    for (int c = 0; c < 256; ++c) {
      bool special = c == '"' || c == '\\' || c < 0x20;
      stop_plain[c] = special;
      stop_checked[c] = special || c >= 0x80;
    }
  }
};
constexpr StringTables kTables;

// Index of the first byte at or after i that ends a plain run (see StringTables), or n.
// Eight bytes at a time: each test below sets the high bit of a matching byte, and the lowest
// set bit is always exact, so it points at the first match.
template <bool kChecked>
inline std::size_t find_stop(const char* p, std::size_t i, std::size_t n) {
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1F);
  // Whole blocks of 16 are loaded while they fit, so no byte at or past n is read. What is left
  // goes on to the eight-byte loop and then to the table.
  for (; i + 16 <= n; i += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash));
    // Unsigned x <= 0x1F exactly where max(x, 0x1F) == 0x1F.
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_max_epu8(x, control), control));
    // The mask below takes the top bit of each lane, and bytes from 0x80 up already have that bit
    // set, so or-ing in the text itself marks them without another compare.
    if constexpr (kChecked) hit = _mm_or_si128(hit, x);
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask) return i + static_cast<std::size_t>(std::countr_zero(mask));
  }
#endif
  // The first byte in memory has to be the lowest byte of the word for the trailing-zero count to
  // name the first match. On a big-endian machine this step drops out and the table loop does the
  // work.
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t high = 0x8080808080808080ull;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t x;
      std::memcpy(&x, p + i, 8);
      std::uint64_t q = x ^ (ones * '"');
      std::uint64_t b = x ^ (ones * '\\');
      // A byte equal to the quote is zero in q, and subtracting 1 from zero sets its high bit,
      // while & ~q drops bytes that had that bit already. A borrow can spread to higher bytes and
      // mark them falsely, but not to lower ones, so the lowest mark stands. The last term finds
      // bytes below 0x20 the same way.
      std::uint64_t hit = ((q - ones) & ~q) | ((b - ones) & ~b) | ((x - ones * 0x20) & ~x);
      if constexpr (kChecked) hit |= x;
      hit &= high;
      // Marks sit at bit 7 of their byte, so a match in the third byte gives bit 23, and 23 >> 3
      // is offset 2.
      if (hit) return i + static_cast<std::size_t>(std::countr_zero(hit) >> 3);
    }
  }
  // Handles the last bytes that don't fill a block. It must stop at the same bytes as the block
  // tests above, or a string would scan differently depending on its length.
  const bool* stop = kChecked ? kTables.stop_checked : kTables.stop_plain;
  while (i < n && !stop[static_cast<unsigned char>(p[i])]) ++i;
  return i;
}

// Length of the well-formed UTF-8 sequence at p (lead byte >= 0x80), or 0 when it is not one.
inline std::size_t utf8_sequence(const unsigned char* p, std::size_t avail) {
  unsigned char c = p[0];
  // The bounds test comes first, so a sequence cut off by the end of the input counts as
  // ill-formed and nothing beyond it is read.
  auto cont = [&](std::size_t i) { return i < avail && (p[i] & 0xC0) == 0x80; };
  // Leads 0xC0 and 0xC1 are left out because they could only spell characters below 0x80 in two
  // bytes. Together with stray continuation bytes 0x80 to 0xBF they reach the final return 0.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (avail < 2) return 0;
    unsigned char c1 = p[1];
    if (c == 0xE0 && c1 < 0xA0) return 0;  // overlong
    if (c == 0xED && c1 > 0x9F) return 0;  // surrogates
    return cont(1) && cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (avail < 2) return 0;
    unsigned char c1 = p[1];
    if (c == 0xF0 && c1 < 0x90) return 0;  // overlong
    if (c == 0xF4 && c1 > 0x8F) return 0;  // above U+10FFFF
    return cont(1) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

// The character a one-letter escape stands for ("\\n" is a line feed), or 0 for a letter that
// is no such escape.
constexpr char unescaped(char e) {
  // Zero can serve as the "no such escape" answer because no one-letter escape produces a NUL. The
  // letter u also lands in the default, so the string scan must deal with it before calling here.
  switch (e) {
    case '"':
    case '\\':
    case '/':
      return e;
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return 0;
  }
}

// Encodes a code point in the shortest form. U+20AC takes the three-byte branch: 0xE0 | 2, 0x80 |
// 0x02, 0x80 | 0x2C, giving E2 82 AC. It doesn't refuse surrogates; read_hex_escape has ruled them
// out before it calls.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Integers up to 2^53 convert to a double without rounding. The number scan stops extending its
// mantissa once this is passed.
constexpr std::uint64_t kMaxExactMantissa = std::uint64_t{1} << 53;
// Ends at 1e22, the largest power of ten a double holds exactly. The index limits in scan_number
// must match the length of this table.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Returns -1 for a byte that is no hex digit, so callers must test the sign before using the
// value.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether a well-formed number literal that from_chars found out of range is too large
// (rather than too small): its magnitude, counted from the first significant digit and the
// exponent, reaches 1.
bool literal_is_large(std::string_view s) {
  // "1e400" counts one integer digit plus 400, which is above 0, so it is large. "0.001e-400"
  // counts -2 - 400, so it is small. Only the sign of the sum matters, as the caller already knows
  // the value is out of range.
  std::size_t i = 0;
  if (s[i] == '-') ++i;
  long long magnitude = 0;
  if (s[i] != '0') {
    while (i < s.size() && is_digit(s[i])) ++magnitude, ++i;
  } else {
    ++i;
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && s[i] == '0') --magnitude, ++i;
    }
  }
  while (i < s.size() && s[i] != 'e' && s[i] != 'E') ++i;
  long long exponent = 0;
  if (i < s.size()) {
    ++i;
    bool negative = false;
    if (s[i] == '+' || s[i] == '-') negative = s[i++] == '-';
    for (; i < s.size(); ++i) {
      // Digits stop adding once the exponent reaches a billion, so a very long exponent can't
      // overflow the sum, while its sign still decides the answer.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return magnitude + exponent > 0;
}

// Parses a well-formed literal; false when it is too large for F. Too small gives zero.
template <class F>
bool parse_decimal(std::string_view s, F& out) {
  // from_chars reports one and the same error for too large and too small and leaves out
  // untouched, so the literal itself has to be looked at to tell them apart.
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  if (r.ec == std::errc()) return true;
  if (literal_is_large(s)) return false;
  // The sign survives underflow: "-1e-400" gives negative zero.
  out = s[0] == '-' ? -F(0) : F(0);
  return true;
}

// The layout shared by doubles and floats, from to_chars' shortest scientific form.
std::string layout_shortest(const char* sci, std::size_t len) {
  std::string out;
  std::size_t i = 0;
  if (sci[i] == '-') {
    out += '-';
    ++i;
  }
  char digits[32];
  int n = 0;
  // Gathers the significant digits without the point, so "1.25e+01" leaves "125" with n = 3 and
  // the exponent 1 for the part below.
  for (; i < len && sci[i] != 'e'; ++i) {
    if (sci[i] != '.') digits[n++] = sci[i];
  }
  int exp = 0;
  if (i < len) {
    ++i;
    bool negative = sci[i] == '-';
    if (sci[i] == '+' || sci[i] == '-') ++i;
    for (; i < len; ++i) exp = exp * 10 + (sci[i] - '0');
    if (negative) exp = -exp;
  }
  int kk = exp + 1;  // 10^(kk-1) <= |v| < 10^kk
  int e = kk - n;    // exponent of the last digit
  // Whole numbers up to 16 digits. 1500 arrives as "1.5e+03": n = 2, kk = 4, e = 2, so two zeros
  // are added and the result is "1500.0". The ".0" keeps it recognisable as a floating value; zero
  // comes out as "0.0".
  if (e >= 0 && kk <= 16) {
    out.append(digits, n);
    out.append(static_cast<std::size_t>(e), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, kk);
    out += '.';
    out.append(digits + kk, n - kk);
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits, n);
  } else {
    // Everything else takes an exponent with no plus sign and no padding: 1e16 has kk = 17 and
    // prints as "1e16", and 0.000001 as "1e-6".
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits + 1, n - 1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

// Formats from the float itself. Widening first would ask for the shortest digits of the double,
// turning 0.1f into 0.10000000149011612.
std::string format_f32(float v) {
  if (!std::isfinite(v)) return "null";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  return layout_shortest(buf, static_cast<std::size_t>(r.ptr - buf));
}

// A found string as the "invalid type" texts show it: quoted, with quotes, backslashes and
// control characters escaped.
std::string quote_found(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[16];
          auto r = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(c), 16);
          out += "\\u{";
          out.append(buf, r.ptr);
          out += '}';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Error

std::string Error::text() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// ---------------------------------------------------------------------------------------
// Reader

Reader::Reader(std::string_view text) : text_(text) {}

void Reader::fail_at(std::size_t index, std::string message) const {
  Error e;
  e.message = std::move(message);
  e.line = 1;
  std::size_t line_start = 0;
  const char* p = text_.data();
  for (const char* q = p; (q = static_cast<const char*>(std::memchr(q, '\n', p + index - q)));) {
    ++e.line;
    ++q;
    line_start = static_cast<std::size_t>(q - p);
  }
  e.column = index - line_start;
  throw e;
}

// Reports the position after the bytes consumed so far, so a caller wanting the bad byte included
// must step over it first.
void Reader::fail(std::string message) const {
  fail_at(pos_, std::move(message));
}

// For a byte that has been looked at but not consumed: counts it into the column, or stays at the
// end of the text when there is none.
void Reader::fail_at_peek(std::string message) const {
  fail_at(std::min(text_.size(), pos_ + 1), std::move(message));
}

void Reader::skip_ws() {
  while (pos_ < text_.size() && is_ws(static_cast<unsigned char>(text_[pos_]))) ++pos_;
}

// Skips whitespace but leaves pos_ on the token. The choice rests on the first byte alone, so
// "nope" is named null here and fails later in expect_ident.
Reader::Tok Reader::peek() {
  skip_ws();
  if (pos_ >= text_.size()) return Tok::end;
  switch (text_[pos_]) {
    case 'n':
      return Tok::null;
    case 't':
    case 'f':
      return Tok::boolean;
    case '"':
      return Tok::string;
    case '[':
      return Tok::array;
    case '{':
      return Tok::object;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return Tok::number;
    default:
      return Tok::invalid;
  }
}

// The caller has consumed the first letter already. A wrong byte is stepped over before failing,
// so "nuxl" reports column 3. What follows the word is not examined; the next read or finish meets
// it.
void Reader::expect_ident(std::string_view rest) {
  for (char c : rest) {
    if (pos_ >= text_.size()) fail("EOF while parsing a value");
    if (text_[pos_++] != c) fail("expected ident");
  }
}

// Failure is reported at pos_, which the caller must already have moved to the end of the literal.
double Reader::to_double(std::size_t begin, std::size_t end) {
  double d = 0;
  if (!parse_decimal(text_.substr(begin, end - begin), d)) fail("number out of range");
  return d;
}

// pos_ is at '-' or a digit. Consumes the whole literal. With want_double false a literal
// that is not a plain 64-bit integer is only checked, not converted.
Reader::Number Reader::scan_number(std::size_t* begin_out, bool want_double) {
  // Three outcomes: a non-negative integer that fits 64 bits goes to u, a negative one to i, and
  // everything else is floating. The grammar is checked in full either way, but with want_double
  // false a literal such as 1e999 passes, since its range isn't tested.
  const std::size_t n = text_.size();
  const char* p = text_.data();
  const std::size_t begin = pos_;
  if (begin_out) *begin_out = begin;
  Number num;
  bool negative = false;
  if (p[pos_] == '-') {
    negative = true;
    ++pos_;
    if (pos_ >= n) fail("EOF while parsing a value");
    if (!is_digit(p[pos_])) {
      ++pos_;
      fail("invalid number");
    }
  }
  std::uint64_t mantissa = 0;
  bool overflow = false;
  if (p[pos_] == '0') {
    ++pos_;
    // A leading zero must stand alone, so "01" is refused at its second digit instead of being
    // read as 0 with something trailing.
    if (pos_ < n && is_digit(p[pos_])) fail_at_peek("invalid number");
  } else {
    while (pos_ < n && is_digit(p[pos_])) {
      unsigned d = static_cast<unsigned>(p[pos_] - '0');
      if (!overflow) {
        // Tests before multiplying whether mantissa * 10 + d would pass the 64-bit maximum. After
        // an overflow the digits are still consumed, so the literal ends in the right place and
        // can be converted from its text.
        if (mantissa > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
          overflow = true;
        else
          mantissa = mantissa * 10 + d;
      }
      ++pos_;
    }
  }
  // The digits of a fraction continue the mantissa while it stays exact as a double, so
  // that short decimals convert without the general routine (see below).
  bool fraction = false;
  // Once false this stays false, and the mantissa must then not be used for the quick conversion,
  // because later fraction digits are no longer added to it.
  bool exact = !overflow && mantissa <= kMaxExactMantissa;
  int exponent10 = 0;
  if (pos_ < n && p[pos_] == '.') {
    fraction = true;
    ++pos_;
    if (pos_ >= n) fail_at_peek("EOF while parsing a value");
    if (!is_digit(p[pos_])) fail_at_peek("invalid number");
    for (; pos_ < n && is_digit(p[pos_]); ++pos_) {
      if (exact) {
        // The mantissa is at most 2^53 here, so one more digit can't overflow 64 bits. Each digit
        // taken lowers the exponent: "0.25" ends as 25 with exponent10 = -2.
        mantissa = mantissa * 10 + static_cast<unsigned>(p[pos_] - '0');
        --exponent10;
        exact = mantissa <= kMaxExactMantissa;
      }
    }
  }
  if (pos_ < n && (p[pos_] == 'e' || p[pos_] == 'E')) {
    fraction = true;
    ++pos_;
    bool negative_exp = false;
    if (pos_ < n && (p[pos_] == '+' || p[pos_] == '-')) negative_exp = p[pos_++] == '-';
    if (pos_ >= n) fail("EOF while parsing a value");
    if (!is_digit(p[pos_])) {
      ++pos_;
      fail("invalid number");
    }
    int e = 0;
    for (; pos_ < n && is_digit(p[pos_]); ++pos_) {
      // Stops adding at 10000 so that a long run of exponent digits can't overflow the int; the
      // digits are still consumed.
      if (e < 10000) e = e * 10 + (p[pos_] - '0');
    }
    exponent10 += negative_exp ? -e : e;
  }
  if (!fraction && !overflow) {
    if (!negative) {
      num.kind = Number::unsigned_int;
      num.u = mantissa;
      return num;
    }
    // The limit is 2^63, not one less, so the smallest int64 still counts as an integer.
    // Subtracting in unsigned arithmetic avoids negating a signed value that has no positive
    // counterpart.
    if (mantissa != 0 && mantissa <= (std::uint64_t{1} << 63)) {
      num.kind = Number::negative_int;
      num.i = static_cast<std::int64_t>(0 - mantissa);
      return num;
    }
  }
  num.kind = Number::floating;
  // "-0" without a fraction has no integer form that keeps its sign, so it becomes floating with a
  // flag. The integer readers use the flag to accept it as 0, while "-0.0" doesn't set it and is
  // refused by them.
  if (!fraction && mantissa == 0 && !overflow) {
    num.negative_zero = true;
    num.d = -0.0;
  } else if (want_double) {
    // A mantissa below 2^53 and a power of ten up to 10^22 are both exact doubles, so one
    // multiplication or division rounds correctly.
    if (fraction && exact && exponent10 >= -22 && exponent10 <= 22) {
      double m = static_cast<double>(mantissa);
      num.d = exponent10 < 0 ? m / kPow10[-exponent10] : m * kPow10[exponent10];
      if (negative) num.d = -num.d;
    } else {
      num.d = to_double(begin, pos_);
    }
  }
  return num;
}

// Expects pos_ just after the u. All four bytes are consumed before a bad one is reported, so the
// column points after the fourth.
unsigned Reader::hex4() {
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    fail("EOF while parsing a string");
  }
  unsigned v = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    int h = hex_value(static_cast<unsigned char>(text_[pos_ + k]));
    if (h < 0) ok = false;
    v = v * 16 + static_cast<unsigned>(h < 0 ? 0 : h);
  }
  pos_ += 4;
  if (!ok) fail("invalid escape");
  return v;
}

// After "\u": one code point, a surrogate pair taken together.
void Reader::read_hex_escape(std::string& out) {
  unsigned first = hex4();
  if (first >= 0xDC00 && first <= 0xDFFF) fail("lone trailing surrogate in hex escape");
  if (first < 0xD800 || first > 0xDBFF) {
    append_utf8(out, first);
    return;
  }
  for (char c : {'\\', 'u'}) {
    if (pos_ >= text_.size()) fail("EOF while parsing a string");
    if (text_[pos_++] != c) fail("unexpected end of hex escape");
  }
  unsigned second = hex4();
  if (second < 0xDC00 || second > 0xDFFF) fail("lone leading surrogate in hex escape");
  // Each half carries ten bits. For D83D DE00 that is (0x3D << 10) | 0x200 = 0xF600, and adding
  // 0x10000 gives U+1F600.
  append_utf8(out, 0x10000 + (((first - 0xD800) << 10) | (second - 0xDC00)));
}

// pos_ is at the opening quote. Decoding, the result points into the input, or into *scratch
// when the string holds escapes. Skipping (kDecode false), escapes are checked for their form
// only, the text is not checked as UTF-8, and the result is empty.
template <bool kDecode>
std::string_view Reader::scan_string_as(std::string* scratch) {
  // Plain bytes gather in a run that starts at run and is copied only when an escape interrupts
  // it. A string without escapes is therefore returned as a view into the input with scratch
  // untouched. A view into *scratch lasts until the caller reuses that string.
  const char* p = text_.data();
  const std::size_t n = text_.size();
  std::size_t i = ++pos_;
  std::size_t run = i;  // start of the bytes not yet copied to scratch
  bool escaped = false;
  bool bad_utf8 = false;
  for (;;) {
    i = find_stop<kDecode>(p, i, n);
    if (i >= n) {
      pos_ = n;
      fail("EOF while parsing a string");
    }
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c == '"') {
      pos_ = i + 1;
      if constexpr (kDecode) {
        // Ill-formed UTF-8 is reported only at the closing quote, so a bad escape, a control byte
        // or a missing quote later in the string is reported instead of it.
        if (bad_utf8) fail("invalid unicode code point");
        if (!escaped) return text_.substr(run, i - run);
        scratch->append(p + run, i - run);
        return *scratch;
      }
      return {};
    }
    if (c == '\\') {
      if constexpr (kDecode) {
        if (!escaped) {
          // Cleared at the first escape, since the caller may pass the same scratch for one string
          // after another. Clearing later would lose the text already decoded.
          scratch->clear();
          escaped = true;
        }
        scratch->append(p + run, i - run);
      }
      ++i;
      if (i >= n) {
        pos_ = n;
        fail("EOF while parsing a string");
      }
      char e = p[i++];
      if (e == 'u') {
        // The hex readers work through pos_ while this loop works through i, so the position is
        // handed over before the call and taken back after it.
        pos_ = i;
        if constexpr (kDecode)
          read_hex_escape(*scratch);
        else
          hex4();
        i = pos_;
      } else {
        char plain = unescaped(e);
        if (plain == 0) {
          pos_ = i;
          fail("invalid escape");
        }
        if constexpr (kDecode) *scratch += plain;
      }
      // The next run begins after the escape; otherwise its raw bytes would be copied along with
      // the decoded character.
      run = i;
      continue;
    }
    if (c < 0x20) {
      pos_ = i + 1;
      fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    // Only a checked scan stops at the bytes of a multi-byte sequence.
    std::size_t len = utf8_sequence(reinterpret_cast<const unsigned char*>(p + i), n - i);
    // Steps over one bad byte and goes on, so the scan still finds the end of the string.
    if (len == 0) {
      bad_utf8 = true;
      len = 1;
    }
    i += len;
  }
}

std::string_view Reader::scan_string(std::string& scratch) {
  return scan_string_as<true>(&scratch);
}

void Reader::skip_string() {
  scan_string_as<false>(nullptr);
}

// Consumes a scalar and tells what it was; containers are named without being consumed.
std::string Reader::found_text() {
  // A scalar that is itself malformed throws its own error from here, so the caller's "invalid
  // type" text appears only for a value that reads correctly.
  switch (peek()) {
    case Tok::end:
      fail("EOF while parsing a value");
    case Tok::invalid:
      fail_at_peek("expected value");
    case Tok::array:
      return "sequence";
    case Tok::object:
      return "map";
    case Tok::null:
      ++pos_;
      expect_ident("ull");
      return "null";
    case Tok::boolean:
      return read_bool() ? "boolean `true`" : "boolean `false`";
    case Tok::string: {
      std::string scratch;
      return "string " + quote_found(scan_string(scratch));
    }
    case Tok::number: {
      Number num = scan_number(nullptr, true);
      switch (num.kind) {
        case Number::unsigned_int:
          return "integer `" + std::to_string(num.u) + "`";
        case Number::negative_int:
          return "integer `" + std::to_string(num.i) + "`";
        case Number::floating:
          return "floating point `" + format_f64(num.d) + "`";
      }
    }
  }
  fail_at_peek("expected value");
}

// found_text must run before fail, because it moves pos_: for a scalar the column is then the end
// of the value, for a container the place just before its bracket.
void Reader::invalid_type(std::string_view expected) {
  std::string found = found_text();
  fail("invalid type: " + found + ", expected " + std::string(expected));
}

bool Reader::read_bool() {
  if (peek() == Tok::boolean) {
    if (text_[pos_++] == 't') {
      expect_ident("rue");
      return true;
    }
    expect_ident("alse");
    return false;
  }
  invalid_type("a boolean");
}

// When the next token isn't null this consumes nothing but whitespace, so the caller can go on to
// read the value as something else.
bool Reader::read_null() {
  if (peek() != Tok::null) return false;
  ++pos_;
  expect_ident("ull");
  return true;
}

// The literal is consumed first, then checked against the range of I.
template <class I>
I Reader::read_integer(const char* expected) {
  if (peek() != Tok::number) invalid_type(expected);
  Number num = scan_number(nullptr, true);
  if (num.kind == Number::floating) {
    // Apart from "-0", a floating literal is refused even when it is whole, such as 1.0. An
    // integer beyond 64 bits also ends here: 18446744073709551616 is reported as floating point
    // `1.8446744073709552e19`.
    if (num.negative_zero) return 0;
    fail("invalid type: floating point `" + format_f64(num.d) + "`, expected " + expected);
  }
  if (num.kind == Number::negative_int) {
    if (num.i < static_cast<std::int64_t>(std::numeric_limits<I>::min()))
      fail("invalid value: integer `" + std::to_string(num.i) + "`, expected " + expected);
    return static_cast<I>(num.i);
  }
  if (num.u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
    fail("invalid value: integer `" + std::to_string(num.u) + "`, expected " + expected);
  return static_cast<I>(num.u);
}

std::int64_t Reader::read_i64() {
  return read_integer<std::int64_t>("i64");
}
std::int32_t Reader::read_i32() {
  return read_integer<std::int32_t>("i32");
}
std::uint64_t Reader::read_u64() {
  return read_integer<std::uint64_t>("u64");
}
std::uint32_t Reader::read_u32() {
  return read_integer<std::uint32_t>("u32");
}

// Accepts integer literals too. Those beyond 2^53 may round to the nearest double.
double Reader::read_f64() {
  if (peek() != Tok::number) invalid_type("f64");
  Number num = scan_number(nullptr, true);
  switch (num.kind) {
    case Number::unsigned_int:
      return static_cast<double>(num.u);
    case Number::negative_int:
      return static_cast<double>(num.i);
    case Number::floating:
      break;
  }
  return num.d;
}

float Reader::read_f32() {
  if (peek() != Tok::number) invalid_type("f32");
  std::size_t begin = 0;
  // The double is not asked for, because rounding to double and then to float can differ from
  // rounding once. The literal's own text, from begin to pos_, is converted to float below.
  Number num = scan_number(&begin, false);
  switch (num.kind) {
    case Number::unsigned_int:
      return static_cast<float>(num.u);
    case Number::negative_int:
      return static_cast<float>(num.i);
    case Number::floating:
      break;
  }
  if (num.negative_zero) return -0.0f;
  float f = 0;
  if (!parse_decimal(text_.substr(begin, pos_ - begin), f)) fail("number out of range");
  return f;
}

std::string Reader::read_string() {
  if (peek() != Tok::string) invalid_type("a string");
  std::string scratch;
  std::string_view v = scan_string(scratch);
  // Equal pointers mean the string held escapes and scratch already owns the decoded text, so it
  // can be returned without another copy.
  if (v.data() == scratch.data()) return scratch;
  return std::string(v);
}

// The view points into the input or into scratch, so both must outlive it, and reusing scratch for
// another string may change what it shows.
std::string_view Reader::read_string_view(std::string& scratch) {
  if (peek() != Tok::string) invalid_type("a string");
  return scan_string(scratch);
}

void Reader::enter(std::string_view expected, char open) {
  Tok want = open == '[' ? Tok::array : Tok::object;
  if (peek() != want) invalid_type(expected);
  // Checked before depth_ goes down, so depth_ stays at 1 or more and the level below is at most
  // kMaxDepth - 2. This also bounds the recursion of codecs that read nested values through enter.
  if (depth_ <= 1) fail_at_peek("recursion limit exceeded");
  --depth_;
  int level = kMaxDepth - 1 - depth_;  // 0 for the outermost container
  // first_ tells whether the current container has yet to give an item. The outer container's
  // value is kept as one bit per level, so level 70 uses bit 6 of the second word.
  std::uint64_t bit = std::uint64_t{1} << (level % 64);
  if (first_)
    outer_first_[level / 64] |= bit;
  else
    outer_first_[level / 64] &= ~bit;
  first_ = true;
  ++pos_;
}

void Reader::leave() {
  // Must be worked out before depth_ goes back up, so that it names the same bit that enter wrote
  // for this container.
  int level = kMaxDepth - 1 - depth_;
  first_ = (outer_first_[level / 64] >> (level % 64)) & 1;
  ++depth_;
}

void Reader::begin_array(std::string_view expected) {
  enter(expected, '[');
}

// On true, pos_ is ready for the element, which the caller must read before calling again. On
// false the bracket is still there for end_array to consume. In "[,1]" the first call returns true
// and the element's own reader fails on the comma.
bool Reader::next_element() {
  skip_ws();
  if (pos_ >= text_.size()) fail("EOF while parsing a list");
  char c = text_[pos_];
  if (c == ']') return false;
  if (first_) {
    first_ = false;
    return true;
  }
  if (c != ',') fail_at_peek("expected `,` or `]`");
  ++pos_;
  skip_ws();
  if (pos_ < text_.size() && text_[pos_] == ']') fail_at_peek("trailing comma");
  return true;
}

// Can also be called before next_element has returned false, as when a fixed number of elements is
// wanted. With "[1,2,3]" and two elements read, it steps over the comma, finds 3 and reports
// trailing characters.
void Reader::end_array() {
  skip_ws();
  if (pos_ >= text_.size()) fail("EOF while parsing a list");
  char c = text_[pos_];
  if (c == ']') {
    ++pos_;
    leave();
    return;
  }
  if (c == ',') {
    ++pos_;
    skip_ws();
    if (pos_ < text_.size() && text_[pos_] == ']') fail_at_peek("trailing comma");
  }
  fail_at_peek("trailing characters");
}

void Reader::begin_object(std::string_view expected) {
  enter(expected, '{');
}

// After true the caller must call value() and then read or skip the value. The key may point into
// scratch, so it has to be used or copied before scratch serves another string.
bool Reader::next_key(std::string_view& key, std::string& scratch) {
  skip_ws();
  if (pos_ >= text_.size()) fail("EOF while parsing an object");
  char c = text_[pos_];
  if (c == '}') return false;
  if (first_) {
    first_ = false;
  } else {
    if (c != ',') fail_at_peek("expected `,` or `}`");
    ++pos_;
    skip_ws();
    if (pos_ >= text_.size()) fail("EOF while parsing a value");
    c = text_[pos_];
  }
  if (c == '"') {
    key = scan_string(scratch);
    return true;
  }
  // An object closing at its start has returned false above, so a brace here can only follow a
  // comma.
  if (c == '}') fail_at_peek("trailing comma");
  fail_at_peek("key must be a string");
}

// Consumes the colon and nothing more. Whitespace after it is left to the next peek.
void Reader::value() {
  skip_ws();
  if (pos_ >= text_.size()) fail("EOF while parsing an object");
  if (text_[pos_] != ':') fail_at_peek("expected `:`");
  ++pos_;
}

// Normally called once next_key has returned false. Any comma found here is reported as trailing,
// without looking at what follows it.
void Reader::end_object() {
  skip_ws();
  if (pos_ >= text_.size()) fail("EOF while parsing an object");
  char c = text_[pos_];
  if (c == '}') {
    ++pos_;
    leave();
    return;
  }
  if (c == ',') fail_at_peek("trailing comma");
  fail_at_peek("trailing characters");
}

void Reader::skip_value() {
  // Open containers as their closing bytes; a vector, so depth costs heap, not C stack.
  std::string open;
  // The outer loop reads the start of one value, the inner one deals with what comes after it. For
  // {"a":[1]} the stack grows to "}]", then after 1 both closers are popped in turn and the empty
  // stack ends the skip. These containers don't count against the depth limit in enter.
  for (;;) {
    switch (peek()) {
      case Tok::end:
        fail("EOF while parsing a value");
      case Tok::invalid:
        fail_at_peek("expected value");
      case Tok::null:
        ++pos_;
        expect_ident("ull");
        break;
      case Tok::boolean:
        if (text_[pos_++] == 't')
          expect_ident("rue");
        else
          expect_ident("alse");
        break;
      case Tok::number:
        scan_number(nullptr, false);
        break;
      case Tok::string:
        skip_string();
        break;
      case Tok::array:
        ++pos_;
        skip_ws();
        if (pos_ >= text_.size()) fail("EOF while parsing a list");
        if (text_[pos_] == ']') {
          ++pos_;
          // An empty container is already complete, so it leaves the switch like a scalar. One
          // with content pushes its closer and continues with its first value instead.
          break;
        }
        open += ']';
        continue;
      case Tok::object:
        ++pos_;
        skip_ws();
        if (pos_ >= text_.size()) fail("EOF while parsing an object");
        if (text_[pos_] == '}') {
          ++pos_;
          break;
        }
        if (text_[pos_] != '"') fail_at_peek("key must be a string");
        skip_string();
        value();
        open += '}';
        continue;
    }
    // After a value: close what ends here, or go on after a comma.
    for (;;) {
      if (open.empty()) return;
      char close = open.back();
      skip_ws();
      if (pos_ >= text_.size())
        fail(close == ']' ? "EOF while parsing a list" : "EOF while parsing an object");
      char c = text_[pos_];
      if (c == close) {
        ++pos_;
        open.pop_back();
        continue;
      }
      if (c != ',') fail_at_peek(close == ']' ? "expected `,` or `]`" : "expected `,` or `}`");
      ++pos_;
      skip_ws();
      // If the text ends after the comma in a list, this test passes and the next peek reports the
      // missing value.
      if (pos_ < text_.size() && text_[pos_] == close) fail_at_peek("trailing comma");
      if (close == '}') {
        if (pos_ >= text_.size()) fail("EOF while parsing a value");
        if (text_[pos_] != '"') fail_at_peek("key must be a string");
        // The next key and its colon are consumed here, so the outer loop sees a bare value in
        // lists and objects alike.
        skip_string();
        value();
      }
      break;
    }
  }
}

// Call after the top-level value; without it, text such as "1 2" would be accepted with the rest
// unread.
void Reader::finish() {
  skip_ws();
  if (pos_ < text_.size()) fail_at_peek("trailing characters");
}

// ---------------------------------------------------------------------------------------
// Writer

std::string format_f64(double v) {
  // JSON has no form for infinity or NaN, so both become null. Other values get the shortest
  // digits that read back as the same double.
  if (!std::isfinite(v)) return "null";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  return layout_shortest(buf, static_cast<std::size_t>(r.ptr - buf));
}

void Writer::newline_indent() {
  out_ += '\n';
  // Two spaces per open container. The end functions pop their level before calling this, which
  // puts the closing bracket in line with the start of its container's line.
  out_.append(has_items_.size() * 2, ' ');
}

// Places the comma and line break for an item. A value straight after a key needs neither, since
// the key has already had them. Outside a container nothing is placed, so two top-level values
// would run together.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_items_.empty()) return;
  if (has_items_.back()) out_ += ',';
  has_items_.back() = true;
  if (pretty_) newline_indent();
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void Writer::i64(std::int64_t v) {
  before_value();
  char buf[24];
  // The longest 64-bit integer takes 20 characters with its sign, so to_chars can't run out of
  // room.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::u64(std::uint64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::f64(double v) {
  before_value();
  out_ += format_f64(v);
}

void Writer::string(std::string_view v) {
  before_value();
  quoted(v);
}

// Text the program writes reaches pages, files and other programs, none of which can read
// invalid UTF-8: each ill-formed sequence becomes one U+FFFD, as decode_utf8_lossy does, so a
// file name or window class in some other encoding can't make a whole reply unreadable.
void Writer::quoted(std::string_view v) {
  static constexpr char kHex[] = "0123456789abcdef";
  out_.reserve(out_.size() + v.size() + 2);
  out_ += '"';
  const char* p = v.data();
  const std::size_t n = v.size();
  std::size_t run = 0;
  std::size_t i = 0;
  // Stops at bytes that need attention. A well-formed multi-byte sequence is stepped over and
  // stays in the pending run, so ordinary text in any script is copied in bulk.
  while ((i = find_stop<true>(p, i, n)) < n) {
    const auto* u = reinterpret_cast<const unsigned char*>(p + i);
    const unsigned char c = *u;
    if (c >= 0x80) {
      if (std::size_t len = utf8_sequence(u, n - i)) {
        i += len;
        continue;
      }
      // The good text before the bad bytes goes out first, then the replacement, and the run
      // restarts after as many bytes as decode_one counted.
      out_.append(p + run, i - run);
      out_ += "\xEF\xBF\xBD";
      i += decode_one(v.substr(i)).length;
      run = i;
      continue;
    }
    out_.append(p + run, i - run);
    // Moves past the special byte before the switch, so the next run can't copy it again
    // unescaped.
    run = ++i;
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\b':
        out_ += "\\b";
        break;
      case '\f':
        out_ += "\\f";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\r':
        out_ += "\\r";
        break;
      case '\t':
        out_ += "\\t";
        break;
      default: {
        char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out_.append(esc, 6);
      }
    }
  }
  out_.append(p + run, n - run);
  out_ += '"';
}

void Writer::begin_array() {
  // Must come before the push, because the comma belongs to the enclosing container and not to the
  // one being opened.
  before_value();
  out_ += '[';
  has_items_.push_back(false);
}

void Writer::end_array() {
  bool items = has_items_.back();
  has_items_.pop_back();
  // An empty container closes at once as [], even in pretty output.
  if (pretty_ && items) newline_indent();
  out_ += ']';
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  has_items_.push_back(false);
}

// before_value runs for the key and then after_key_ holds it back for the value. Exactly one value
// must follow. Repeated keys are not looked for.
void Writer::key(std::string_view k) {
  before_value();
  quoted(k);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void Writer::end_object() {
  bool items = has_items_.back();
  has_items_.pop_back();
  if (pretty_ && items) newline_indent();
  out_ += '}';
}

// The text goes in unchecked and unchanged, so it must be one complete JSON value or the whole
// output becomes invalid.
void Writer::raw(std::string_view json) {
  before_value();
  out_ += json;
}

void Codec<float>::write(Writer& w, float v) {
  // Passed as raw text because f64 would widen the value and print the double's digits. A float
  // that isn't finite comes out as null.
  w.raw(format_f32(v));
}

// ---------------------------------------------------------------------------------------
// Value

bool Value::is_number() const {
  return std::holds_alternative<std::int64_t>(data_) ||
         std::holds_alternative<std::uint64_t>(data_) || std::holds_alternative<double>(data_);
}

std::optional<bool> Value::as_bool() const {
  if (auto* b = std::get_if<bool>(&data_)) return *b;
  return std::nullopt;
}

// Any stored number qualifies. A 64-bit integer beyond 2^53 may lose its lowest digits.
std::optional<double> Value::as_f64() const {
  if (auto* d = std::get_if<double>(&data_)) return *d;
  if (auto* i = std::get_if<std::int64_t>(&data_)) return static_cast<double>(*i);
  if (auto* u = std::get_if<std::uint64_t>(&data_)) return static_cast<double>(*u);
  return std::nullopt;
}

// Codec<Value>::read stores non-negative integers as uint64 and negative ones as int64, so both
// have to be tried. A double gives nullopt even when it is whole.
std::optional<std::int64_t> Value::as_i64() const {
  if (auto* i = std::get_if<std::int64_t>(&data_)) return *i;
  if (auto* u = std::get_if<std::uint64_t>(&data_)) {
    if (*u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(*u);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> Value::as_u64() const {
  if (auto* u = std::get_if<std::uint64_t>(&data_)) return *u;
  if (auto* i = std::get_if<std::int64_t>(&data_)) {
    if (*i >= 0) return static_cast<std::uint64_t>(*i);
  }
  return std::nullopt;
}

// Gives null both for a missing key and for a value that is no object, so lookups need no type
// check first. The pointer refers to storage inside this Value.
const Value* Value::find(std::string_view key) const {
  const Object* o = as_object();
  if (!o) return nullptr;
  for (const auto& [k, v] : *o) {
    if (k == key) return &v;
  }
  return nullptr;
}

Value& Value::set(std::string key, Value v) {
  // Whatever a non-object held is discarded and replaced by an empty object.
  if (!is_object()) data_ = Object{};
  Object& o = std::get<Object>(data_);
  for (auto& [k, old] : o) {
    // An existing key keeps its place and gets the new value; a new one goes to the end, so output
    // order follows first insertion.
    if (k == key) {
      old = std::move(v);
      return old;
    }
  }
  o.emplace_back(std::move(key), std::move(v));
  return o.back().second;
}

namespace {

// A key given more than once keeps its first place and its last value.
void merge_duplicate_keys(Value::Object& o) {
  if (o.size() < 2) return;
  std::vector<bool> drop(o.size(), false);
  bool any = false;
  // Comparing pairs is enough for small objects. With a:1, b:2, a:3 the third entry moves its 3
  // into the first and is dropped, leaving a:3, b:2.
  if (o.size() <= 16) {
    for (std::size_t i = 1; i < o.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (!drop[j] && o[j].first == o[i].first) {
          o[j].second = std::move(o[i].second);
          drop[i] = any = true;
          break;
        }
      }
    }
  } else {
    std::vector<std::size_t> order(o.size());
    std::iota(order.begin(), order.end(), 0);
    // Sorts indexes, not entries, so the original order is kept for the result. The sort must be
    // stable: within a group of equal keys the first index is then the earliest entry and the last
    // one holds the winning value.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return o[a].first < o[b].first; });
    for (std::size_t g = 0; g < order.size();) {
      std::size_t h = g + 1;
      while (h < order.size() && o[order[h]].first == o[order[g]].first) ++h;
      if (h - g > 1) {
        o[order[g]].second = std::move(o[order[h - 1]].second);
        for (std::size_t k = g + 1; k < h; ++k) drop[order[k]] = true;
        any = true;
      }
      g = h;
    }
  }
  if (!any) return;
  std::size_t out = 0;
  for (std::size_t i = 0; i < o.size(); ++i) {
    if (drop[i]) continue;
    // Closes the gaps by moving entries forward. Skipping out == i avoids moving an entry onto
    // itself.
    if (out != i) o[out] = std::move(o[i]);
    ++out;
  }
  o.resize(out);
}

}  // namespace

// v is assigned as the last step of each branch, so when a read throws it keeps its former value.
// Nested values recurse, down to the limit set in Reader::enter.
void Codec<Value>::read(Reader& r, Value& v) {
  switch (r.peek()) {
    case Reader::Tok::end:
      r.fail("EOF while parsing a value");
    case Reader::Tok::invalid:
      r.fail_at_peek("expected value");
    case Reader::Tok::null:
      r.read_null();
      v = nullptr;
      return;
    case Reader::Tok::boolean:
      v = r.read_bool();
      return;
    case Reader::Tok::string:
      v = r.read_string();
      return;
    case Reader::Tok::number: {
      Reader::Number num = r.scan_number(nullptr, true);
      switch (num.kind) {
        case Reader::Number::unsigned_int:
          v = num.u;
          return;
        case Reader::Number::negative_int:
          v = num.i;
          return;
        case Reader::Number::floating:
          // Besides fractions and exponents, this takes "-0" and integers too long for 64 bits, so
          // those come back as doubles.
          v = num.d;
          return;
      }
      return;
    }
    case Reader::Tok::array: {
      Value::Array a;
      r.begin_array("a sequence");
      while (r.next_element()) {
        a.emplace_back();
        read(r, a.back());
      }
      r.end_array();
      v = std::move(a);
      return;
    }
    case Reader::Tok::object: {
      Value::Object o;
      r.begin_object("a map");
      std::string scratch;
      std::string_view key;
      while (r.next_key(key, scratch)) {
        r.value();
        // The key is copied before the value is read, as the view may point into scratch or the
        // input and the entry has to own its text.
        o.emplace_back(std::string(key), Value());
        read(r, o.back().second);
      }
      r.end_object();
      // Done once at the end, so no search through the earlier keys is needed for each new one.
      merge_duplicate_keys(o);
      v = std::move(o);
      return;
    }
  }
}

void Codec<Value>::write(Writer& w, const Value& v) {
  // Picks the writer call from the exact stored type, so a whole double is still written with
  // ".0". Containers recurse once per level of nesting, with no limit of their own.
  std::visit(
      [&](const auto& x) {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, std::nullptr_t>) {
          w.null();
        } else if constexpr (std::is_same_v<X, bool>) {
          w.boolean(x);
        } else if constexpr (std::is_same_v<X, std::int64_t>) {
          w.i64(x);
        } else if constexpr (std::is_same_v<X, std::uint64_t>) {
          w.u64(x);
        } else if constexpr (std::is_same_v<X, double>) {
          w.f64(x);
        } else if constexpr (std::is_same_v<X, std::string>) {
          w.string(x);
        } else if constexpr (std::is_same_v<X, Value::Array>) {
          w.begin_array();
          for (const auto& e : x) write(w, e);
          w.end_array();
        } else {
          w.begin_object();
          for (const auto& [k, e] : x) {
            w.key(k);
            write(w, e);
          }
          w.end_object();
        }
      },
      v.data());
}

// ---------------------------------------------------------------------------------------
// Record helpers

namespace detail {

std::string unknown_field_message(std::string_view key, const std::string_view* keys,
                                  std::size_t count) {
  std::string m = "unknown field `";
  m += key;
  m += "`, ";
  if (count == 0) return m + "there are no fields";
  // The wording depends on the count: two keys give "expected `a` or `b`", three give "expected
  // one of `a`, `b`, `c`", and one gives just "expected `a`".
  m += count > 2 ? "expected one of " : "expected ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) m += count == 2 ? " or " : ", ";
    m += '`';
    m += keys[i];
    m += '`';
  }
  return m;
}

// For n = 1, a name of P and a count of 2 this reads "invalid length 1, expected struct P with 2
// elements".
std::string invalid_length_message(std::size_t n, std::string_view name, std::size_t count) {
  return "invalid length " + std::to_string(n) + ", expected struct " + std::string(name) +
         " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
}

}  // namespace detail

}  // namespace vesko::json
