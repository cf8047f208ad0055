// HTML pages saved from meeting tools and note apps, read as plain text: block elements become
// lines, list items "- ", headings "#" marks; scripts and style sheets are skipped. One forward
// scan, no document tree: the readers after it only need lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vesko::import {

// Whether a decoded text file is an HTML page rather than text with some inline markup.
bool looks_like_html(std::string_view text);

struct HtmlText {
  std::string text;  // lines each ending in LF, at most one empty line between them
  std::optional<std::string> title;
};
HtmlText read_html(std::string_view page);

// Character references ("&amp;", "&#8211;", "&#x1F600;") replaced; unknown or broken ones stay
// as written.
std::string decode_entities(std::string_view text);

}  // namespace vesko::import
