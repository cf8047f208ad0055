// Written notes.
#include "import/written_notes.h"

#include "base/text.h"
#include "import/text_scan.h"
#include "import/transcript_dates.h"
#include "store/text_rules.h"

namespace vesko::import {

// Makes a note out of text that no other reader claimed, and always succeeds. A leading heading is
// taken out of the body first, so the date is sought only in the eight lines after it, blank ones
// included. Title and date stay empty when nothing fits.
TranscriptFile read_written_notes(std::string_view text) {
  std::string_view body = trim(text);
  std::optional<std::string> title;

  std::size_t lf = body.find('\n');
  std::string_view first = body.substr(0, lf);
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  if (first.size() > 1 && first.starts_with("# ")) {
    std::string_view candidate = trim(first.substr(2));
    // A longer heading is not used as a title and stays in the body as ordinary text.
    if (!candidate.empty() && count_code_points(candidate) <= 200) {
      title = std::string(candidate);
      std::string_view rest = lf == body.npos ? std::string_view{} : body.substr(lf + 1);
      while (!rest.empty() && rest.front() == '\n') rest.remove_prefix(1);
      body = trim(rest);
    }
  }

  std::optional<std::int64_t> date;
  std::size_t pos = 0;
  for (int i = 0; i < 8 && pos <= body.size() && !date; ++i) {
    std::size_t end = body.find('\n', pos);
    std::string_view line = body.substr(pos, end == body.npos ? body.npos : end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    date = read_date_line(line);
    if (end == body.npos) break;
    pos = end + 1;
  }

  TranscriptFile out;
  std::string_view kept = store::first_chars(body, kMaxNotesChars);
  // kept is the start of body, so fewer bytes means that something was cut off.
  out.truncated = kept.size() < body.size();
  out.body = MyNotes{std::string(kept)};
  out.title = std::move(title);
  out.date_ms = date;
  out.kind = std::string(kNotesKind);
  return out;
}

}  // namespace vesko::import
