/*
 * Finds email addresses and numbers in text and puts a token such as [email] in their place.
 * redact_chars gathers the spans: written addresses with an @, spoken ones such as "anna at gmail
 * dot com", then numbers, with the addresses masked. apply_redactions rebuilds the text from the
 * spans, and redact_string joins both steps and counts by kind. redact_note runs this over a
 * note's fields, taking the transcript as one joined text. Positions are characters of the decoded
 * text, not bytes, and the end of a span is exclusive.
 */
#include "notes/redact.h"

#include <algorithm>
#include <array>

#include "notes/char_classes.h"
#include "notes/chars.h"
#include "store/library.h"

namespace vesko::notes {

using namespace classes;

namespace {

// Words that often stand before an ordinary "at", as in "look at"; without further evidence they
// aren't taken for a local part.
constexpr std::array<std::u32string_view, 29> kNoAddressWords{
    U"look",   U"looking", U"looked", U"it",      U"me",   U"us",    U"them", U"him",
    U"her",    U"you",     U"that",   U"this",    U"here", U"there", U"out",  U"up",
    U"back",   U"home",    U"work",   U"is",      U"are",  U"was",   U"were", U"be",
    U"arrive", U"arrived", U"stare",  U"staring", U"aim"};

constexpr std::array<std::u32string_view, 17> kLastLabels{
    U"io",  U"co",  U"uk",  U"us",  U"ca",  U"de",  U"fr",  U"ai", U"info",
    U"com", U"org", U"net", U"edu", U"gov", U"biz", U"dev", U"app"};

constexpr std::array<std::u32string_view, 13> kProviders{
    U"aol",    U"gmx",     U"msn",     U"live",     U"gmail",      U"yahoo",     U"icloud",
    U"proton", U"hotmail", U"outlook", U"fastmail", U"googlemail", U"protonmail"};

template <std::size_t N>
bool listed(const std::array<std::u32string_view, N>& list, std::u32string_view word) {
  // An exact comparison: the lists are in lower case, so the word has to be lowered before.
  return std::find(list.begin(), list.end(), word) != list.end();
}

bool local_part_char(char32_t c) {
  return is_alnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
}

bool overlaps(const RedactionSpan& a, const RedactionSpan& b) {
  // Spans that only touch don't overlap: for 0 to 5 and 5 to 9 this compares 5 < 5.
  return std::max(a.start, b.start) < std::min(a.end, b.end);
}

std::vector<RedactionSpan> written_addresses(const std::u32string& chars) {
  std::vector<RedactionSpan> spans;
  const std::size_t n = chars.size();
  std::size_t last_end = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (chars[i] != '@' || i < last_end) continue;
    // The local part never reaches back into the address found before.
    std::size_t local = i;
    while (local > last_end && local_part_char(chars[local - 1])) --local;
    while (local < i && !is_alnum(chars[local])) ++local;
    if (local == i) continue;

    std::size_t domain_end = i + 1;
    while (domain_end < n &&
           (is_alnum(chars[domain_end]) || chars[domain_end] == '-' || chars[domain_end] == '.'))
      ++domain_end;
    while (domain_end > i + 1 && !is_alnum(chars[domain_end - 1])) --domain_end;
    std::u32string_view domain(chars.data() + i + 1, domain_end - (i + 1));

    if (domain.empty() || domain.front() == '-' || domain.front() == '.') continue;
    auto last_dot = domain.rfind(U'.');
    if (last_dot == std::u32string_view::npos || last_dot == 0) continue;
    auto top = domain.substr(last_dot + 1);
    if (top.size() < 2 || !std::all_of(top.begin(), top.end(), is_letter)) continue;
    if (domain.find(U"..") != std::u32string_view::npos) continue;

    spans.push_back({local, domain_end, RedactionKind::email});
    last_end = domain_end;
    // The loop's ++i then goes on right behind the address.
    i = domain_end - 1;
  }
  return spans;
}

struct Word {
  std::size_t start;
  std::size_t end;
};

std::vector<Word> split_words(const std::u32string& chars) {
  std::vector<Word> words;
  std::size_t i = 0;
  while (i < chars.size()) {
    if (is_space(chars[i])) {
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < chars.size() && !is_space(chars[i])) ++i;
    words.push_back({start, i});
  }
  return words;
}

std::u32string lower_range(const std::u32string& chars, std::size_t start, std::size_t end) {
  // The lowered copy serves comparisons only; spans are measured in chars.
  return lower_full(std::u32string_view(chars).substr(start, end - start));
}

std::vector<RedactionSpan> spoken_addresses(const std::u32string& chars) {
  std::vector<RedactionSpan> spans;
  auto words = split_words(chars);
  auto lower_word = [&](std::size_t w) { return lower_range(chars, words[w].start, words[w].end); };

  // Starts at 1 because an address needs a word before "at".
  for (std::size_t j = 1; j < words.size(); ++j) {
    if (lower_word(j) != U"at") continue;
    auto [accepted, local_start] = spoken_local_part(chars, words[j - 1].start, words[j - 1].end);
    if (!accepted) continue;
    std::u32string own_local = lower_range(chars, local_start, words[j - 1].end);
    // A digit, dot, plus or underscore marks the word as part of an address; a hyphen doesn't.
    bool evidence = std::any_of(own_local.begin(), own_local.end(), [](char32_t c) {
      return c == '+' || c == '.' || c == '_' || is_digit(c);
    });

    // "john dot smith at ...": earlier words joined by a spoken dot or underscore.
    std::size_t local_word = j - 1;
    // Goes back two words a round: in "john dot smith at" local_word falls from 2 to 0 and
    // local_start moves to "john". The test for 2 keeps both indexes in range.
    while (local_word >= 2) {
      auto joiner = lower_word(local_word - 1);
      if (joiner != U"dot" && joiner != U"underscore") break;
      auto [ok, start] =
          spoken_local_part(chars, words[local_word - 2].start, words[local_word - 2].end);
      if (!ok) break;
      local_start = start;
      evidence = true;
      local_word -= 2;
    }
    // own_local is just the word next to "at", so a joined name that ends in a listed word still
    // passes through its evidence.
    if (!evidence && listed(kNoAddressWords, own_local)) continue;

    std::vector<std::u32string> labels;
    std::optional<std::size_t> domain_end;
    std::size_t w = j + 1;
    // The limit is tested before each word, and a single word such as "mail.example.com" can add
    // several labels.
    while (w < words.size() && labels.size() <= 5) {
      std::size_t end = words[w].end;
      while (end > words[w].start && !is_alnum(chars[end - 1])) --end;
      // Punctuation behind a word ends the domain there: after "com," no further "dot" is read.
      bool lost_tail = end < words[w].end;
      std::u32string lowered = lower_range(chars, words[w].start, end);
      std::vector<std::u32string> parts;
      bool good = true;
      std::size_t from = 0;
      while (true) {
        auto dot = lowered.find(U'.', from);
        std::u32string label = lowered.substr(from, dot == std::u32string::npos ? dot : dot - from);
        // An empty label or a foreign character discards the whole word, while the labels and the
        // end from earlier words stand.
        if (label.empty() || !std::all_of(label.begin(), label.end(),
                                          [](char32_t c) { return is_alnum(c) || c == '-'; })) {
          good = false;
          break;
        }
        parts.push_back(std::move(label));
        if (dot == std::u32string::npos) break;
        from = dot + 1;
      }
      if (!good) break;
      labels.insert(labels.end(), parts.begin(), parts.end());
      domain_end = end;
      if (lost_tail) break;
      // A "dot" counts only with a word after it; a "dot" that ends the text stays outside the
      // span.
      if (w + 2 < words.size() && lower_word(w + 1) == U"dot") {
        w += 2;
      } else {
        break;
      }
    }
    if (labels.size() < 2 || !listed(kLastLabels, labels.back())) continue;
    // "anna at gmail dot com" passes by its provider and gives the span 0 to 21. "anna at example
    // dot com" has no evidence in its local part and depends on the context flags.
    bool accept =
        listed(kProviders, labels.front()) || evidence || context_flags(chars, local_start).email;
    if (accept) spans.push_back({local_start, *domain_end, RedactionKind::email});
  }
  return spans;
}

std::string redact_counted(std::string_view text, RedactionCounts& counts) {
  auto [out, found] = redact_string(text);
  counts += found;
  return out;
}

void redact_uncounted(std::string& text) {
  text = redact_string(text).first;
}

void redact_uncounted(std::optional<std::string>& text) {
  if (text) redact_uncounted(*text);
}

// The transcript as one text, so that a number said across two turns is still found; each
// turn gets the part of a finding that falls in it.
void redact_segments(std::vector<Segment>& segments, RedactionCounts& counts) {
  std::u32string joined;
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  std::vector<std::u32string> texts;
  for (const auto& s : segments) {
    // The space separates the turns and lies in no range, so the part of a span that covers it is
    // dropped below.
    if (!joined.empty()) joined.push_back(' ');
    texts.push_back(to_chars(s.text));
    ranges.emplace_back(joined.size(), joined.size() + texts.back().size());
    joined += texts.back();
  }
  auto spans = redact_chars(joined);
  if (spans.empty()) return;
  std::vector<std::vector<RedactionSpan>> per_segment(segments.size());
  for (const auto& span : spans) {
    // Counted once for each span, even when it is split over two turns.
    counts.add(span.kind);
    for (std::size_t k = 0; k < segments.size(); ++k) {
      auto [start, end] = ranges[k];
      std::size_t from = std::max(span.start, start);
      std::size_t to = std::min(span.end, end);
      // For the turns "call 555" and "0199 now" the ranges are 0 to 8 and 9 to 17. A span from 5
      // to 13 becomes 5 to 8 in the first and 0 to 4 in the second, and each turn gets a token.
      if (from < to) per_segment[k].push_back({from - start, to - start, span.kind});
    }
  }
  for (std::size_t k = 0; k < segments.size(); ++k) {
    if (!per_segment[k].empty())
      segments[k].text = apply_redactions(segments[k].text, per_segment[k]);
  }
}

}  // namespace

std::string_view redaction_token(RedactionKind kind) {
  // Without a default, compilers can warn about a kind that has no token. For such a kind
  // apply_redactions would remove the text and leave nothing in its place.
  switch (kind) {
    case RedactionKind::phone:
      return "[phone]";
    case RedactionKind::ssn:
      return "[SSN]";
    case RedactionKind::card:
      return "[card]";
    case RedactionKind::account:
      return "[account]";
    case RedactionKind::email:
      return "[email]";
  }
  return "";
}

void RedactionCounts::add(RedactionKind kind) {
  // A new kind needs a counter here and in operator+=, or its findings go uncounted.
  switch (kind) {
    case RedactionKind::phone:
      ++phone;
      break;
    case RedactionKind::ssn:
      ++ssn;
      break;
    case RedactionKind::card:
      ++card;
      break;
    case RedactionKind::account:
      ++account;
      break;
    case RedactionKind::email:
      ++email;
      break;
  }
}

RedactionCounts& RedactionCounts::operator+=(const RedactionCounts& other) {
  phone += other.phone;
  ssn += other.ssn;
  card += other.card;
  account += other.account;
  email += other.email;
  return *this;
}

std::pair<bool, std::size_t> spoken_local_part(const std::u32string& chars, std::size_t start,
                                               std::size_t end) {
  // Only leading punctuation is skipped: "(john" gives true and position 1, but "john," gives
  // false because of the comma. The position is of use only with true.
  std::size_t local = start;
  while (local < end && !is_alnum(chars[local])) ++local;
  if (local == end) return {false, local};
  for (std::size_t i = local; i < end; ++i)
    if (!local_part_char(chars[i])) return {false, local};
  return {true, local};
}

std::vector<RedactionSpan> redact_chars(const std::u32string& chars) {
  auto spans = written_addresses(chars);
  for (const auto& spoken : spoken_addresses(chars)) {
    bool clash = std::any_of(spans.begin(), spans.end(),
                             [&](const RedactionSpan& s) { return overlaps(s, spoken); });
    // A spoken span that overlaps a written one is dropped whole.
    if (!clash) spans.push_back(spoken);
  }
  // Tells find_number_spans which characters already belong to an address.
  std::vector<bool> mask(chars.size(), false);
  for (const auto& s : spans) std::fill(mask.begin() + s.start, mask.begin() + s.end, true);
  auto numbers = find_number_spans(chars, mask);
  spans.insert(spans.end(), numbers.begin(), numbers.end());
  // apply_redactions works from left to right and would skip a span listed after a later one.
  std::stable_sort(spans.begin(), spans.end(), [](const RedactionSpan& a, const RedactionSpan& b) {
    return a.start < b.start;
  });
  return spans;
}

std::vector<RedactionSpan> redact_text(std::string_view text) {
  return redact_chars(to_chars(text));
}

std::string apply_redactions(std::string_view text, const std::vector<RedactionSpan>& spans) {
  std::u32string chars = to_chars(text);
  std::string out;
  std::size_t at = 0;
  for (const auto& span : spans) {
    // Skips a span that begins in text already replaced or runs past the end, which also keeps
    // substr in range.
    if (span.start < at || span.end > chars.size() || span.end < span.start) continue;
    // For "call 555-0199 now" and a phone span from 5 to 13 this copies "call ", adds [phone] and
    // goes on at 13, giving "call [phone] now".
    out += to_utf8(std::u32string_view(chars).substr(at, span.start - at));
    out += redaction_token(span.kind);
    at = span.end;
  }
  out += to_utf8(std::u32string_view(chars).substr(at));
  return out;
}

std::pair<std::string, RedactionCounts> redact_string(std::string_view text) {
  std::u32string chars = to_chars(text);
  auto spans = redact_chars(chars);
  RedactionCounts counts;
  for (const auto& s : spans) counts.add(s.kind);
  // Without a finding the original bytes are returned, not a decoded and re-encoded copy.
  if (spans.empty()) return {std::string(text), counts};
  return {apply_redactions(text, spans), counts};
}

RedactionCounts redact_note(Note& note) {
  RedactionCounts counts;
  note.title = redact_counted(note.title, counts);
  note.my_notes = redact_counted(note.my_notes, counts);
  for (auto& tag : note.tags) tag = redact_counted(tag, counts);
  for (auto& todo : note.todos) {
    if (todo.source == Source::mine) {
      todo.task = redact_counted(todo.task, counts);
    } else {
      redact_uncounted(todo.task);
      redact_uncounted(todo.owner);
      redact_uncounted(todo.due);
    }
  }
  for (auto& b : note.bookmarks) b.label = redact_counted(b.label, counts);
  redact_segments(note.segments, counts);
  if (note.summary) {
    auto& s = *note.summary;
    store::for_each_summary_text(s, [](std::string& t) { redact_uncounted(t); });
    for (auto& tag : s.suggested_tags) redact_uncounted(tag);
  }
  return counts;
}

}  // namespace vesko::notes
