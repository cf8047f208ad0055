// Reads arbitrary bytes as an untyped value and as a small record. Whatever reads must write
// out and read back to the same thing, compact and pretty alike.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace {

struct Part {
  std::string speaker;
  double start = 0;
  // Stays empty when the input gives no end, so a missing end and an end of 0 compare as
  // different.
  std::optional<double> end;
  // round_trip relies on this comparison, and a NaN never equals itself, so a reader that let one
  // into start or end would abort the run.
  bool operator==(const Part&) const = default;
};

struct Row {
  std::int64_t id = 0;
  std::string title;
  std::uint32_t count = 0;
  std::vector<float> weights;
  std::optional<std::vector<Part>> parts;
  bool done = false;
  std::vector<std::string> tags;
  bool operator==(const Row&) const = default;
};

}  // namespace

template <>
struct vesko::json::Fields<Part> {
  static constexpr std::string_view name = "Part";
  static constexpr auto list =
      std::tuple{json::opt("speaker", &Part::speaker), json::req("start", &Part::start),
                 json::opt("end", &Part::end)};
};

template <>
struct vesko::json::Fields<Row> {
  static constexpr std::string_view name = "Row";
  // An empty tags list may be left out when writing, so its absence has to read back as an empty
  // vector for the records to compare equal.
  static constexpr auto list = std::tuple{json::req("id", &Row::id),
                                          json::opt("title", &Row::title),
                                          json::opt("count", &Row::count),
                                          json::opt("weights", &Row::weights),
                                          json::opt("parts", &Row::parts),
                                          json::opt("done", &Row::done),
                                          json::opt("tags", &Row::tags).omit_if(json::is_empty)};
};

namespace {

template <class T>
void round_trip(std::string_view text) {
  using namespace vesko;
  auto first = json::parse_detailed<T>(text);
  if (!first.ok()) {
    const json::Error& e = first.error();
    // A refusal needs a message, a line counted from 1 and a column within the input's length, so
    // empty input allows only column 0.
    if (e.message.empty() || e.line == 0 || e.column > text.size()) std::abort();
    return;
  }
  for (const std::string& out : {json::write(*first), json::write_pretty(*first)}) {
    // Compared with the first value and not with the input text, whose spacing may differ from
    // what is written.
    auto again = json::parse<T>(out);
    if (!again.ok() || !(*again == *first)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<vesko::json::Value>(text);
  round_trip<Row>(text);
  round_trip<std::vector<Row>>(text);
  return 0;
}
