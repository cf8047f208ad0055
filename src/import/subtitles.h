// SRT and WebVTT subtitles: cues read with one algorithm, speakers from voice tags or from a
// name before ": ", short cues of one speaker joined into turns.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "import/transcript.h"

namespace vesko::import {

// `kind` is the label the caller chose ("SRT subtitles" or "WebVTT subtitles"); a text without
// any cue comes back as written notes instead.
TranscriptFile read_subtitles(std::string_view text, std::string_view kind,
                              std::string_view file_name);

struct CueText {
  std::string text;
  std::optional<std::string> speaker;
};
// The cue text without tags and with entities decoded; the speaker of its first voice tag.
CueText strip_cue_markup(std::string_view text);

}  // namespace vesko::import
