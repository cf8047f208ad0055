// Keeping every tool reply under 100,000 characters: the heaviest list loses its last items,
// one at a time, until the whole reply fits.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace vesko::mcp {

inline constexpr std::size_t kMaxToolChars = 100000;
inline constexpr std::string_view kOutputCut =
    "Some items were left out: the result was too long. Ask for less (a narrower search, a "
    "smaller limit or page).";
inline constexpr std::string_view kTooLarge = "That result is too large to return. Ask for less.";

// The JSON Pointer of the array whose elements weigh the most bytes, the first met depth first
// winning a tie; nothing when no array holds anything.
std::optional<std::string> largest_array_pointer(const json::Value& v);

// The value at a JSON Pointer, or nullptr.
json::Value* resolve_pointer(json::Value& v, std::string_view pointer);

// The reply's compact text, trimmed to fit; {"error": ...} when no trimming can make it fit.
std::string fit_tool_result(json::Value reply);

}  // namespace vesko::mcp
