// Times and speaker names as people write them in transcripts: "01:02:03", "[1:02]",
// "(5 min)", "Alice Smith:". The line-format and subtitle readers share these recognisers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vesko::import {

// "m:ss", "mmm:ss", "h:mm:ss" or "hhh:mm:ss", each with an optional fraction of 1 to 6 digits
// after "." or ","; seconds, or none for anything else.
std::optional<double> read_timestamp(std::string_view token);

// A time at the start of a line, bare or in brackets, and the rest of the line after it and
// any dash that follows.
std::optional<std::pair<double, std::string_view>> split_leading_timestamp(std::string_view line);

// A text that holds only a time: a timestamp, or words such as "1 hr 30 mins".
std::optional<double> read_time_mark(std::string_view text);

// Whether a piece of text reads as a person's name (a few capitalised words, not a heading
// word such as "Summary").
bool is_speaker_name(std::string_view candidate);

// The form in which speakers are stored and compared; may be empty.
std::string clean_speaker(std::string_view name);

}  // namespace vesko::import
