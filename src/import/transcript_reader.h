// The front door of text import: the bytes of a transcript or notes file written elsewhere
// (plain text, Markdown, SRT, WebVTT, HTML, Word) become the body of a note, or a refusal.
// Pure: no file access, no state, safe on several worker threads at once.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "import/transcript.h"

namespace vesko::import {

inline constexpr std::size_t kMaxTranscriptBytes = 10'485'760;

// `file_name` is the last component of the file's path, extension included; only dates and the
// subtitle reader look at it.
Result<TranscriptFile, TranscriptError> parse_transcript_file(std::string_view bytes,
                                                              std::string_view file_name);

// Bytes that are not well-formed UTF-8: UTF-8 with a few damaged bytes when most of what is
// beyond ASCII decodes, else windows-1252.
std::string decode_legacy_text(std::string_view bytes);

// One character per byte, windows-1252 as the WHATWG Encoding Standard maps it.
std::string windows1252_to_utf8(std::string_view bytes);

enum class ByteOrder { Little, Big };
// UTF-16 units in the given order; broken surrogates become U+FFFD, an odd last byte is
// ignored.
std::string decode_utf16(std::string_view bytes, ByteOrder order);

// The line without control characters (tab kept); a no-break space becomes a space.
std::string clean_line(std::string_view line);

}  // namespace vesko::import
