// Cleaning rules for what people type into notes: tags, bookmark labels and plain
// transcripts. The store applies them to everything it writes; import and the AI tools
// server use the same rules.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/summary.h"

namespace vesko::store {

inline constexpr std::size_t kMaxTags = 20;
inline constexpr std::size_t kMaxTagChars = 40;
inline constexpr std::size_t kMaxLabelChars = 120;

// Each tag trimmed, without leading "#", lower-cased, its words joined by "-", cut to 40
// characters; empty and repeated tags dropped; at most the first 20 kept, in order.
std::vector<std::string> normalize_tags(const std::vector<std::string>& tags);

inline constexpr const char* kTagControlText =
    "A tag can't hold control characters. Use letters, digits and spaces.";

// The sentence that refuses `tags` when one holds a control character (NUL, escape, ...) or
// bytes that are not UTF-8; nullopt when every tag can be cleaned and kept. Spaces, tabs and
// line breaks are fine: cleaning turns them into "-".
std::optional<std::string> tags_problem(const std::vector<std::string>& tags);

// The label's words joined by single spaces, cut to 120 characters.
std::string clean_label(std::string_view label);

// One segment (no speaker, at 0) per paragraph of the text; the whole text as one segment
// when it has more than 15,000 paragraphs.
std::vector<Segment> segments_from_text(std::string_view text);

// The words said: white-space separated words, plus one for each CJK ideograph, kana or
// Hangul syllable (scripts written without spaces between words). Counting may stop after the
// turn that reaches `enough`, for callers that only ask whether there are that many.
std::uint64_t count_words(const std::vector<Segment>& segments,
                          std::uint64_t enough = std::numeric_limits<std::uint64_t>::max());
// The same count for the text of one turn.
std::uint64_t count_text_words(std::string_view text);

// The first `n` characters (Unicode scalar values) of `s`.
std::string_view first_chars(std::string_view s, std::size_t n);

}  // namespace vesko::store
