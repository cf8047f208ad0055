// One transcript turn, as the tests of several folders build notes from them.
#pragma once

#include <optional>
#include <string>

#include "records/summary.h"

namespace vesko::testing_support {

inline Segment seg(std::optional<std::string> speaker, std::string text, double start = 0,
                   double end = 0) {
  Segment s;
  s.speaker = std::move(speaker);
  s.text = std::move(text);
  s.start = start;
  s.end = end;
  return s;
}

}  // namespace vesko::testing_support
