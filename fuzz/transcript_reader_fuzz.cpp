// Any file a person may pick for import. The reader must refuse it or give a note body whose
// texts are valid UTF-8 and whose turns never run backwards.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "base/text.h"
#include "import/transcript_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vesko::import;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The file name also carries dates; let the input's first line choose it.
  std::string_view name = bytes.substr(0, std::min<std::size_t>(bytes.find('\n'), 64));
  auto file = parse_transcript_file(bytes, vesko::valid_utf8(name) ? name : "file.txt");
  if (!file) {
    if (import_error_text(file.error()).empty()) std::abort();
    return 0;
  }
  if (file->title && !vesko::valid_utf8(*file->title)) std::abort();
  if (auto* notes = std::get_if<MyNotes>(&file->body)) {
    if (!vesko::valid_utf8(notes->text)) std::abort();
    return 0;
  }
  double last_start = 0;
  for (const auto& s : std::get<Segments>(file->body).segments) {
    if (s.text.empty() || !vesko::valid_utf8(s.text)) std::abort();
    if (s.speaker && (s.speaker->empty() || !vesko::valid_utf8(*s.speaker))) std::abort();
    if (!(s.start >= 0) || !(s.end >= s.start)) std::abort();
    if (file->kind == kTimedKind && s.start < last_start) std::abort();
    last_start = s.start;
  }
  return 0;
}
