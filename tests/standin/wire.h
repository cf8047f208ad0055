// What the stand-in reads off the wire besides HTTP itself: form bodies, WAV headers, query
// texts and paths, and the PKCE digest it checks Google sign-ins with.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "standin.h"

namespace vesko::standin::wire {

// The parts of a multipart/form-data body; empty when the body isn't one.
std::vector<FormPart> parse_multipart(std::string_view content_type, std::string_view body);

// The number of samples of a 16 kHz mono 16-bit PCM WAV file, or why it isn't one.
Result<std::size_t> wav_samples(std::string_view wav);

// "%41" becomes "A"; with `plus_is_space`, "+" becomes " " (form encoding).
std::string percent_decode(std::string_view text, bool plus_is_space);

// name=value pairs of a query text (without its "?"), decoded, in order.
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query);

// Whether `path` matches `pattern`, where a "*" segment of the pattern stands for any one
// segment.
bool path_matches(std::string_view pattern, std::string_view path);
// The path's segments, decoded: "/v1/notes/a%2Fb" gives {"v1", "notes", "a/b"}.
std::vector<std::string> path_segments(std::string_view path);

// base64url without padding of SHA-256(text): the S256 code challenge of a verifier. Worked
// out here again, not with the client's own code, so that a fault there can't hide itself.
std::string s256_challenge(std::string_view verifier);

// ASCII lower case, for header names and user names.
std::string lower(std::string_view text);

}  // namespace vesko::standin::wire
