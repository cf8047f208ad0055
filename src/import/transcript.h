// What a transcript or notes file written elsewhere gives a note, and why such a file is
// refused. Every reader in this folder returns these; the import shows the sentences.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "records/summary.h"

namespace vesko::import {

inline constexpr std::string_view kWebVttKind = "WebVTT subtitles";
inline constexpr std::string_view kSrtKind = "SRT subtitles";
inline constexpr std::string_view kTimedKind = "Transcript with times";
inline constexpr std::string_view kSpeakersKind = "Transcript with speakers";
inline constexpr std::string_view kNotesKind = "Written notes";

// The note's transcript, in order.
struct Segments {
  std::vector<Segment> segments;
};
// The user's own notes; the note has no transcript.
struct MyNotes {
  std::string text;
};
using TranscriptBody = std::variant<Segments, MyNotes>;

struct TranscriptFile {
  TranscriptBody body;
  std::optional<std::int64_t> date_ms;  // when the meeting took place
  std::optional<std::string> title;
  std::string kind;        // one of the five labels above
  bool truncated = false;  // written notes cut to their length limit
};

struct TranscriptError {
  enum class Kind { TooLarge, Pdf, Zip, NotText, Empty, Word };
  Kind kind = Kind::Empty;
  std::uint64_t megabytes = 0;  // TooLarge
  std::string message;          // Word

  static TranscriptError too_large(std::uint64_t mb) { return {Kind::TooLarge, mb, {}}; }
  static TranscriptError pdf() { return {Kind::Pdf, 0, {}}; }
  static TranscriptError zip() { return {Kind::Zip, 0, {}}; }
  static TranscriptError not_text() { return {Kind::NotText, 0, {}}; }
  static TranscriptError empty() { return {Kind::Empty, 0, {}}; }
  static TranscriptError word(std::string message) { return {Kind::Word, 0, std::move(message)}; }
};

// The sentence shown to the user.
std::string import_error_text(const TranscriptError& e);

struct CueTimes {
  double start = 0;
  double end = 0;
};

// A subtitle timing line "00:00:01,000 --> 00:00:02,500 align:start": its start and end in
// seconds; cue settings after the end are ignored.
std::optional<CueTimes> cue_times(std::string_view line);

}  // namespace vesko::import
