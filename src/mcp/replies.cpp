/*
 * Turns stored notes, to-dos and bookmarks into the JSON the assistant receives, shortening long
 * texts and lists on the way. note_tool_json is the main path: it loads the note through
 * read_tool_note, builds the parts with the smaller helpers, and adds a page of the transcript
 * unless the caller declines it. The text helpers for titles, speakers, moments and lengths are
 * also usable on their own, and the resource listing shares some of them. Failures come back as
 * finished sentences in the Result's error.
 */
#include "mcp/replies.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <optional>

#include <fmt/core.h>

#include "base/text.h"
#include "mcp/json_out.h"
#include "records/enums.h"
#include "store/library.h"
#include "store/text_rules.h"

namespace vesko::mcp {

namespace {

constexpr std::size_t kTitleChars = 300;
constexpr std::size_t kSpeakerChars = 100;
constexpr std::size_t kMaxSpeakers = 30;

// Drops the flag of cut_chars, for texts whose shortening isn't reported in the reply.
std::string cut(std::string_view text, std::size_t n) {
  return cut_chars(text, n).first;
}

// Seconds as a JSON number; not finite is null (the writer's rule for doubles).
Value seconds_value(double s) {
  return Value(s);
}

// An absent text becomes null, while a present but empty one stays an empty string.
Value opt_text(const std::optional<std::string>& s, std::size_t n) {
  if (!s) return nullptr;
  return Value(cut(*s, n));
}

// Caps each list and text separately, so one oversized part can't crowd out the others. Nothing in
// the result marks what was left out. A missing or blank action heading becomes "Action items",
// and an empty style becomes "general".
Value summary_json(const NoteSummary& s) {
  std::string_view heading =
      s.actions_heading ? trim_white_space(*s.actions_heading) : std::string_view();
  Value::Array key_points;
  for (std::size_t i = 0; i < s.key_points.size() && i < 40; ++i)
    key_points.emplace_back(cut(s.key_points[i], 1000));
  Value::Array sections;
  for (std::size_t i = 0; i < s.sections.size() && i < 12; ++i) {
    const auto& section = s.sections[i];
    Value::Array items;
    for (std::size_t j = 0; j < section.items.size() && j < 40; ++j) {
      const auto& item = section.items[j];
      Obj o;
      o.add("text", cut(item.text, 1000));
      // Items without a position carry neither key; the two are added together or not at all.
      if (item.at) o.add("at", clock_text(*item.at)).add("at_seconds", seconds_value(*item.at));
      items.push_back(o.take());
    }
    sections.push_back(
        Obj().add("heading", cut(section.heading, 300)).add("items", std::move(items)).take());
  }
  Value::Array suggested;
  for (std::size_t i = 0; i < s.suggested_tags.size() && i < 20; ++i)
    suggested.emplace_back(cut(s.suggested_tags[i], 40));
  return Obj()
      .add("action_items_heading",
           heading.empty() ? std::string("Action items") : cut(heading, 300))
      .add("key_points", std::move(key_points))
      .add("sections", std::move(sections))
      .add("style", s.style.empty() ? std::string("general") : s.style)
      .add("suggested_tags", std::move(suggested))
      .add("summary", cut(s.summary, 8000))
      .take();
}

// Pages by whole turns, starting at the zero-based index transcript_from. With a budget of 1000
// and turns of 600, 300 and 200 characters from turn 0, the first two fit (900), the third would
// make 1100, so the page ends there and next_from is 2.
Value transcript_page(const Note& note, const GetNote& args) {
  std::uint64_t budget = kDefaultPageChars;
  // Only a requested size is clamped: asking for 10 gives 1000, and asking for 100000 gives 60000.
  if (args.transcript_max_chars)
    budget = std::clamp<std::uint64_t>(*args.transcript_max_chars, 1000, 60000);
  const std::uint64_t from = args.transcript_from.value_or(0);
  const std::uint64_t total = note.segments.size();
  Value::Array turns;
  std::uint64_t next = from;
  std::uint64_t used = 0;
  for (std::uint64_t n = from; n < total; ++n) {
    const Segment& seg = note.segments[n];
    auto [text, was_cut] = cut_chars(seg.text, 6000);
    // Counted after the cut, so a huge turn costs at most 6000, and before the text is moved into
    // the turn below.
    std::uint64_t count = char_count(text);
    // The first turn is taken even when it alone exceeds the budget. Without that exception a
    // 6000-character turn under a budget of 1000 would yield an empty page and the reader could
    // never get past it.
    if (!turns.empty() && used + count > budget) break;
    Obj turn;
    turn.add("at", clock_text(seg.start))
        .add("n", n)
        .add("speaker", seg.speaker ? Value(*seg.speaker) : Value(nullptr))
        .add("start_seconds", seconds_value(seg.start))
        .add("text", std::move(text));
    if (was_cut) turn.add("text_cut", true);
    turns.push_back(turn.take());
    used += count;
    next = n + 1;
  }
  Obj page;
  page.add("from", from).add("total_turns", total).add("turns", std::move(turns));
  // Present only when turns remain. A start at or beyond the end returns no turns and no
  // next_from, so a caller following next_from stops.
  if (next > from && next < total) page.add("next_from", next);
  return page.take();
}

}  // namespace

std::string store_failure(std::string_view error) {
  return "Vesko couldn't read its library: " + std::string(error);
}

std::pair<std::string, bool> cut_chars(std::string_view text, std::size_t n) {
  // The head is a prefix of the text, so comparing byte sizes is enough to tell whether characters
  // were dropped.
  std::string_view head = store::first_chars(text, n);
  return {std::string(head), head.size() < text.size()};
}

std::string local_time_text(std::int64_t ms) {
  std::int64_t seconds = ms / 1000;
  // Division truncates toward zero, so moments before 1970 with a fraction need one second less:
  // -1500 ms gives -1, then -2.
  if (ms % 1000 < 0) --seconds;
  // The calendar the replies use ends at the years ±262143; beyond them a moment has no text.
  constexpr std::int64_t kLimit = 262143LL * 366 * 86400;
  // A coarse bound that counts every year as 366 days, applied before the conversion; the exact
  // year is checked once the calendar fields are known.
  if (seconds > kLimit || seconds < -kLimit) return "";
  std::time_t t = static_cast<std::time_t>(seconds);
  tzset();
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return "";
  long year = static_cast<long>(tm.tm_year) + 1900;
  if (year > 262143 || year < -262143) return "";
  // The sign is taken off first so hours and minutes are both computed from a positive number:
  // -12600 seconds becomes "-", 3 and 30, giving "-03:30".
  long offset = tm.tm_gmtoff;
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{:02}:{:02}", year, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, sign, offset / 3600,
                     (offset / 60) % 60);
}

std::string clock_text(double seconds) {
  std::uint64_t s = 0;
  // 2^64 is the first double too large for the integer, and converting it would be undefined, so
  // it saturates. NaN fails both comparisons and leaves 0.
  if (seconds >= 18446744073709551616.0)
    s = std::numeric_limits<std::uint64_t>::max();
  else if (seconds > 0)
    s = static_cast<std::uint64_t>(seconds);
  if (s >= 3600) return fmt::format("{}:{:02}:{:02}", s / 3600, (s / 60) % 60, s % 60);
  return fmt::format("{}:{:02}", s / 60, s % 60);
}

std::uint64_t whole_minutes(double seconds) {
  // Written as a negated comparison so that NaN also returns 0.
  if (!(seconds > 0)) return 0;
  // 90 seconds is 1.5 and gives 2; 29 seconds gives 0.
  double m = std::round(seconds / 60);
  if (m >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(m);
}

std::string tool_note_title(const Note& note) {
  std::string_view title = trim_white_space(note.title);
  // A title of white space alone counts as empty, here and in the summary's title.
  if (title.empty() && note.summary) title = trim_white_space(note.summary->title);
  if (title.empty()) return "(untitled)";
  return cut(title, kTitleChars);
}

std::vector<std::string> tool_speakers(const std::vector<std::string>& distinct) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < distinct.size() && i < kMaxSpeakers; ++i)
    out.push_back(cut(distinct[i], kSpeakerChars));
  return out;
}

std::vector<std::string> note_speakers(const Note& note) {
  return tool_speakers(store::distinct_speakers(note.segments));
}

Value todo_tool_json(const TodoItem& item) {
  const bool ai = item.source == Source::ai;
  return Obj()
      .add("added_by", ai ? "ai summary" : "the user")
      .add("done", item.done)
      .add("done_at", item.done_ms ? Value(local_time_text(*item.done_ms)) : Value(nullptr))
      .add("due", opt_text(item.due, 100))
      .add("owner", opt_text(item.owner, 100))
      .add("task", cut(item.task, 1000))
      .add("todo_id", (ai ? "ai:" : "mine:") + item.key)
      .take();
}

Value bookmark_tool_json(const Bookmark& b) {
  return Obj()
      .add("at", clock_text(b.at))
      .add("at_seconds", seconds_value(b.at))
      .add("id", static_cast<std::uint64_t>(b.id))
      .add("label", b.label)
      .take();
}

Result<Note> read_tool_note(store::History& history, std::int64_t id) {
  // get_note would create a missing database; a look must never do that.
  if (!history.file_exists()) return err(std::string(kNoLibrary));
  // Two layers come back: the outer one fails when the store does, the inner one is empty when no
  // note has this id. The outer must be checked first.
  auto note = store::get_note(history, id);
  if (!note) return err(store_failure(note.error()));
  if (!*note)
    return err(fmt::format(
        "There is no note with id {}. Use search_notes or list_notes to find one.", id));
  return std::move(**note);
}

Result<Value> note_tool_json(store::History& history, const GetNote& args) {
  auto loaded = read_tool_note(history, args.id.value);
  if (!loaded) return err(loaded.error());
  const Note& note = *loaded;

  Value::Array speakers;
  for (auto& s : note_speakers(note)) speakers.emplace_back(std::move(s));
  Value::Array tags;
  for (const auto& t : note.tags) tags.emplace_back(t);
  Value::Array todos;
  for (std::size_t i = 0; i < note.todos.size() && i < 200; ++i)
    todos.push_back(todo_tool_json(note.todos[i]));
  Value::Array bookmarks;
  for (std::size_t i = 0; i < note.bookmarks.size() && i < 200; ++i)
    bookmarks.push_back(bookmark_tool_json(note.bookmarks[i]));
  // Decided by the summary's text alone: if that is blank, the reply's summary is null even when
  // key points or sections exist.
  const bool has_summary = note.summary && !trim_white_space(note.summary->summary).empty();
  auto [my_notes, my_notes_cut] = cut_chars(note.my_notes, 20000);

  Obj reply;
  reply.add("id", note.id)
      .add("title", tool_note_title(note))
      .add("date", local_time_text(note.created_ms))
      .add("minutes", whole_minutes(note.seconds))
      .add("state", std::string(to_string(note.state)))
      .add("speakers", std::move(speakers))
      .add("tags", std::move(tags))
      .add("summary", has_summary ? summary_json(*note.summary) : Value(nullptr))
      .add("todos", std::move(todos))
      .add("my_notes", std::move(my_notes))
      .add("bookmarks", std::move(bookmarks));
  if (my_notes_cut) reply.add("my_notes_cut", true);
  if (note.error && !note.error->empty()) reply.add("problem", *note.error);
  // The transcript is included when the argument is absent.
  if (args.include_transcript.value_or(true)) reply.add("transcript", transcript_page(note, args));
  return reply.take();
}

}  // namespace vesko::mcp
