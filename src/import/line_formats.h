// Plain-text and Markdown transcripts in the layouts that meeting tools and recorders export:
// eight line formats are tried on every line and the one that explains the text best wins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/summary.h"

namespace vesko::import {

struct LineMatch {
  std::optional<double> start;
  std::string text;
  std::optional<std::string> speaker;
  std::size_t lines = 1;
};

// One recogniser: the match at line `i` (never a blank line), or none.
using LineRecogniser = std::optional<LineMatch> (*)(const std::vector<std::string_view>& lines,
                                                    std::size_t i);

struct LineFormat {
  std::string_view label;
  LineRecogniser match;
  bool timed;
};

// The eight formats in the order that breaks ties.
extern const LineFormat kLineFormats[8];

struct LineTranscript {
  std::string kind;
  std::optional<std::string> title;
  std::optional<std::int64_t> date_ms;
  std::vector<Segment> segments;
};

// None when no format is accepted or every segment comes out empty.
std::optional<LineTranscript> read_line_transcript(std::string_view text);

}  // namespace vesko::import
