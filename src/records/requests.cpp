/*
 * Turns settings, transcript segments and passage kinds into the forms that the service and the
 * pages take. transcribe_options builds the options, splitting the vocabulary text on the way, and
 * those are then written either as a JSON frame or as form parts. The summary body and the hit
 * places do not depend on that path.
 */
#include "records/requests.h"

#include <cmath>

#include "base/text.h"

namespace vesko {

// Order and duplicates are kept. "lien, writ\n\n" splits into "lien", " writ" and two empty
// pieces, and gives the entries "lien" and "writ".
std::vector<std::string> vocabulary_list(std::string_view text) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find_first_of(",\n", start);
    const std::string_view piece =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const std::string_view trimmed = trim_white_space(piece);
    if (!trimmed.empty()) entries.emplace_back(trimmed);
    if (end == std::string_view::npos) break;
    // At most text.size(), so the next substr cannot throw; after a trailing separator it yields
    // an empty piece, which is dropped.
    start = end + 1;
  }
  return entries;
}

TranscribeOptions transcribe_options(const Settings& settings) {
  // Filled by position: swapping the last two flags would still compile.
  return {settings.language, vocabulary_list(settings.vocabulary), settings.cleanup,
          settings.accurate};
}

std::string stream_start_frame(const TranscribeOptions& o) {
  // Keys are written in the order of these calls, so a new one must be inserted at its sorted
  // place.
  json::Writer w;
  w.begin_object();
  w.key("accurate");
  w.boolean(o.accurate);
  w.key("cleanup");
  w.boolean(o.cleanup);
  w.key("language");
  json::Codec<std::optional<std::string>>::write(w, o.language);
  w.key("type");
  w.string("start");
  w.key("vocabulary");
  json::Codec<std::vector<std::string>>::write(w, o.vocabulary);
  w.end_object();
  return w.take();
}

std::vector<std::pair<std::string, std::string>> transcribe_form_parts(const TranscribeOptions& o) {
  std::vector<std::pair<std::string, std::string>> parts;
  if (o.language) parts.emplace_back("language", *o.language);
  if (!o.vocabulary.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < o.vocabulary.size(); ++i) {
      // Entries from vocabulary_list contain no line feed, so the joined text splits back
      // unambiguously.
      if (i) joined += '\n';
      joined += o.vocabulary[i];
    }
    parts.emplace_back("vocabulary", std::move(joined));
  }
  parts.emplace_back("cleanup", o.cleanup ? "true" : "false");
  parts.emplace_back("accurate", o.accurate ? "true" : "false");
  return parts;
}

std::string summary_request_body(const std::vector<Segment>& segments,
                                 const std::optional<std::string>& style) {
  // Times that are not finite go out as 0, as the stored form has them.
  auto finite = [](double x) { return std::isfinite(x) ? x : 0.0; };
  json::Writer w;
  w.begin_object();
  w.key("segments");
  w.begin_array();
  for (const auto& s : segments) {
    w.begin_object();
    w.key("end");
    w.f64(finite(s.end));
    w.key("speaker");
    json::Codec<std::optional<std::string>>::write(w, s.speaker);
    w.key("start");
    w.f64(finite(s.start));
    w.key("text");
    w.string(s.text);
    w.end_object();
  }
  w.end_array();
  // Only an unset style drops the key; an empty string is still written.
  if (style) {
    w.key("style");
    w.string(*style);
  }
  w.end_object();
  return w.take();
}

HitPlace hit_place(Kind k) {
  switch (k) {
    case Kind::note:
      return {"note", "transcript", "transcript"};
    case Kind::summary:
      return {"note", "summary", "notes"};
    case Kind::mine:
      return {"note", "notes", "notes"};
    case Kind::todo:
      return {"note", "to-do", "notes"};
    case Kind::bookmark:
      return {"note", "bookmark", "transcript"};
    case Kind::dictation:
      return {"dictation", "dictation", "notes"};
  }
  // For a value outside the enumerators, the same answer as for a note.
  return {"note", "transcript", "transcript"};
}

}  // namespace vesko
