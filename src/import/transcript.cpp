// Refusal sentences and the cue timing test shared by the subtitle readers.
#include "import/transcript.h"

#include <fmt/format.h>

#include "import/text_scan.h"
#include "import/timestamps.h"

namespace vesko::import {

// Gives each refusal kind one fixed sentence, filling in the size or the Word reader's message,
// and reads a subtitle timing line by cutting it at the first "-->". The two functions share no
// state. An empty result from cue_times only means that the line is not a timing line; the choice
// of body reader uses that to recognise SRT.
std::string import_error_text(const TranscriptError& e) {
  using K = TranscriptError::Kind;
  switch (e.kind) {
    case K::TooLarge:
      return fmt::format("This file is {} MB; Vesko reads files up to 10 MB.", e.megabytes);
    case K::Pdf:
      return "PDFs can't be imported yet. Export it as a Word (.docx), text or Markdown file "
             "instead.";
    case K::Zip:
      return "This is a zip archive. Unzip it, then import the files inside.";
    case K::NotText:
      return "This doesn't look like a text file Vesko can read.";
    case K::Empty:
      return "The file is empty.";
    case K::Word:
      return "Couldn't read the Word file: " + e.message;
  }
  // Reached only if kind holds a value outside the enumerators, since every case above returns.
  return "The file is empty.";
}

std::optional<CueTimes> cue_times(std::string_view line) {
  std::size_t arrow = line.find("-->");
  if (arrow == line.npos) return std::nullopt;
  auto start = read_timestamp(trim(line.substr(0, arrow)));
  if (!start) return std::nullopt;
  std::string_view rest = trim_start(line.substr(arrow + 3));
  Found ws = find_white_space(rest);
  auto end = read_timestamp(ws.found() ? rest.substr(0, ws.pos) : rest);
  if (!end) return std::nullopt;
  return CueTimes{*start, *end};
}

}  // namespace vesko::import
