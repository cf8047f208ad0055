// Size and signature checks, encoding detection, line normalisation, and the choice of the
// reader of the body.
#include "import/transcript_reader.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "import/docx.h"
#include "import/html.h"
#include "import/line_formats.h"
#include "import/subtitles.h"
#include "import/text_scan.h"
#include "import/transcript_dates.h"
#include "import/written_notes.h"
#include "store/text_rules.h"

namespace vesko::import {

namespace {

// Takes the bytes of an import through a fixed series of steps: size limit, signature and
// encoding, HTML to text, line clean-up, and the choice of a body reader. parse_transcript_file
// runs them in that order, and each step works on the UTF-8 text left by the one before. A title
// or date found in the body wins over the document's own, and the date in the file name is the
// last resort. Refusals are returned as TranscriptError values.
constexpr std::size_t kSniffBytes = 8192;
constexpr std::size_t kBodyTestChars = 4000;

// The code points that windows-1252 gives bytes 80 to 9F; the five it leaves undefined keep
// their C1 control.
constexpr std::array<char32_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool begins(std::string_view bytes, std::string_view sig) {
  return bytes.starts_with(sig);
}

std::optional<std::string> utf16_without_mark(std::string_view bytes) {
  // With fewer than four pairs the shares of zero bytes below would say little, so such input is
  // left to the later tests.
  if (bytes.size() < 8) return std::nullopt;
  std::size_t n = std::min(bytes.size(), kSniffBytes);
  std::size_t pairs = n / 2;
  std::size_t even = 0, odd = 0;
  for (std::size_t i = 0; i < 2 * pairs; ++i) {
    if (bytes[i] != 0) continue;
    (i % 2 == 0 ? even : odd)++;
  }
  // Mostly Latin text in UTF-16 has zero high bytes, at odd offsets when little-endian. At least
  // 30% of the pairs must have a zero there and under 2% on the other side: of 4096 pairs, 1229 or
  // more against 81 or fewer.
  if (10 * odd >= 3 * pairs && 50 * even < pairs) return decode_utf16(bytes, ByteOrder::Little);
  if (10 * even >= 3 * pairs && 50 * odd < pairs) return decode_utf16(bytes, ByteOrder::Big);
  return std::nullopt;
}

// Line ends made LF, every line cleaned and stripped of trailing whitespace, blank lines at
// both ends dropped, one LF at the end.
std::string normalise(std::string_view text) {
  std::string lf;
  lf.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      lf += '\n';
      // CR LF counts as one line end; a CR alone also ends a line.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      lf += text[i];
    }
  }
  std::string out;
  out.reserve(lf.size() + 1);
  std::size_t pos = 0;
  for (;;) {
    std::size_t cut = lf.find('\n', pos);
    std::string_view piece = std::string_view(lf).substr(pos, cut == lf.npos ? lf.npos : cut - pos);
    // Cleaning comes first: it turns no-break spaces into spaces and can uncover white space that
    // stood before a control character, and trim_end then removes both.
    out += trim_end(clean_line(piece));
    if (cut == lf.npos) break;
    out += '\n';
    pos = cut + 1;
  }
  std::size_t first = out.find_first_not_of('\n');
  // Text of blank lines only becomes a single LF, which parse_transcript_file then tests for
  // emptiness.
  if (first == out.npos) return "\n";
  std::size_t last = out.find_last_not_of('\n');
  return out.substr(first, last - first + 1) + '\n';
}

// The tests run from the most specific sign to none: the WEBVTT header, then a line of digits
// followed by a timing line for SRT, then the line formats. What is left becomes written notes, so
// this step refuses nothing.
TranscriptFile read_body(const std::string& text, std::string_view file_name) {
  std::string_view head = store::first_chars(text, kBodyTestChars);
  std::vector<std::string_view> non_blank;
  for (std::string_view line : split_lines(head)) {
    if (!is_blank(line)) non_blank.push_back(line);
    if (non_blank.size() == 2) break;
  }
  if (!non_blank.empty() && trim_start(non_blank[0]).starts_with("WEBVTT"))
    return read_subtitles(text, kWebVttKind, file_name);
  if (non_blank.size() == 2 && all_ascii_digits(trim(non_blank[0])) && cue_times(non_blank[1]))
    return read_subtitles(text, kSrtKind, file_name);
  if (auto lines = read_line_transcript(text)) {
    TranscriptFile out;
    out.body = Segments{std::move(lines->segments)};
    out.date_ms = lines->date_ms;
    out.title = std::move(lines->title);
    out.kind = std::move(lines->kind);
    return out;
  }
  return read_written_notes(text);
}

}  // namespace

std::string windows1252_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    // Outside 80 to 9F a windows-1252 byte equals its code point, so only that range needs the
    // table.
    append_utf8(out, b >= 0x80 && b <= 0x9F ? kHigh[b - 0x80] : static_cast<char32_t>(b));
  }
  return out;
}

std::string decode_legacy_text(std::string_view bytes) {
  std::string text = decode_utf8_lossy(bytes);
  std::size_t replaced = 0, beyond_ascii = 0;
  for (Utf8Iter it(text); !it.done(); it.next()) {
    // A U+FFFD that the input itself contains counts as damage too.
    if (it.code_point() == 0xFFFD)
      ++replaced;
    else if (it.code_point() > 0x7F)
      ++beyond_ascii;
  }
  // Three good characters beyond ASCII are needed for each replaced one. With 10 replaced, 30 good
  // ones keep the text as UTF-8, without the damaged places; 29 send the original bytes to
  // windows-1252.
  if (beyond_ascii > 0 && beyond_ascii >= 3 * replaced) {
    std::string out;
    out.reserve(text.size());
    for (Utf8Iter it(text); !it.done(); it.next())
      if (it.code_point() != 0xFFFD) out += std::string_view(text).substr(it.offset(), it.length());
    return out;
  }
  return windows1252_to_utf8(bytes);
}

std::string decode_utf16(std::string_view bytes, ByteOrder order) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t units = bytes.size() / 2;
  auto unit = [&](std::size_t k) -> char32_t {
    auto a = static_cast<unsigned char>(bytes[2 * k]),
         b = static_cast<unsigned char>(bytes[2 * k + 1]);
    return order == ByteOrder::Little ? (b << 8 | a) : (a << 8 | b);
  };
  for (std::size_t k = 0; k < units; ++k) {
    char32_t u = unit(k);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (k + 1 < units) {
        char32_t low = unit(k + 1);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          // Each half of a pair carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
          // 0x1F600.
          append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
          ++k;
          continue;
        }
      }
      // The unit after a lone high surrogate is not consumed; the next round reads it in its own
      // right.
      append_utf8(out, 0xFFFD);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

std::string clean_line(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (Utf8Iter it(line); !it.done(); it.next()) {
    char32_t c = it.code_point();
    // 7F to 9F fall between the accepted ranges, so the C1 controls that windows1252_to_utf8 lets
    // through are dropped here.
    if (c == 0xA0)
      out += ' ';
    else if (c == '\t' || (c >= 0x20 && c <= 0x7E) || c > 0xA0)
      out += line.substr(it.offset(), it.length());
  }
  return out;
}

Result<TranscriptFile, TranscriptError> parse_transcript_file(std::string_view bytes,
                                                              std::string_view file_name) {
  if (bytes.size() > kMaxTranscriptBytes)
    return err(TranscriptError::too_large(bytes.size() / 1'048'576));

  std::string text;
  std::optional<std::string> document_title;
  std::optional<std::int64_t> document_date;
  bool word = false;
  if (bytes.size() >= 4 && begins(bytes, "%PDF")) return err(TranscriptError::pdf());
  if (bytes.size() >= 4 && begins(bytes, std::string_view("PK\x03\x04", 4))) {
    // A .docx is itself a zip archive, so the signature can't tell them apart; read_docx decides,
    // and its error is passed on.
    auto docx = read_docx(bytes);
    if (!docx) return err(std::move(docx).error());
    text = std::move(docx->text);
    document_title = std::move(docx->title);
    document_date = docx->date_ms;
    word = true;
  } else if (begins(bytes, "\xEF\xBB\xBF")) {
    // The byte order mark is cut off before decoding. Left in, it would survive clean_line and
    // stand in front of "WEBVTT", hiding the header from read_body.
    text = decode_utf8_lossy(bytes.substr(3));
  } else if (begins(bytes, "\xFF\xFE")) {
    text = decode_utf16(bytes.substr(2), ByteOrder::Little);
  } else if (begins(bytes, "\xFE\xFF")) {
    text = decode_utf16(bytes.substr(2), ByteOrder::Big);
  } else if (auto utf16 = utf16_without_mark(bytes)) {
    text = std::move(*utf16);
  } else {
    std::string_view head = bytes.substr(0, kSniffBytes);
    // Has to come after the UTF-16 test, because UTF-16 text is full of zero bytes. Up to eight
    // are tolerated here, and clean_line removes them later.
    if (std::count(head.begin(), head.end(), '\0') > 8) return err(TranscriptError::not_text());
    text = valid_utf8(bytes) ? std::string(bytes) : decode_legacy_text(bytes);
  }

  // Word text has already been extracted, so a document that quotes HTML is not parsed as a page.
  if (!word && looks_like_html(text)) {
    HtmlText page = read_html(text);
    text = std::move(page.text);
    document_title = std::move(page.title);
  }

  text = normalise(text);
  if (is_blank(text)) return err(TranscriptError::empty());

  std::optional<std::int64_t> fallback_date = document_date;
  if (!fallback_date) fallback_date = date_from_file_name(file_name);

  TranscriptFile out = read_body(text, file_name);
  if (!out.title) out.title = std::move(document_title);
  if (!out.date_ms) out.date_ms = fallback_date;
  return out;
}

}  // namespace vesko::import
