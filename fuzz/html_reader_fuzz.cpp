// Pages saved from anywhere: whatever the markup, the plain text comes out as lines without
// runs of empty lines, and decoding references never breaks valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/text.h"
#include "import/html.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view page(reinterpret_cast<const char*>(data), size);
  if (!vesko::valid_utf8(page)) return 0;
  (void)vesko::import::looks_like_html(page);
  auto html = vesko::import::read_html(page);
  const std::string& t = html.text;
  if (!vesko::valid_utf8(t)) std::abort();
  if (!t.empty() && (t.front() == '\n' || t.back() != '\n')) std::abort();
  if (t.find("\n\n\n") != std::string::npos) std::abort();
  if (html.title && (html.title->empty() || !vesko::valid_utf8(*html.title))) std::abort();
  if (!vesko::valid_utf8(vesko::import::decode_entities(page))) std::abort();
  return 0;
}
