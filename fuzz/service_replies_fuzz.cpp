// Every reply body the service may send, read as each record that reads one. The transcript
// and summary forms are also stored, so those must write out and read back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "records/service.h"
#include "records/summary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vesko;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)json::parse<Login>(text);
  (void)json::parse<ErrorBody>(text);
  (void)json::parse<GoogleConfig>(text);
  (void)json::parse<NotesChunk>(text);
  (void)json::parse<ServerMsg>(text);
  (void)json::parse<NotesStatus>(text);
  if (auto segments = read_segments(text)) {
    auto again = read_segments(write_segments(*segments));
    if (!again || again->size() != segments->size()) std::abort();
  }
  if (auto summary = read_summary(text)) {
    if (!read_summary(write_summary(*summary))) std::abort();
  }
  return 0;
}
