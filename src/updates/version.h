// Version texts and the release-notes page. One tolerant parser and one ordering serve both the
// what's-new decision and the choice of whether a release-notes address may point at a version.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "platform/open.h"

namespace vesko::updates {

// The running version, the project's own version number.
std::string_view running_version();

struct ParsedVersion {
  std::uint64_t epoch = 0;
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  bool release = true;  // no pre-release suffix
  // The pre-release suffix cut into runs of digits (numbers) and of anything else (texts).
  std::vector<std::variant<std::uint64_t, std::string>> pre_release;
};

// Accepts "[v...][epoch:]major[.minor[.patch]][(+|-|~)suffix]" with white space around it.
std::optional<ParsedVersion> parse_version_parts(std::string_view text);
std::strong_ordering compare_versions(const ParsedVersion& a, const ParsedVersion& b);

// The release-notes page of the maker's site.
std::string_view release_notes_page();
// The page, with "#v" and the version text as it came when the text is a version.
std::string release_notes_url(const std::optional<std::string>& version);
// Opens release_notes_url in the user's browser; the error is open_external's.
Status open_release_notes(platform::Opener& opener, const std::optional<std::string>& version);

}  // namespace vesko::updates
