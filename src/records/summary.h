// A note's content: its summary, its transcript turns and its bookmarks, plus the what's-new
// marker. Each record has one JSON form, the same for the service's replies, the store's
// columns, the pages and update-notice.json: no stored variant, no alias keys, unknown keys
// skipped everywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace vesko {

struct ActionItem {
  std::string task;
  std::optional<std::string> owner;
  std::optional<std::string> due;
};

struct SectionItem {
  std::string text;
  std::optional<double> at;  // seconds into the recording
};

struct SummarySection {
  std::string heading;
  std::vector<SectionItem> items;
};

struct NoteSummary {
  std::string style;  // empty: written before styles existed, counts as "general"
  std::string title;
  std::string summary;
  std::vector<std::string> key_points;
  std::vector<ActionItem> action_items;
  std::vector<std::string> suggested_tags;
  std::vector<SummarySection> sections;
  std::optional<std::string> actions_heading;
};

// The heading every renderer uses for a summary's action items.
std::string_view actions_heading_text(const NoteSummary& s);

struct Segment {
  std::optional<std::string> speaker;
  double start = 0;  // seconds from the start of the recording
  double end = 0;
  std::string text;
};

struct Bookmark {
  std::uint32_t id = 0;  // unique within its note
  double at = 0;         // seconds from the start of the recording
  std::string label;
};

// The content of update-notice.json.
struct Seen {
  std::optional<std::string> whats_new_seen;
};

// Column and file texts. Each reader gives the value or the JSON reader's failure text; one bad
// element fails the whole list.
Result<NoteSummary> read_summary(std::string_view text);
Result<std::vector<Segment>> read_segments(std::string_view text);
Result<std::vector<Bookmark>> read_bookmarks(std::string_view text);
Result<std::vector<std::string>> read_strings(std::string_view text);
Result<Seen> read_seen(std::string_view text);

std::string write_summary(const NoteSummary& s);
std::string write_segments(const std::vector<Segment>& segments);
std::string write_bookmarks(const std::vector<Bookmark>& bookmarks);
std::string write_strings(const std::vector<std::string>& strings);
std::string write_seen(const Seen& s);

}  // namespace vesko

namespace vesko::json {

template <>
struct Fields<ActionItem> {
  static constexpr std::string_view name = "ActionItem";
  static constexpr auto list =
      std::tuple{opt("task", &ActionItem::task), opt("owner", &ActionItem::owner),
                 opt("due", &ActionItem::due)};
};

template <>
struct Fields<SectionItem> {
  static constexpr std::string_view name = "SectionItem";
  static constexpr auto list = std::tuple{opt("text", &SectionItem::text),
                                          opt("at", &SectionItem::at).omit_if(&is_unset<double>)};
};

template <>
struct Fields<SummarySection> {
  static constexpr std::string_view name = "SummarySection";
  static constexpr auto list =
      std::tuple{opt("heading", &SummarySection::heading), opt("items", &SummarySection::items)};
};

template <>
struct Fields<NoteSummary> {
  static constexpr std::string_view name = "NoteSummary";
  static constexpr auto list = std::tuple{
      opt("style", &NoteSummary::style).omit_if(&is_empty<std::string>),
      opt("title", &NoteSummary::title),
      opt("summary", &NoteSummary::summary),
      opt("key_points", &NoteSummary::key_points),
      opt("action_items", &NoteSummary::action_items),
      opt("suggested_tags", &NoteSummary::suggested_tags),
      opt("sections", &NoteSummary::sections).omit_if(&is_empty<std::vector<SummarySection>>),
      opt("actions_heading", &NoteSummary::actions_heading).omit_if(&is_unset<std::string>)};
};

template <>
struct Fields<Segment> {
  static constexpr std::string_view name = "Segment";
  static constexpr auto list =
      std::tuple{opt("speaker", &Segment::speaker), req("start", &Segment::start),
                 req("end", &Segment::end), req("text", &Segment::text)};
};

// Read through Fields; written by hand so that a start or end that is not finite comes out as
// 0 rather than null. A null there would make the whole transcript unreadable, and the store
// would then save it back as an empty list.
template <>
struct Codec<Segment> {
  static void read(Reader& r, Segment& v) { detail::read_record(r, v); }
  static void write(Writer& w, const Segment& v);
};

template <>
struct Fields<Bookmark> {
  static constexpr std::string_view name = "Bookmark";
  static constexpr auto list = std::tuple{req("id", &Bookmark::id), req("at", &Bookmark::at),
                                          opt("label", &Bookmark::label)};
};

template <>
struct Fields<Seen> {
  static constexpr std::string_view name = "Seen";
  static constexpr auto list = std::tuple{opt("whats_new_seen", &Seen::whats_new_seen)};
};

}  // namespace vesko::json
