// Word files as anyone may send them: cut, damaged, or other ZIP archives. Reading must end
// with a text or a refusal, and a text is always valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/text.h"
#include "import/docx.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto doc = vesko::import::read_docx(bytes);
  if (!doc) return 0;
  if (!vesko::valid_utf8(doc->text)) std::abort();
  if (doc->title && (doc->title->empty() || !vesko::valid_utf8(*doc->title))) std::abort();
  return 0;
}
