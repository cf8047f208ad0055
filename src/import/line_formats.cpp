// The line formats, the choice between them, and the segments of the winner. A hand-written
// scanner: no parser library knows these layouts.
#include "import/line_formats.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "base/text.h"
#include "import/text_scan.h"
#include "import/timestamps.h"
#include "import/transcript.h"
#include "import/transcript_dates.h"
#include "store/words.h"

namespace vesko::import {

namespace {

using Lines = std::vector<std::string_view>;

bool is_dash(char32_t c) {
  return c == '-' || c == 0x2013 || c == 0x2014;
}

// A name that cleans down to nothing becomes no speaker at all, so such a match still opens a
// turn, but try_format does not count it among the speakers.
std::optional<std::string> speaker_of(std::string_view name) {
  std::string s = clean_speaker(name);
  if (s.empty()) return std::nullopt;
  return s;
}

// Trims the words and cleans the name for the recognisers. `lines` is how many input lines the
// match uses up; try_format steps ahead by it, so 0 would leave that loop standing still.
LineMatch make(std::optional<double> start, std::string_view speaker, std::string_view text,
               std::size_t lines) {
  return LineMatch{start, std::string(trim(text)), speaker_of(speaker), lines};
}

// 'Alice Smith 00:01:02', 'Alice Smith - (1:02):'
std::optional<LineMatch> name_then_time(const Lines& lines, std::size_t i) {
  std::string_view line = trim_end(lines[i]);
  Found ws = rfind_white_space(line);
  if (!ws.found()) return std::nullopt;
  // Colons go first, because one after the bracket would keep the bracket from being stripped:
  // '(1:02):' becomes '(1:02)' and then '1:02'.
  std::string_view token = line.substr(ws.pos + ws.len);
  while (!token.empty() && token.back() == ':') token.remove_suffix(1);
  token = strip_if(token, [](char32_t c) { return one_of(c, U"()[]"); });
  auto start = read_timestamp(token);
  if (!start) return std::nullopt;
  std::string_view name = strip_end_if(trim_end(line.substr(0, ws.pos)), [](char32_t c) {
    return c == ' ' || c == ':' || is_dash(c);
  });
  if (!is_speaker_name(name)) return std::nullopt;
  return make(start, name, {}, 1);
}

// '[Alice Smith] 00:01:02', '[Bob] (2 min)'
std::optional<LineMatch> bracketed_name_then_time(const Lines& lines, std::size_t i) {
  std::string_view line = trim(lines[i]);
  if (line.empty() || line.front() != '[') return std::nullopt;
  std::size_t close = line.find(']');
  if (close == line.npos) return std::nullopt;
  std::string_view name = line.substr(1, close - 1);
  auto start = read_time_mark(trim(line.substr(close + 1)));
  if (!start || !is_speaker_name(name)) return std::nullopt;
  return make(start, name, {}, 1);
}

// 'Alice Smith (00:01:02): Hello.', 'Bob [1:02] - Thanks.'
std::optional<LineMatch> name_bracketed_time_words(const Lines& lines, std::size_t i) {
  std::string_view line = trim(lines[i]);
  std::size_t open = line.find_first_of("([");
  if (open == line.npos) return std::nullopt;
  std::size_t close = line.find_first_of(")]", open + 1);
  if (close == line.npos) return std::nullopt;
  auto start = read_time_mark(line.substr(open + 1, close - open - 1));
  if (!start) return std::nullopt;
  std::string_view name = trim(line.substr(0, open));
  if (!is_speaker_name(name)) return std::nullopt;
  std::string_view text = line.substr(close + 1);
  while (!text.empty() && (text.front() == ' ' || text.front() == '-' || text.front() == ':'))
    text.remove_prefix(1);
  return make(start, name, text, 1);
}

// '00:01:02 - Alice Smith', '[1:02] – Bob'
std::optional<LineMatch> time_dash_name(const Lines& lines, std::size_t i) {
  std::string_view line = trim(lines[i]);
  auto split = split_leading_timestamp(line);
  if (!split) return std::nullopt;
  std::string_view s = line;
  while (!s.empty() && (s.front() == '[' || s.front() == '(')) s.remove_prefix(1);
  Found ws = find_white_space(s);
  if (!ws.found()) return std::nullopt;
  // The dash is looked for in the line itself, after the first white space, so '1:02 Bob' is
  // refused here and left to the other formats.
  if (!is_dash(first_code_point(trim_start(s.substr(ws.pos))))) return std::nullopt;
  if (!is_speaker_name(split->second)) return std::nullopt;
  return make(split->first, split->second, {}, 1);
}

// '[00:01:02] Alice Smith: Hello.', '1:02 Bob: Thanks.'
std::optional<LineMatch> time_name_colon_words(const Lines& lines, std::size_t i) {
  auto split = split_leading_timestamp(lines[i]);
  if (!split) return std::nullopt;
  std::string_view rest = split->second;
  std::size_t colon = rest.find(':');
  if (colon == rest.npos) return std::nullopt;
  std::string_view name = rest.substr(0, colon);
  if (!is_speaker_name(name)) return std::nullopt;
  return make(split->first, name, rest.substr(colon + 1), 1);
}

// 'Alice Smith' / '00:01:02'
std::optional<LineMatch> name_line_time_line(const Lines& lines, std::size_t i) {
  std::string_view name = trim(lines[i]);
  if (i + 1 >= lines.size()) return std::nullopt;
  auto start = read_time_mark(lines[i + 1]);
  // A line that itself reads as a time is not taken for a name. The time has to be on the very
  // next line; nothing here skips a blank one.
  if (!start || !is_speaker_name(name) || read_time_mark(name)) return std::nullopt;
  return make(start, name, {}, 2);
}

// '00:01:02' / 'Alice' or '00:01:02' / 'Alice: Hello.'
std::optional<LineMatch> time_line_name_line(const Lines& lines, std::size_t i) {
  auto start = read_time_mark(lines[i]);
  if (!start || i + 1 >= lines.size()) return std::nullopt;
  std::string_view next = trim(lines[i + 1]);
  if (read_time_mark(next)) return std::nullopt;
  std::size_t colon = next.find(':');
  if (colon != next.npos && is_speaker_name(next.substr(0, colon)))
    return make(start, next.substr(0, colon), next.substr(colon + 1), 2);
  if (is_speaker_name(next)) return make(start, next, {}, 2);
  return std::nullopt;
}

// 'Alice Smith: Hello everyone.'
std::optional<LineMatch> name_colon_words(const Lines& lines, std::size_t i) {
  std::string_view line = trim(lines[i]);
  // Markdown headings, bullets, quotes and table rows do not open a turn. The cast keeps a
  // non-ASCII byte from turning into a huge code point where char is signed.
  if (line.empty() || one_of(static_cast<unsigned char>(line.front()), U"#*->|"))
    return std::nullopt;
  std::size_t colon = line.find(':');
  // The space after the colon keeps out '10:30' and the like. The line is trimmed, so a lone
  // 'Agenda:' ends at its colon and is refused too.
  if (colon == line.npos || colon + 1 >= line.size() || line[colon + 1] != ' ') return std::nullopt;
  std::string_view name = line.substr(0, colon);
  if (!is_speaker_name(name)) return std::nullopt;
  return make(std::nullopt, name, line.substr(colon + 1), 1);
}

struct Recorded {
  LineMatch match;
  std::size_t line;
};

struct Tally {
  std::vector<Recorded> matches;
  bool accepted = false;
};

// Runs one format over the text from the top. A match uses up its lines, so the second line of a
// two-line match is not tried as the start of another.
Tally try_format(const LineFormat& format, const Lines& lines, std::size_t non_blank,
                 bool speakers_only) {
  Tally t;
  std::size_t covered = 0;
  for (std::size_t i = 0; i < lines.size();) {
    if (is_blank(lines[i])) {
      ++i;
      continue;
    }
    if (auto m = format.match(lines, i)) {
      std::size_t n = m->lines;
      covered += n;
      t.matches.push_back({std::move(*m), i});
      i += n;
    } else {
      ++i;
    }
  }
  // The keys are views of the names held in t.matches, so that vector must stay as it is while the
  // map is in use.
  std::unordered_map<std::string_view, std::size_t> speakers;
  bool repeated = false;
  for (const auto& r : t.matches)
    if (r.match.speaker && ++speakers[*r.match.speaker] >= 2) repeated = true;
  std::size_t m = t.matches.size();
  // Names without times are weaker evidence, so they need three matches, two speakers, one of them
  // heard twice, and half the non-blank lines: 5 matches for 10 lines. With times, two matches and
  // a repeated speaker are enough if the matched lines make up a tenth of the text: 3 for 30.
  // Multiplying instead of dividing keeps the integer test exact.
  if (speakers_only)
    t.accepted = m >= 3 && speakers.size() >= 2 && 2 * m >= non_blank && repeated;
  else
    t.accepted = m >= 2 && repeated && 10 * covered >= non_blank;
  return t;
}

// Compared with a lower-cased key, so entries must be lower case.
constexpr std::array<std::string_view, 12> kHeaderKeys = {
    "date",     "time",     "host",     "title",     "subject",    "duration",
    "location", "recorded", "language", "attendees", "meeting id", "participants"};

// The length limit, in code points, keeps a longer sentence that happens to hold a date from being
// dropped as a date line.
bool dated_short_line(std::string_view line) {
  return count_code_points(trim(line)) <= 45 && read_date_line(line).has_value();
}

// '# Weekly sync' gives 'Weekly sync' and 'Date: Monday' gives none, while 'Weekly sync: plans'
// stays whole because its key is not in the list. A line of '#' alone gives an empty title, not
// none.
std::optional<std::string> header_title(std::string_view first) {
  std::string_view t = trim(first);
  while (!t.empty() && t.front() == '#') t.remove_prefix(1);
  t = trim(t);
  std::size_t chars = count_code_points(t);
  if (chars > 150) return std::nullopt;
  if (chars <= 45 && read_date_line(t)) return std::nullopt;
  std::size_t colon = t.find(':');
  if (colon != t.npos) {
    std::string key = store::lower(trim(t.substr(0, colon)));
    if (std::find(kHeaderKeys.begin(), kHeaderKeys.end(), key) != kHeaderKeys.end())
      return std::nullopt;
  }
  return std::string(t);
}

std::size_t word_count(std::string_view s) {
  return store::split_white_space(s).size();
}

}  // namespace

// The last field may be true only for a recogniser that gives a start with each match:
// read_line_transcript reads the first match's start unchecked. It also picks the acceptance rule
// in try_format.
const LineFormat kLineFormats[8] = {
    {kTimedKind, name_then_time, true},
    {kTimedKind, bracketed_name_then_time, true},
    {kTimedKind, name_bracketed_time_words, true},
    {kTimedKind, time_dash_name, true},
    {kTimedKind, time_name_colon_words, true},
    {kTimedKind, name_line_time_line, true},
    {kTimedKind, time_line_name_line, true},
    {kSpeakersKind, name_colon_words, false},
};

std::optional<LineTranscript> read_line_transcript(std::string_view text) {
  Lines lines = split_lines(text);
  std::size_t non_blank = 0;
  for (std::string_view l : lines)
    if (!is_blank(l)) ++non_blank;
  non_blank = std::max<std::size_t>(non_blank, 1);

  const LineFormat* winner = nullptr;
  Tally best;
  for (std::size_t r = 0; r < 8; ++r) {
    Tally t = try_format(kLineFormats[r], lines, non_blank, !kLineFormats[r].timed);
    if (t.accepted && (!winner || t.matches.size() > best.matches.size())) {
      winner = &kLineFormats[r];
      best = std::move(t);
    }
  }
  if (!winner) return std::nullopt;
  const auto& matches = best.matches;

  LineTranscript out;
  out.kind = std::string(winner->label);

  std::vector<std::string_view> header;
  for (std::size_t i = 0; i < matches.front().line; ++i)
    if (!is_blank(lines[i])) header.push_back(lines[i]);
  if (!header.empty()) out.title = header_title(header.front());
  for (std::string_view h : header) {
    if ((out.date_ms = read_date_line(h))) break;
  }

  struct Draft {
    std::string text;
    std::optional<std::string> speaker;
    std::optional<double> start;
  };
  std::vector<Draft> drafts;
  {
    std::string head;
    for (std::size_t k = 0; k < header.size(); ++k) {
      // The first header line is left out only when it became the title, and short date lines are
      // dropped; what remains becomes one segment without a speaker, ahead of the turns.
      if (k == 0 && out.title) continue;
      if (dated_short_line(header[k])) continue;
      if (!head.empty()) head += ' ';
      head += header[k];
    }
    if (!head.empty()) drafts.push_back({std::move(head), std::nullopt, std::nullopt});
  }
  for (std::size_t k = 0; k < matches.size(); ++k) {
    const Recorded& r = matches[k];
    std::string body = r.match.text;
    std::size_t end = k + 1 < matches.size() ? matches[k + 1].line : lines.size();
    for (std::size_t i = r.line + r.match.lines; i < end; ++i) {
      std::string_view l = trim(lines[i]);
      if (l.empty()) continue;
      if (!body.empty()) body += ' ';
      body += l;
    }
    drafts.push_back({std::move(body), r.match.speaker, r.match.start});
  }

  std::vector<Segment> segments;
  // Runs parallel to `segments`, so both are pushed together, after empty drafts are skipped. It
  // tells a missing time from a real start of 0.
  std::vector<bool> timed;
  for (Draft& d : drafts) {
    std::string collapsed = collapse_white_space(d.text);
    if (collapsed.empty()) continue;
    Segment s;
    s.speaker = std::move(d.speaker);
    s.text = std::move(collapsed);
    s.start = d.start.value_or(0);
    timed.push_back(d.start.has_value());
    segments.push_back(std::move(s));
  }
  if (segments.empty()) return std::nullopt;

  if (winner->timed) {
    // Times written as clock times of day count from the first turn.
    double first = *matches.front().match.start;
    // A first start of 36000 turns 36090 into 90, while a first start of 62 leaves the times as
    // they are. The first match sets this even if its turn was empty and dropped.
    double offset = first >= 3600 ? first : 0;
    double running = 0;
    for (std::size_t k = 0; k < segments.size(); ++k) {
      // Starts never run backwards: 0, 90, 60 becomes 0, 90, 90. A segment without a time takes
      // the last one reached.
      if (timed[k]) running = std::max({running, segments[k].start - offset, 0.0});
      segments[k].start = running;
    }
    for (std::size_t k = 0; k < segments.size(); ++k) {
      Segment& s = segments[k];
      // A segment ends where the next begins. The last has no next, so its length is estimated at
      // 2.5 words a second, with a floor of one second: 25 words last 10 seconds.
      if (k + 1 < segments.size())
        s.end = std::max(segments[k + 1].start, s.start);
      else
        s.end = s.start + std::max(static_cast<double>(word_count(s.text)) / 2.5, 1.0);
    }
  } else {
    for (Segment& s : segments) s.start = s.end = 0;
  }
  out.segments = std::move(segments);
  return out;
}

}  // namespace vesko::import
