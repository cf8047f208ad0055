// A text that is not a transcript (minutes typed by hand, a Markdown page) becomes the note's
// own notes: a leading "# " heading gives the title, the first lines a date.
#pragma once

#include <string_view>

#include "import/transcript.h"

namespace vesko::import {

inline constexpr std::size_t kMaxNotesChars = 200'000;

TranscriptFile read_written_notes(std::string_view text);

}  // namespace vesko::import
