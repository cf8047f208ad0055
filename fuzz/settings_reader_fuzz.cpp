// settings.json as anyone may have left it: whatever reads must write out and read back the
// same, so a saved file never changes a setting the person had.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "records/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = vesko::read_settings_text(text);
  if (!read) return 0;
  auto again = vesko::read_settings_text(vesko::write_settings_text(*read));
  if (!again || !(*again == *read)) std::abort();
  return 0;
}
