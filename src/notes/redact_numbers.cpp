// The number pass of redaction: digit runs joined into candidate numbers the way people write
// and say them, then judged by their shape, the words before them and check digits, so that
// dates, years, prices and percentages stay.
#include <algorithm>
#include <array>

#include "notes/char_classes.h"
#include "notes/chars.h"
#include "notes/redact.h"

namespace vesko::notes {

using namespace classes;

namespace {

// Counted back from the number's first digit, so a word farther off has no say in what the number
// is.
constexpr std::size_t kContextChars = 80;
constexpr std::size_t kContextWords = 6;
// A card number has at most 19 digits, so even one said digit by digit fits in 19 groups. The cap
// also bounds how many lengths find_number_spans tries from one starting group.
constexpr std::size_t kMaxGroups = 19;
// Long enough for ") - ", the separator in "(555) - 123".
constexpr std::size_t kMaxSeparator = 4;

// Compared whole with what next_word_lower returns, so an entry must be lower-case and made of
// letters.
constexpr std::array<std::u32string_view, 12> kUnitWords{
    U"yen",   U"usd",   U"eur",    U"gbp",    U"euro",    U"bucks",
    U"cents", U"euros", U"dollar", U"pounds", U"dollars", U"percent"};

// The dollar, pound, yen, euro and rupee signs.
bool is_currency(char32_t c) {
  return c == 0x24 || c == 0xA3 || c == 0xA5 || c == 0x20AC || c == 0x20B9;
}

// 0x2013 is the en dash. Commas and semicolons are absent because they join groups by the list
// rule instead, which needs a space after them.
bool is_separator(char32_t c) {
  return c == ' ' || c == '-' || c == '.' || c == 0x2013 || c == '(' || c == ')';
}

bool starts_with(std::u32string_view word, std::u32string_view prefix) {
  return word.substr(0, prefix.size()) == prefix;
}

// A word matches if it equals an entry of `equal` or begins with an entry of `prefix`, so
// "account" also covers "accounts".
struct ContextRow {
  std::vector<std::u32string_view> equal;
  std::vector<std::u32string_view> prefix;
  bool matches(std::u32string_view word) const {
    for (auto e : equal)
      if (word == e) return true;
    for (auto p : prefix)
      if (starts_with(word, p)) return true;
    return false;
  }
};

// The rows stand in the order of the slots in context_flags: ssn, routing, account, phone, email.
// Moving a row without its slot would set the wrong flag.
const ContextRow& context_row(int which) {
  static const std::array<ContextRow, 5> rows{
      ContextRow{{U"ssn", U"tax", U"itin"}, {U"social", U"taxpayer"}},
      ContextRow{{U"aba"}, {U"routing", U"transit"}},
      ContextRow{{U"a/c", U"acct", U"iban", U"bank"},
                 {U"account", U"banking", U"checking", U"savings"}},
      ContextRow{{U"fax", U"tel", U"call", U"cell", U"text", U"dial"},
                 {U"phone", U"reach", U"mobile", U"number"}},
      ContextRow{{U"mail"}, {U"email", U"address", U"contact"}},
  };
  return rows[static_cast<std::size_t>(which)];
}

// The letters of the run starting at `at`, lower-cased.
std::u32string letters_at(const std::u32string& chars, std::size_t at) {
  // `at` may equal the text's length, which gives an empty word; anything larger would make substr
  // throw.
  std::size_t end = at;
  while (end < chars.size() && is_letter(chars[end])) ++end;
  return lower_full(std::u32string_view(chars).substr(at, end - at));
}

// Spaces (one or two) starting at `at` followed by a digit: the digit's index.
std::optional<std::size_t> spaces_then_digit(const std::u32string& chars, std::size_t at) {
  // Counts up to three spaces so that a third one can be seen and refused: "  5" gives index 2
  // past `at`, "   5" gives nothing.
  std::size_t spaces = 0;
  while (at + spaces < chars.size() && chars[at + spaces] == ' ' && spaces < 3) ++spaces;
  if (spaces < 1 || spaces > 2) return std::nullopt;
  std::size_t digit = at + spaces;
  if (digit < chars.size() && is_digit(chars[digit])) return digit;
  return std::nullopt;
}

std::size_t digit_run_end(const std::u32string& chars, std::size_t at) {
  while (at < chars.size() && is_digit(chars[at])) ++at;
  return at;
}

// Starting at a digit, adds groups for as long as one of three joins leads to another digit: tight
// separators, a spoken dash, or list punctuation. They are tried in that order, and the first that
// fits wins. There is at least one group in the result.
std::vector<NumberGroup> collect_groups(const std::u32string& chars, std::size_t first) {
  const std::size_t n = chars.size();
  // A bracket before the first digit lies outside the separators examined below, so it has to be
  // noted here for the ")" in "(555) 123" to be accepted.
  bool paren_open = first > 0 && chars[first - 1] == '(';
  std::vector<NumberGroup> groups;
  NumberGroup group{first, digit_run_end(chars, first), false, false};
  while (true) {
    groups.push_back(group);
    std::size_t after = group.end;
    if (after >= n) break;

    // A short run of separators straight into the next digit.
    std::size_t run_end = after;
    while (run_end < n && is_separator(chars[run_end])) ++run_end;
    std::size_t run = run_end - after;
    if (run >= 1 && run <= kMaxSeparator && run_end < n && is_digit(chars[run_end])) {
      std::u32string_view sep(chars.data() + after, run);
      bool joins = true;
      bool open = paren_open;
      auto count = [&](char32_t c) { return std::count(sep.begin(), sep.end(), c); };
      // A full stop joins here when it stands alone, as in "555.123". With ". " this test fails
      // and the list rule below takes over.
      if (count('.') > 0) {
        joins = sep == U".";
      } else {
        // One dash and two spaces at most: "555 - 123" joins, "555--123" doesn't.
        joins = count('-') + count(0x2013) <= 1 && count(' ') <= 2;
      }
      // A closing bracket must come first and have an open partner, an opening one must come last
      // with none open. In "1 (555) 123" the separator " (" opens and ") " closes.
      for (std::size_t k = 0; joins && k < sep.size(); ++k) {
        if (sep[k] == ')') {
          if (k != 0 || !open) joins = false;
          open = false;
        } else if (sep[k] == '(') {
          if (k != sep.size() - 1 || open) joins = false;
          open = true;
        }
      }
      if (joins) {
        // Stored after the separator has been accepted, so a refused one leaves the bracket state
        // as it was.
        paren_open = open;
        // Spaces and brackets alone don't count as a dash. classify_number relies on this to tell
        // "555-1234" from "555 1234".
        bool dash = count('-') + count(0x2013) + count('.') > 0;
        group = {run_end, digit_run_end(chars, run_end), false, dash};
        continue;
      }
    }

    // "555 dash 1234"
    if (chars[after] == ' ') {
      std::size_t spaces = 1;
      if (after + 1 < n && chars[after + 1] == ' ') spaces = 2;
      std::size_t word_at = after + spaces;
      if (word_at < n && is_letter(chars[word_at])) {
        std::u32string word = letters_at(chars, word_at);
        // Measured in the original characters rather than taken from the word's size, because
        // lower-casing can change how many characters a word has.
        std::size_t word_end = word_at;
        while (word_end < n && is_letter(chars[word_end])) ++word_end;
        if (word == U"dash" || word == U"hyphen") {
          if (auto digit = spaces_then_digit(chars, word_end)) {
            group = {*digit, digit_run_end(chars, *digit), false, true};
            continue;
          }
        }
      }
    }

    // "555, 123, 4567" and "555... 123"
    std::size_t punct_end = after;
    // One comma, semicolon or ellipsis, or up to three full stops, then one or two spaces. The
    // space is required, so "1,234" stays apart while "1, 234" joins.
    char32_t c = chars[after];
    if (c == ',' || c == ';' || c == 0x2026) {
      punct_end = after + 1;
    } else if (c == '.') {
      while (punct_end < n && chars[punct_end] == '.' && punct_end - after < 3) ++punct_end;
    }
    if (punct_end > after) {
      if (auto digit = spaces_then_digit(chars, punct_end)) {
        group = {*digit, digit_run_end(chars, *digit), true, false};
        continue;
      }
    }
    break;
  }
  return groups;
}

// Whether the first group belongs to something else, such as a price, a word or the tail of a
// decimal or a time. In "12:30 555 1234" the 30 is skipped for the colon after a digit, and 555
// 1234 is then judged alone.
bool skip_first(const std::u32string& chars, std::size_t start) {
  std::size_t k = start;
  // Steps back over "(", "+" or "+(" first, since these belong to the number and the character
  // before them decides.
  if (k > 0 && chars[k - 1] == '(') {
    --k;
    if (k > 0 && chars[k - 1] == '+') --k;
  } else if (k > 0 && chars[k - 1] == '+') {
    --k;
  }
  if (k == 0) return false;
  char32_t c = chars[k - 1];
  bool has_p = k >= 2;
  char32_t p = has_p ? chars[k - 2] : 0;
  if (is_alnum(c)) return true;
  // Catches a price written with a space, as in "$ 500".
  if (c == ' ' && has_p && is_currency(p)) return true;
  if (c == '$' || c == '_' || is_currency(c)) return true;
  if ((c == ',' || c == '.' || c == ':' || c == '/') && has_p && is_digit(p)) return true;
  return false;
}

// The counterpart of skip_first at the other end: the last group goes when a percent sign, a
// letter, a unit word or a decimal or time part follows, as in "50%", "500 dollars" or the 12 of
// "12:30".
bool drop_last(const std::u32string& chars, std::size_t end) {
  if (end >= chars.size()) return false;
  char32_t c = chars[end];
  if (is_alnum(c) || c == '%' || c == '_') return true;
  if ((c == ',' || c == '.' || c == ':' || c == '/') && end + 1 < chars.size() &&
      is_digit(chars[end + 1]))
    return true;
  auto word = next_word_lower(chars, end);
  return std::find(kUnitWords.begin(), kUnitWords.end(), word) != kUnitWords.end();
}

// Widens the span over a leading "+", "(" or "+(", so that no stray sign is left beside the token.
RedactionSpan span_of(const std::u32string& chars, const std::vector<NumberGroup>& groups,
                      std::size_t first, std::size_t end, RedactionKind kind) {
  std::size_t start = groups[first].start;
  if (start > 0 && chars[start - 1] == '+') {
    --start;
  } else if (start > 0 && chars[start - 1] == '(') {
    --start;
    if (start > 0 && chars[start - 1] == '+') --start;
  }
  std::size_t stop = groups[end - 1].end;
  // A closing bracket is taken in when its partner is inside the span. "(555 123 4567)" is covered
  // whole, but the last bracket of "(call 555 123 4567)" stays in the text.
  auto opened = std::count(chars.begin() + start, chars.begin() + stop, U'(');
  auto closed = std::count(chars.begin() + start, chars.begin() + stop, U')');
  if (stop < chars.size() && chars[stop] == ')' && opened > closed) ++stop;
  return {start, stop, kind};
}

std::vector<std::size_t> lengths(const std::vector<NumberGroup>& groups, std::size_t first,
                                 std::size_t end) {
  std::vector<std::size_t> g;
  for (std::size_t k = first; k < end; ++k) g.push_back(groups[k].end - groups[k].start);
  return g;
}

// Groups of at least three digits ending in "00".
std::size_t hundreds_groups(const std::vector<int>& digits, const std::vector<std::size_t>& g) {
  std::size_t count = 0;
  std::size_t at = 0;
  for (std::size_t len : g) {
    // "1200" and "500" count, a lone "0" doesn't. Callers treat such groups as a sign of round
    // amounts; the length test also keeps the look two digits back inside the group.
    if (len >= 3 && digits[at + len - 1] == 0 && digits[at + len - 2] == 0) ++count;
    at += len;
  }
  return count;
}

bool shape_is(const std::vector<std::size_t>& g, std::initializer_list<std::size_t> shape) {
  // The four-iterator form compares the lengths too, so {3, 4} doesn't match {3, 4, 4}.
  return std::equal(g.begin(), g.end(), shape.begin(), shape.end());
}

// The Luhn check, from the last digit backwards with every second digit doubled. For "18" that is
// 8 + 2 = 10, which passes; a doubled digit above 9 loses 9, so 7 counts as 5.
bool luhn(const std::vector<int>& digits) {
  int sum = 0;
  bool twice = false;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    int d = *it;
    if (twice) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
    twice = !twice;
  }
  return sum % 10 == 0;
}

// Needs nine digits, which is_routing checks first. For 123456780 the sum is 3 * 12 + 7 * 15 + 9 =
// 150, a multiple of ten, so it passes.
bool aba_checksum(const std::vector<int>& d) {
  int sum = 3 * (d[0] + d[3] + d[6]) + 7 * (d[1] + d[4] + d[7]) + (d[2] + d[5] + d[8]);
  return sum % 10 == 0;
}

bool is_routing(const std::vector<int>& d, const ContextFlags& context) {
  if (d.size() != 9 || !context.routing) return false;
  int prefix = d[0] * 10 + d[1];
  bool allowed = (prefix >= 0 && prefix <= 12) || (prefix >= 21 && prefix <= 32) ||
                 (prefix >= 61 && prefix <= 72) || prefix == 80;
  if (!allowed || !aba_checksum(d)) return false;
  // Nine zeros have an allowed prefix and a sum of 0, so they would pass without this test.
  return std::any_of(d.begin(), d.end(), [](int x) { return x != 0; });
}

// Every group four digits beginning with 19 or 20: "1999 2000" reads as years, not an account.
bool year_groups(const std::vector<int>& d, const std::vector<std::size_t>& g) {
  std::size_t at = 0;
  for (std::size_t len : g) {
    if (len != 4 || !((d[at] == 1 && d[at + 1] == 9) || (d[at] == 2 && d[at + 1] == 0)))
      return false;
    at += len;
  }
  return !g.empty();
}

// Lengths such as 4-2-2 for "2024-05-17" or 2-2-4 for "05-17-2024". Both have eight digits and
// would otherwise pass as an account number after a word like "account".
bool is_date_shape(const std::vector<std::size_t>& g) {
  if (g.size() != 3) return false;
  auto short_part = [](std::size_t len) { return len == 1 || len == 2; };
  return (g[0] == 4 && short_part(g[1]) && short_part(g[2])) ||
         (short_part(g[0]) && short_part(g[1]) && g[2] == 4);
}

}  // namespace

std::u32string next_word_lower(const std::u32string& chars, std::size_t position) {
  std::size_t at = position;
  while (at < chars.size() && is_space(chars[at])) ++at;
  return letters_at(chars, at);
}

// The groups must cover ASCII digits, as collect_groups makes them; another character would give a
// value outside 0 to 9.
std::vector<int> group_digits(const std::u32string& chars, const std::vector<NumberGroup>& groups) {
  std::vector<int> digits;
  for (const auto& g : groups)
    for (std::size_t k = g.start; k < g.end; ++k)
      digits.push_back(static_cast<int>(chars[k] - '0'));
  return digits;
}

ContextFlags context_flags(const std::u32string& chars, std::size_t position) {
  position = std::min(position, chars.size());
  std::size_t from = position > kContextChars ? position - kContextChars : 0;
  std::u32string lowered = lower_full(std::u32string_view(chars).substr(from, position - from));
  // These are views into `lowered`, which must stay unchanged while they are used.
  std::vector<std::u32string_view> words;
  std::size_t i = 0;
  while (i < lowered.size()) {
    // The slash belongs to a word so that "a/c" is found whole. Digits do too, so earlier numbers
    // use up places among the six words.
    auto in_word = [&](char32_t c) { return is_alnum(c) || c == '/'; };
    if (!in_word(lowered[i])) {
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < lowered.size() && in_word(lowered[i])) ++i;
    words.emplace_back(lowered.data() + start, i - start);
  }
  if (words.size() > kContextWords) words.erase(words.begin(), words.end() - kContextWords);
  ContextFlags flags;
  bool* slots[5] = {&flags.ssn, &flags.routing, &flags.account, &flags.phone, &flags.email};
  for (int row = 0; row < 5; ++row)
    for (auto w : words)
      if (context_row(row).matches(w)) *slots[row] = true;
  return flags;
}

bool all_year_groups(const std::vector<int>& digits, const std::vector<std::size_t>& g) {
  // Years such as "2001 2004 2007 2010" have a card's shape and first digit, so classify_number
  // asks this before it calls sixteen digits a card.
  if (!shape_is(g, {4, 4, 4, 4})) return false;
  for (std::size_t k = 0; k < 4; ++k) {
    int a = digits[k * 4];
    int b = digits[k * 4 + 1];
    if (!((a == 1 && b == 9) || (a == 2 && b == 0))) return false;
  }
  return true;
}

bool is_ssn(const std::vector<int>& d, const std::vector<std::size_t>& g, bool ssn_context) {
  // The 3-2-4 grouping speaks for itself. Nine digits grouped otherwise need a word such as
  // "social" before them, no round hundreds, and either a single run or groups of at most four.
  if (!shape_is(g, {3, 2, 4})) {
    if (d.size() != 9 || !ssn_context || hundreds_groups(d, g) > 0) return false;
    bool short_groups =
        g.size() == 1 || std::all_of(g.begin(), g.end(), [](std::size_t len) { return len < 5; });
    if (!short_groups) return false;
  }
  if (d.size() != 9) return false;
  int area = d[0] * 100 + d[1] * 10 + d[2];
  // Areas 000 and 666 are refused even with a context word, while one beginning with 9 is accepted
  // after such a word.
  if (area == 0 || area == 666 || (d[0] == 9 && !ssn_context)) return false;
  if (d[3] == 0 && d[4] == 0) return false;
  if (d[5] == 0 && d[6] == 0 && d[7] == 0 && d[8] == 0) return false;
  return true;
}

bool is_card(const std::vector<int>& d, const std::vector<std::size_t>& g) {
  if (d.size() < 13 || d.size() > 19 || d[0] < 2 || d[0] > 6) return false;
  // Sixteen 2s in fours would otherwise pass by shape alone, without a check digit.
  if (std::all_of(d.begin(), d.end(), [&](int x) { return x == d[0]; })) return false;
  std::size_t z = hundreds_groups(d, g);
  // The usual four fours count even if the check digit is wrong, as a misheard digit would make
  // it. Two or more round groups, as in "4500 1200 3301 5102", look like amounts and must pass the
  // check.
  if (shape_is(g, {4, 4, 4, 4})) return z < 2 || luhn(d);
  if (shape_is(g, {4, 6, 5})) return z < 2;
  if (!luhn(d)) return false;
  if (g.size() == 1 || shape_is(g, {4, 6, 4})) return true;
  // Fours with a shorter last group, such as 4-4-4-4-3 for 19 digits.
  bool fours = g.size() >= 2 && g.back() >= 1 && g.back() <= 4 &&
               std::all_of(g.begin(), g.end() - 1, [](std::size_t len) { return len == 4; });
  if (fours) return true;
  // Digits dictated singly or in pairs.
  return g.size() > 4 && std::all_of(g.begin(), g.end(), [](std::size_t len) { return len <= 2; });
}

std::optional<RedactionKind> classify_number(const std::u32string& chars,
                                             const std::vector<NumberGroup>& groups,
                                             std::size_t first, std::size_t end,
                                             const ContextFlags& context) {
  std::vector<NumberGroup> run(groups.begin() + first, groups.begin() + end);
  std::vector<int> d = group_digits(chars, run);
  std::vector<std::size_t> g = lengths(groups, first, end);
  const std::size_t L = d.size();
  const std::size_t n = g.size();
  const std::size_t z = hundreds_groups(d, g);
  std::size_t before = groups[first].start;
  bool plus = before > 0 && (chars[before - 1] == '+' ||
                             (chars[before - 1] == '(' && before > 1 && chars[before - 2] == '+'));

  // The first group's flag tells how it joins a group outside this run, so it is left out.
  bool listed = std::any_of(run.begin() + 1, run.end(),
                            [](const NumberGroup& x) { return x.joined_by_list; });
  if (listed) {
    if (z > 0) return std::nullopt;
    // Passing the digits as one group of length L switches off the shape shortcuts in is_card, so
    // numbers in a list must pass the check digit.
    if (shape_is(g, {4, 4, 4, 4}) && is_card(d, {L}) && !all_year_groups(d, g))
      return RedactionKind::card;
    if (shape_is(g, {1, 3, 3, 4}) && d[0] == 1 && d[1] >= 2) return RedactionKind::phone;
    if (shape_is(g, {3, 3, 4}) && d[0] >= 2) return RedactionKind::phone;
    if (shape_is(g, {3, 2, 4}) && is_ssn(d, g, context.ssn)) return RedactionKind::ssn;
    return std::nullopt;
  }

  if (is_ssn(d, g, context.ssn)) return RedactionKind::ssn;
  if (is_routing(d, context)) return RedactionKind::account;
  if (is_card(d, g) && !all_year_groups(d, g)) return RedactionKind::card;

  // Digits said one (or, after a phone word, two) at a time.
  bool country_code = false;
  // After a phone word pairs count as well: "55 51 23 45 67" is five groups and ten digits.
  std::size_t widest = context.phone ? 2 : 1;
  if (n >= 5 && std::all_of(g.begin(), g.end(), [&](std::size_t len) { return len <= widest; })) {
    if (L == 10 && d[0] >= 2) return RedactionKind::phone;
    country_code = L == 11 && d[0] == 1 && d[1] >= 2;
  }
  if (country_code || (plus && L >= 8 && L <= 15)) return RedactionKind::phone;

  if (n == 2 && shape_is(g, {3, 4})) {
    // Seven digits are weak evidence: "555-1234" passes for its dash, "555 1234" needs a phone
    // word, and "555-1200" fails for its round group.
    if (d[0] >= 2 && z == 0 && (context.phone || run[1].joined_by_dash))
      return RedactionKind::phone;
  } else if (n == 3 && shape_is(g, {3, 3, 4})) {
    if (d[0] >= 2 && z < 2) return RedactionKind::phone;
  } else if (n == 4 && shape_is(g, {1, 3, 3, 4})) {
    if (d[0] == 1 && d[1] >= 2 && z < 2) return RedactionKind::phone;
  } else if (n >= 2) {
    // A national number with a leading zero, such as "020 7946 0123": eleven digits in groups of
    // 3, 4 and 4.
    bool trunk =
        d[0] == 0 && L >= 10 && L <= 12 &&
        std::all_of(g.begin(), g.end(), [](std::size_t len) { return len >= 2 && len <= 6; });
    if (trunk) return RedactionKind::phone;
  }

  if (context.account && L >= 8 && L <= 17 && !year_groups(d, g) && !is_date_shape(g))
    return RedactionKind::account;

  if (n == 1) {
    // An unbroken run has no grouping to speak for it, so the fourth digit must be 2 or more as
    // well: 2125551234 passes, 2120551234 doesn't.
    if (L == 10 && d[0] >= 2 && d[3] >= 2) return RedactionKind::phone;
    if (L == 11 && d[0] == 1 && d[1] >= 2 && d[4] >= 2) return RedactionKind::phone;
  }
  return std::nullopt;
}

std::vector<RedactionSpan> find_number_spans(const std::u32string& chars,
                                             const std::vector<bool>& mask) {
  std::vector<RedactionSpan> spans;
  // The mask may be shorter than the text; characters past its end count as unmasked.
  auto masked = [&](std::size_t k) { return k < mask.size() && mask[k]; };
  std::size_t i = 0;
  while (i < chars.size()) {
    if (!is_digit(chars[i]) || masked(i) || (i > 0 && is_digit(chars[i - 1]))) {
      ++i;
      continue;
    }
    auto groups = collect_groups(chars, i);
    for (std::size_t k = 0; k < groups.size(); ++k) {
      bool hit = false;
      for (std::size_t c = groups[k].start; c < groups[k].end && !hit; ++c) hit = masked(c);
      if (hit) {
        // The candidate ends before the first group that touches a masked character, so no span
        // can reach into an e-mail address.
        groups.resize(k);
        break;
      }
    }
    if (groups.empty()) {
      ++i;
      continue;
    }

    std::size_t h = skip_first(chars, groups.front().start) ? 1 : 0;
    std::size_t count = groups.size();
    if (drop_last(chars, groups.back().end)) --count;
    while (h < count) {
      ContextFlags context = context_flags(chars, groups[h].start);
      bool matched = false;
      // The longest run is tried first, so a whole number wins over a shorter one inside it. After
      // a match the search goes on behind it, otherwise one group further.
      for (std::size_t end = std::min(h + kMaxGroups, count); end > h; --end) {
        if (auto kind = classify_number(chars, groups, h, end, context)) {
          spans.push_back(span_of(chars, groups, h, end, *kind));
          h = end;
          matched = true;
          break;
        }
      }
      if (!matched) ++h;
    }
    // Resumes after the last group kept, including one that drop_last set aside, so the same
    // groups aren't collected again.
    i = groups.back().end;
  }
  return spans;
}

}  // namespace vesko::notes
