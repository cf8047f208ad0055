// Text placed inside HTML or WebVTT markup: the characters that would start or end markup
// become character references, so what was written reads as text and never as a tag.
#pragma once

#include <string>
#include <string_view>

namespace vesko {

// Inside an attribute value the double quote is escaped too; cue text keeps it as it stands.
enum class Quotes { kept, escaped };

// "&", "<" and ">" (and '"' with Quotes::escaped) as "&amp;", "&lt;", "&gt;" and "&quot;".
std::string escape_markup(std::string_view text, Quotes quotes = Quotes::kept);

}  // namespace vesko
