// Recognisers for written times and speaker names. These are hand-written on purpose: the
// shapes are loose (brackets, units in words, name particles) and no parser library reads
// them the way transcripts write them.
#include "import/timestamps.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <vector>

#include "base/text.h"
#include "import/text_scan.h"
#include "store/text_rules.h"
#include "store/words.h"

namespace vesko::import {

namespace {

// 1 to `max_digits` ASCII digits; their value.
std::optional<unsigned> digits(std::string_view s, std::size_t max_digits) {
  if (s.empty() || s.size() > max_digits || !all_ascii_digits(s)) return std::nullopt;
  unsigned v = 0;
  for (char c : s) v = v * 10 + static_cast<unsigned>(c - '0');
  return v;
}

bool is_bracket(char32_t c) {
  return c == '(' || c == ')' || c == '[' || c == ']';
}

constexpr std::array<std::string_view, 61> kNotNames = {
    "note",      "notes",        "warning",  "example",     "tip",        "important", "update",
    "reminder",  "summary",      "agenda",   "action",      "actions",    "todo",      "next",
    "topic",     "topics",       "re",       "ps",          "date",       "time",      "duration",
    "attendees", "participants", "location", "title",       "subject",    "decision",  "decisions",
    "status",    "http",         "https",    "meeting",     "transcript", "recording", "link",
    "q1",        "q2",           "q3",       "q4",          "step",       "task",      "tasks",
    "context",   "background",   "goal",     "goals",       "follow-up",  "follow",    "owner",
    "due",       "priority",     "details",  "description", "question",   "answer",    "risk",
    "risks",     "ideas",        "idea",     "key",         "overview"};

constexpr std::array<std::string_view, 26> kParticles = {
    "&",   "al",  "da",  "de",  "di",  "du",  "el",  "la",  "le",  "mc",  "of",  "st",   "abu",
    "and", "ben", "bin", "del", "den", "der", "dos", "ibn", "ter", "van", "von", "bint", "della"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

bool word_starts_like_name(std::string_view word) {
  std::string_view rest = strip_start_if(word, [](char32_t c) { return one_of(c, U"\"'(<@["); });
  if (rest.empty()) return false;
  Decoded d = decode_one(rest);
  if (!d.valid) return false;
  char32_t c = d.code_point;
  if (c >= '0' && c <= '9') return true;
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE)) return true;
  return is_alphabetic(c) && !u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE);
}

}  // namespace

std::optional<double> read_timestamp(std::string_view token) {
  // "hhh:mm:ss.ffffff" is the longest form.
  if (token.size() > 16) return std::nullopt;
  std::vector<std::string_view> pieces;
  std::size_t pos = 0;
  for (;;) {
    std::size_t colon = token.find(':', pos);
    pieces.push_back(token.substr(pos, colon == token.npos ? colon : colon - pos));
    if (colon == token.npos) break;
    pos = colon + 1;
  }
  if (pieces.size() != 2 && pieces.size() != 3) return std::nullopt;

  std::string_view last = pieces.back();
  double fraction = 0;
  std::size_t mark = last.find_first_of(".,");
  if (mark != last.npos) {
    std::string_view frac = last.substr(mark + 1);
    auto v = digits(frac, 6);
    if (!v) return std::nullopt;
    double scale = 1;
    for (std::size_t i = 0; i < frac.size(); ++i) scale *= 10;
    fraction = *v / scale;
    last = last.substr(0, mark);
  }
  auto seconds = digits(last, 2);
  if (!seconds || *seconds >= 60) return std::nullopt;

  if (pieces.size() == 3) {
    auto hours = digits(pieces[0], 3);
    auto minutes = digits(pieces[1], 2);
    if (!hours || !minutes || *minutes >= 60) return std::nullopt;
    return *hours * 3600.0 + *minutes * 60.0 + *seconds + fraction;
  }
  auto minutes = digits(pieces[0], 3);
  if (!minutes) return std::nullopt;
  return *minutes * 60.0 + *seconds + fraction;
}

std::optional<std::pair<double, std::string_view>> split_leading_timestamp(std::string_view line) {
  std::string_view s = trim_start(line);
  bool bracketed = !s.empty() && (s.front() == '(' || s.front() == '[');
  if (bracketed) s.remove_prefix(1);

  std::size_t end = 0;
  while (end < s.size() && end <= 16) {
    Decoded d = decode_one(s.substr(end));
    if (d.valid && (is_white_space(d.code_point) || d.code_point == ')' || d.code_point == ']'))
      break;
    end += d.length;
  }
  if (end == 0) return std::nullopt;
  auto start = read_timestamp(s.substr(0, end));
  if (!start) return std::nullopt;
  s.remove_prefix(end);
  if (bracketed) {
    if (s.empty() || (s.front() != ')' && s.front() != ']')) return std::nullopt;
    s.remove_prefix(1);
  }
  s = strip_start_if(s, [](char32_t c) { return one_of(c, U"\t -\u2013\u2014"); });
  return std::pair{*start, trim_start(s)};
}

std::optional<double> read_time_mark(std::string_view text) {
  std::string_view s = strip_if(trim(text), is_bracket);
  if (auto t = read_timestamp(s)) return t;

  auto words = store::split_white_space(s);
  if (words.size() != 2 && words.size() != 4 && words.size() != 6) return std::nullopt;
  double total = 0;
  for (std::size_t i = 0; i < words.size(); i += 2) {
    auto number = digits(words[i], 3);
    if (!number) return std::nullopt;
    std::string_view unit_text = words[i + 1];
    while (!unit_text.empty() && unit_text.back() == ',') unit_text.remove_suffix(1);
    std::string unit = store::lower(unit_text);
    double scale;
    if (unit == "hr" || unit == "hrs" || unit == "hour" || unit == "hours")
      scale = 3600;
    else if (unit == "min" || unit == "mins" || unit == "minute" || unit == "minutes")
      scale = 60;
    else if (unit == "sec" || unit == "secs" || unit == "second" || unit == "seconds")
      scale = 1;
    else
      return std::nullopt;
    total += *number * scale;
  }
  return total;
}

bool is_speaker_name(std::string_view candidate) {
  std::string_view name = trim(candidate);
  while (!name.empty() && name.back() == ':') name.remove_suffix(1);
  name = trim(name);
  if (name.empty() || count_code_points(name) > 50) return false;

  char last = name.back();
  if (last == '!' || last == ',' || last == '.' || last == ';' || last == '?') {
    if (!name.ends_with("Jr.") && !name.ends_with("Sr.")) return false;
  }
  auto words = store::split_white_space(name);
  if (words.empty() || words.size() > 5) return false;
  if (words.size() == 1 && listed(kNotNames, store::lower(name))) return false;
  if (name.find("://") != name.npos || name.find('\t') != name.npos) return false;

  bool any_alnum = false;
  for (std::string_view w : words) {
    if (!word_starts_like_name(w) && !listed(kParticles, store::lower(w))) return false;
    for (Utf8Iter it(w); !it.done() && !any_alnum; it.next())
      any_alnum = it.valid() && store::is_alnum(it.code_point());
  }
  return any_alnum;
}

std::string clean_speaker(std::string_view name) {
  std::string_view s =
      strip_if(trim(name), [](char32_t c) { return one_of(c, U"*-:[]_\u2013\u2014"); });
  std::string collapsed = collapse_white_space(trim(s));
  return std::string(store::first_chars(collapsed, 60));
}

}  // namespace vesko::import
