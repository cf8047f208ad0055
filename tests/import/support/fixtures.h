// Shared by the import tests: a fixed time zone with clock changes, Word documents built with
// the libzip writer, and read segments compared as plain turns.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "records/summary.h"

namespace vesko::import::testing {

// Europe/Berlin: UTC+1 in winter, UTC+2 in summer; in 2024 the clocks go forward on March 31
// at 02:00 and back on October 27 at 03:00.
void use_berlin_time();

// The moment of a UTC date and time, computed by the C library.
std::int64_t utc_ms(int y, int mo, int d, int h = 0, int mi = 0, int s = 0);
// A Berlin wall-clock time in winter (UTC+1) or summer (UTC+2).
inline std::int64_t winter_ms(int y, int mo, int d, int h = 12, int mi = 0, int s = 0) {
  return utc_ms(y, mo, d, h, mi, s) - 3'600'000;
}
inline std::int64_t summer_ms(int y, int mo, int d, int h = 12, int mi = 0, int s = 0) {
  return utc_ms(y, mo, d, h, mi, s) - 7'200'000;
}

struct ZipEntry {
  std::string name;
  std::string data;
  bool stored = false;  // deflated unless set
};
// The bytes of a ZIP archive holding the entries.
std::string make_zip(const std::vector<ZipEntry>& entries);

// A Word document whose body XML is `body` (inside w:body) and, when given, core properties.
std::string make_docx(const std::string& body, const std::string& core_xml = {});

// "<w:p><w:r><w:t>text</w:t></w:r></w:p>"
std::string paragraph(const std::string& text);

// A read segment's speaker, times and text, comparable and printable in failures.
struct Turn {
  std::optional<std::string> speaker;
  double start;
  double end;
  std::string text;
  bool operator==(const Turn&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Turn& t);
std::vector<Turn> turns(const std::vector<Segment>& segments);

}  // namespace vesko::import::testing
