// The ZIP container is libzip's; the XML is scanned by hand because only run texts and a few
// line-breaking elements matter, and the parts can be large.
#include "import/docx.h"

#include <zip.h>

#include <memory>

#include "base/text.h"
#include "import/html.h"
#include "import/text_scan.h"
#include "import/transcript_dates.h"

namespace vesko::import {

namespace {

struct ZipCloser {
  // Discarding closes the archive without writing anything back, which suits one that is only
  // read.
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileCloser>;

// The archive reader's error, worded by what went wrong.
std::string zip_error_text(zip_error_t* error) {
  // Copied because the text belongs to the error object, which read_docx finalises right after
  // this call.
  std::string detail = zip_error_strerror(error);
  switch (zip_error_code_zip(error)) {
    case ZIP_ER_NOZIP:
    case ZIP_ER_INCONS:
    case ZIP_ER_CRC:
    case ZIP_ER_EOF:
      return "invalid Zip archive: " + detail;
    case ZIP_ER_MULTIDISK:
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
    case ZIP_ER_OPNOTSUPP:
      return "unsupported Zip archive: " + detail;
    case ZIP_ER_COMPNOTSUPP:
      return "compression method not supported: " + detail;
    default:
      return "i/o error: " + detail;
  }
}

struct Part {
  enum class State { Missing, Read, Failed } state = State::Missing;
  std::string text;  // the part when read, else the failure message
};

// Keeps a part that is absent apart from one that is there but can't be read, since read_docx
// treats the two differently for the document.
Part read_docx_part(zip_t* archive, const char* name) {
  zip_int64_t index = zip_name_locate(archive, name, ZIP_FL_ENC_RAW);
  if (index < 0) return {};
  ZipFilePtr file(zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0));
  if (!file) return {Part::State::Failed, zip_error_text(zip_get_error(archive))};
  std::string data;
  char buf[65536];
  // The cap counts unpacked bytes as they arrive, not a size the archive declares. A longer part
  // is cut at the cap and still returned as Read.
  while (data.size() < kDocxPartCap) {
    zip_uint64_t want = std::min<zip_uint64_t>(sizeof buf, kDocxPartCap - data.size());
    zip_int64_t n = zip_fread(file.get(), buf, want);
    if (n < 0) return {Part::State::Failed, zip_error_strerror(zip_file_get_error(file.get()))};
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  return {Part::State::Read, decode_utf8_lossy(data)};
}

// Reads exactly `len` ASCII digits; a range past the end gives none, so a result also proves that
// the text reaches at + len.
std::optional<unsigned> fixed_digits(std::string_view s, std::size_t at, std::size_t len) {
  if (at + len > s.size()) return std::nullopt;
  unsigned v = 0;
  for (std::size_t i = at; i < at + len; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return v;
}

}  // namespace

std::optional<std::int64_t> read_rfc3339_ms(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
  auto y = fixed_digits(s, 0, 4), mo = fixed_digits(s, 5, 2), d = fixed_digits(s, 8, 2);
  auto h = fixed_digits(s, 11, 2), mi = fixed_digits(s, 14, 2), se = fixed_digits(s, 17, 2);
  // The digit checks come first: seconds read at 17 and 18 prove at least 19 characters, which
  // makes the separator indexes valid.
  if (!y || !mo || !d || !h || !mi || !se || s[4] != '-' || s[7] != '-' || s[13] != ':' ||
      s[16] != ':' || (s[10] != 'T' && s[10] != 't' && s[10] != ' '))
    return std::nullopt;
  CivilDate date{*y, *mo, *d};
  // Second 60, a leap second, is accepted and counts as the first second of the next minute.
  if (!is_real_date(date) || *h > 23 || *mi > 59 || *se > 60) return std::nullopt;
  std::size_t pos = 19;
  std::int64_t millis = 0;
  if (pos < s.size() && s[pos] == '.') {
    std::size_t digits = 0;
    // Digits after the third are consumed but dropped, and shorter fractions are scaled up below:
    // .5 gives 500 and .123987 gives 123.
    for (++pos; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos, ++digits)
      if (digits < 3) millis = millis * 10 + (s[pos] - '0');
    if (digits == 0) return std::nullopt;
    for (std::size_t i = digits; i < 3; ++i) millis *= 10;
  }
  std::int64_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    auto oh = fixed_digits(s, pos + 1, 2), om = fixed_digits(s, pos + 4, 2);
    // Minutes found at pos + 4 prove that the colon's index is inside the text, so they are tested
    // before it.
    if (!oh || !om || s[pos + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    offset = static_cast<std::int64_t>(*oh * 60 + *om) * 60 * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // The offset is subtracted to reach UTC: 01:30:00+01:30 is 5,400 s into the day less 5,400 s, so
  // midnight of that date.
  std::int64_t seconds = days_from_civil(date) * 86400 + *h * 3600 + *mi * 60 + *se - offset;
  return seconds * 1000 + millis;
}

// Finds the first such element by plain search. Its text starts after the next closing bracket, so
// attributes on the start tag are skipped. An element without an end tag, such as a self-closing
// one, gives none.
std::optional<std::string> xml_element_text(std::string_view xml, std::string_view name) {
  std::string open = "<" + std::string(name);
  std::size_t start = xml.find(open);
  if (start == xml.npos) return std::nullopt;
  std::size_t gt = xml.find('>', start);
  if (gt == xml.npos) return std::nullopt;
  std::string close = "</" + std::string(name) + ">";
  std::size_t end = xml.find(close, gt + 1);
  if (end == xml.npos) return std::nullopt;
  return std::string(trim(decode_entities(xml.substr(gt + 1, end - gt - 1))));
}

// Goes from tag to tag and drops any characters outside w:t. Unfinished markup ends the scan, and
// the text gathered so far is returned.
std::string scan_document_xml(std::string_view xml) {
  std::string out;
  bool in_fallback = false;
  std::size_t pos = 0;
  for (;;) {
    std::size_t lt = xml.find('<', pos);
    if (lt == xml.npos) break;
    std::size_t gt = xml.find('>', lt + 1);
    if (gt == xml.npos) break;
    std::string_view tag = xml.substr(lt + 1, gt - lt - 1);
    pos = gt + 1;
    bool closing = !tag.empty() && tag.front() == '/';
    bool self_closing = !tag.empty() && tag.back() == '/';
    std::string_view name = tag;
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    // The name ends at the first slash or white space, so w:br/ and w:br w:type="page"/ both give
    // w:br. With neither present, end stays npos and the whole tag is the name.
    std::size_t end = name.find('/');
    Found ws = find_white_space(name);
    if (ws.found() && ws.pos < end) end = ws.pos;
    name = name.substr(0, end);

    if (name == "mc:Fallback") {
      // Fallback content repeats, for older readers, what the preferred choice already holds, so
      // reading both would double the text. A self-closing one must not set the flag, because no
      // end tag would follow to clear it.
      if (!self_closing) in_fallback = !closing;
      continue;
    }
    if (in_fallback) continue;
    if (name == "w:t") {
      // A self-closing w:t has no end tag of its own; searching for one would run into a later run
      // and take the markup between as text.
      if (closing || self_closing) continue;
      std::size_t close = xml.find("</w:t>", pos);
      if (close == xml.npos) break;
      out += decode_entities(xml.substr(pos, close - pos));
      pos = close + 6;
    } else if (name == "w:p") {
      // The break comes with the end tag, so it follows the paragraph's runs.
      if (closing) out += '\n';
    } else if (name == "w:br") {
      if (!closing) out += '\n';
    } else if (name == "w:tab") {
      if (!closing) out += "  ";
    } else if (name == "w:numPr") {
      // Numbering properties stand ahead of the paragraph's runs, so the dash lands at the start
      // of the item's text.
      if (!closing) out += "- ";
    }
  }
  return out;
}

Result<DocxText, TranscriptError> read_docx(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves ownership of the buffer with the caller: libzip reads `bytes` in place, so they
  // must stay valid until the archive is closed on return.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    std::string text = zip_error_text(&error);
    zip_error_fini(&error);
    return err(TranscriptError::word(std::move(text)));
  }
  ZipPtr archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!archive) {
    // The archive takes over the source only when opening succeeds; after a failure it must be
    // freed here.
    zip_source_free(source);
    std::string text = zip_error_text(&error);
    zip_error_fini(&error);
    return err(TranscriptError::word(std::move(text)));
  }
  zip_error_fini(&error);

  Part document = read_docx_part(archive.get(), "word/document.xml");
  if (document.state == Part::State::Missing) return err(TranscriptError::zip());
  if (document.state == Part::State::Failed)
    return err(TranscriptError::word(std::move(document.text)));
  Part core = read_docx_part(archive.get(), "docProps/core.xml");
  // Only the document part is required. Missing or unreadable properties become an empty view, in
  // which both lookups below find nothing, so the text is still returned without title or date.
  std::string_view properties = core.state == Part::State::Read ? core.text : std::string_view{};

  DocxText out;
  out.text = scan_document_xml(document.text);
  if (auto title = xml_element_text(properties, "dc:title"); title && !title->empty())
    out.title = std::move(*title);
  if (auto created = xml_element_text(properties, "dcterms:created"))
    out.date_ms = read_rfc3339_ms(*created);
  return out;
}

}  // namespace vesko::import
