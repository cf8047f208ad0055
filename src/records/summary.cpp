/*
 * Turns note content into JSON text and back, and picks the heading for a summary's action items.
 * The readers and writers add no rules of their own: they pass straight to json::parse and
 * json::write, and a reader hands parse's failure to its caller unchanged. Segment is the
 * exception on writing, since its codec builds the object key by key.
 */
#include "records/summary.h"

#include <cmath>

#include "base/text.h"

namespace vesko {

std::string_view actions_heading_text(const NoteSummary& s) {
  // A heading of only white space counts as missing. Trimming serves the test alone: " Next steps
  // " is returned with its spaces. The view points into s, so s must outlive it.
  if (s.actions_heading && !trim_white_space(*s.actions_heading).empty()) return *s.actions_heading;
  return "Action items";
}

Result<NoteSummary> read_summary(std::string_view text) {
  return json::parse<NoteSummary>(text);
}
Result<std::vector<Segment>> read_segments(std::string_view text) {
  return json::parse<std::vector<Segment>>(text);
}
Result<std::vector<Bookmark>> read_bookmarks(std::string_view text) {
  return json::parse<std::vector<Bookmark>>(text);
}
Result<std::vector<std::string>> read_strings(std::string_view text) {
  return json::parse<std::vector<std::string>>(text);
}
Result<Seen> read_seen(std::string_view text) {
  return json::parse<Seen>(text);
}

std::string write_summary(const NoteSummary& s) {
  return json::write(s);
}
std::string write_segments(const std::vector<Segment>& segments) {
  return json::write(segments);
}
std::string write_bookmarks(const std::vector<Bookmark>& bookmarks) {
  return json::write(bookmarks);
}
std::string write_strings(const std::vector<std::string>& strings) {
  return json::write(strings);
}
std::string write_seen(const Seen& s) {
  return json::write(s);
}

}  // namespace vesko

namespace vesko::json {

// The keys repeat Fields<Segment> by hand, so a field added there would be read but not written
// until it is added here too.
void Codec<Segment>::write(Writer& w, const Segment& v) {
  auto finite = [](double x) { return std::isfinite(x) ? x : 0.0; };
  w.begin_object();
  w.key("speaker");
  Codec<std::optional<std::string>>::write(w, v.speaker);
  w.key("start");
  w.f64(finite(v.start));
  w.key("end");
  w.f64(finite(v.end));
  w.key("text");
  w.string(v.text);
  w.end_object();
}

}  // namespace vesko::json
