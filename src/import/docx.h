// Word documents: the text of "word/document.xml" and the title and creation date of
// "docProps/core.xml", read from the archive in memory. Nothing else of the package is opened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "import/transcript.h"

namespace vesko::import {

// The most of any one part that is decompressed; the rest is left unread.
inline constexpr std::size_t kDocxPartCap = 41'943'040;

struct DocxText {
  std::string text;
  std::optional<std::string> title;
  std::optional<std::int64_t> date_ms;
};

// `Zip` for an archive without a document part, `Word` when the archive or the part can't be
// read.
Result<DocxText, TranscriptError> read_docx(std::string_view bytes);

// The text of the first element `name` (a prefix match on the tag name), entities decoded and
// trimmed; none when it has no closing tag.
std::optional<std::string> xml_element_text(std::string_view xml, std::string_view name);

// The plain text of a document part: run texts, line feeds for paragraphs and breaks, "- "
// before list items.
std::string scan_document_xml(std::string_view xml);

// An RFC 3339 date and time with an offset ("2024-03-01T09:30:00+01:00"), in milliseconds.
std::optional<std::int64_t> read_rfc3339_ms(std::string_view text);

}  // namespace vesko::import
