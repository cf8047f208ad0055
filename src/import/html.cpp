// The HTML scanner and the character-reference decoder. Hand-written: pages arrive broken in
// every way, and the reader must keep whatever text it can without building a tree.
#include "import/html.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>

#include "base/text.h"
#include "import/text_scan.h"
#include "store/text_rules.h"
#include "store/words.h"

namespace vesko::import {

namespace {

struct NamedReference {
  std::string_view name;  // without the "&" and the ";"
  std::string_view text;
};

#include "import/html_entities.inc"

// The reader's own choices, ahead of the standard's: transcripts are plain text, so the
// no-break space and the curly quotes are read as their plain forms.
constexpr NamedReference kPlainReferences[] = {
    {"nbsp", " "}, {"lsquo", "'"}, {"rsquo", "'"}, {"ldquo", "\""}, {"rdquo", "\""},
};

constexpr std::size_t longest_name() {
  std::size_t n = 0;
  for (const auto& r : kNamedReferences) n = std::max(n, r.name.size());
  return n;
}
constexpr std::size_t kLongestReferenceChars = longest_name();
constexpr std::size_t kLongestReferenceBytes = kLongestReferenceChars * 4;

std::optional<std::string_view> named_reference(std::string_view name) {
  for (const auto& r : kPlainReferences)
    if (r.name == name) return r.text;
  const auto* end = std::end(kNamedReferences);
  const auto* it =
      std::lower_bound(std::begin(kNamedReferences), end, name,
                       [](const NamedReference& r, std::string_view n) { return r.name < n; });
  if (it == end || it->name != name) return std::nullopt;
  return it->text;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<char32_t> numeric_ref(std::string_view ref) {
  // ref starts after "#".
  unsigned base = 10;
  if (!ref.empty() && (ref.front() == 'x' || ref.front() == 'X')) {
    base = 16;
    ref.remove_prefix(1);
  }
  if (!ref.empty() && ref.front() == '+') ref.remove_prefix(1);
  if (ref.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : ref) {
    int d = base == 16 ? hex_value(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (d < 0) return std::nullopt;
    v = v * base + static_cast<unsigned>(d);
    if (v > 0x10FFFF) return std::nullopt;
  }
  if (v >= 0xD800 && v <= 0xDFFF) return std::nullopt;
  return static_cast<char32_t>(v);
}

// What a reference stands for, appended to out; false when it is none.
bool append_reference(std::string& out, std::string_view ref) {
  if (!ref.empty() && ref.front() == '#') {
    std::optional<char32_t> c = numeric_ref(ref.substr(1));
    if (c) append_utf8(out, *c);
    return c.has_value();
  }
  std::optional<std::string_view> text = named_reference(ref);
  if (text) out += *text;
  return text.has_value();
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

struct Tag {
  std::string name;  // ASCII letters made small
  bool closing = false;
  bool self_closing = false;
};

Tag parse_tag(std::string_view raw) {
  std::string_view inner = trim(raw);
  Tag t;
  t.closing = !inner.empty() && inner.front() == '/';
  t.self_closing = !inner.empty() && inner.back() == '/';
  std::string_view name = inner;
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  std::size_t end = name.find('/');
  Found ws = find_white_space(name);
  if (ws.found() && ws.pos < end) end = ws.pos;
  t.name = ascii_lower(name.substr(0, end));
  return t;
}

struct Scan {
  std::string out;
  std::string title_buffer;
  std::optional<std::string> title;
  bool in_title = false;
  int in_pre = 0;  // depth of <pre>, whose line breaks are the text's own
};

void append_html_text(Scan& scan, std::string_view piece) {
  if (scan.in_title) {
    scan.title_buffer += piece;
    return;
  }
  bool spaced = scan.out.empty() || scan.out.back() == '\n' || scan.out.back() == ' ';
  for (Utf8Iter it(piece); !it.done(); it.next()) {
    if (it.valid() && is_white_space(it.code_point())) {
      if (scan.in_pre > 0 && it.code_point() == '\n') {
        scan.out += '\n';
      } else if (!spaced) {
        scan.out += ' ';
      }
      spaced = true;
    } else {
      scan.out += piece.substr(it.offset(), it.length());
      spaced = false;
    }
  }
}

// Whether "</name" (any case) occurs at or after `from`. The last occurrence in the page is
// found once per name, so a page of many script tags is not searched again for each of them.
class ClosingTags {
 public:
  explicit ClosingTags(std::string_view page) : lower_(ascii_lower(page)) {}
  bool has_closing_tag(std::size_t from, const std::string& name) {
    auto& last = last_[name == "title" ? 0 : name == "script" ? 1 : 2];
    if (!last) last = lower_.rfind("</" + name);
    return *last != std::string::npos && *last >= from;
  }

 private:
  std::string lower_;
  std::array<std::optional<std::size_t>, 3> last_;
};

std::string finish(std::string_view raw) {
  std::string decoded = decode_entities(raw);
  std::string out;
  bool gap = false;
  for (std::string_view line : split_lines(decoded)) {
    std::string_view t = trim(line);
    if (t.empty() || t == "-") {
      gap = !out.empty();
      continue;
    }
    if (gap) out += '\n';
    gap = false;
    out += t;
    out += '\n';
  }
  return out;
}

}  // namespace

std::string decode_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t amp = text.find('&', pos);
    if (amp == text.npos) {
      out += text.substr(pos);
      break;
    }
    out += text.substr(pos, amp - pos);
    // No reference is longer than the longest name, so the ";" is looked for only that far: a
    // text of many "&" and no ";" stays linear.
    std::size_t semi = text.substr(0, amp + 1 + kLongestReferenceBytes).find(';', amp + 1);
    if (semi != text.npos) {
      std::string_view ref = text.substr(amp + 1, semi - amp - 1);
      if (count_code_points(ref) <= kLongestReferenceChars) {
        if (append_reference(out, ref)) {
          pos = semi + 1;
          continue;
        }
      }
    }
    out += '&';
    pos = amp + 1;
  }
  return out;
}

namespace {

// The text after the comments and XML declarations that a page may begin with (a licence
// header, "<?xml version=...?>"): what follows them tells a page from other text.
std::string_view after_prologue(std::string_view text) {
  for (;;) {
    text = trim_start(text);
    std::string_view close = text.starts_with("<!--") ? "-->" : text.starts_with("<?") ? "?>" : "";
    if (close.empty()) return text;
    std::size_t end = text.find(close, 2);
    if (end == text.npos) return {};
    text.remove_prefix(end + close.size());
  }
}

bool is_block(std::string_view n) {
  static constexpr std::string_view kBlocks[] = {
      "address", "article", "aside",    "blockquote", "caption", "center", "details", "dialog",
      "div",     "dl",      "fieldset", "figcaption", "figure",  "footer", "form",    "header",
      "hgroup",  "hr",      "legend",   "main",       "nav",     "ol",     "p",       "pre",
      "section", "summary", "table",    "tbody",      "tfoot",   "thead",  "tr",      "ul"};
  return std::find(std::begin(kBlocks), std::end(kBlocks), n) != std::end(kBlocks);
}

}  // namespace

bool looks_like_html(std::string_view text) {
  std::string head = store::lower(store::first_chars(after_prologue(text), 2000));
  std::string_view s = trim_start(head);
  if (s.starts_with("<!doctype html") || s.starts_with("<html")) return true;
  if (s.empty() || s.front() != '<') return false;
  for (std::string_view mark : {"<body", "<div", "<p>", "<p ", "<h1", "<ul", "<head"})
    if (s.find(mark) != s.npos) return true;
  return false;
}

HtmlText read_html(std::string_view page) {
  Scan scan;
  ClosingTags closing_tags(page);
  std::string skipping;  // "script" or "style" while inside one
  // The first ">" after the last "<" seen: every later "<" finds the same one or none, so a page
  // of many "<" without ">" is read once instead of once for each of them.
  std::size_t next_gt = 0;
  bool gt_known = false;
  std::size_t pos = 0;
  while (pos < page.size()) {
    std::size_t lt = page.find('<', pos);
    if (lt == page.npos) {
      if (skipping.empty()) append_html_text(scan, page.substr(pos));
      break;
    }
    if (skipping.empty()) append_html_text(scan, page.substr(pos, lt - pos));

    if (page.substr(lt + 1, 3) == "!--") {
      std::size_t close = page.find("-->", lt + 4);
      if (close == page.npos) break;
      pos = close + 3;
      continue;
    }
    if (!gt_known || (next_gt != page.npos && next_gt <= lt)) {
      next_gt = page.find('>', lt + 1);
      gt_known = true;
    }
    std::size_t gt = next_gt;
    char next = lt + 1 < page.size() ? page[lt + 1] : '\0';
    // "<?" opens a processing instruction such as an XHTML page's XML declaration: a tag that
    // writes nothing.
    if (!(is_ascii_letter(next) || next == '!' || next == '/' || next == '?') || gt == page.npos) {
      if (skipping.empty()) append_html_text(scan, "<");
      pos = lt + 1;
      continue;
    }
    Tag tag = parse_tag(page.substr(lt + 1, gt - lt - 1));
    pos = gt + 1;

    if (!skipping.empty()) {
      if (tag.closing && tag.name == skipping) skipping.clear();
      continue;
    }
    const std::string& n = tag.name;
    if (is_block(n)) {
      scan.out += '\n';
      if (n == "pre" && !tag.self_closing)
        scan.in_pre = std::max(0, scan.in_pre + (tag.closing ? -1 : 1));
    } else if (n == "br" || n == "dt" || n == "dd") {
      // A term and its description each start a line, without the blank line between blocks.
      if (!tag.closing) scan.out += '\n';
    } else if (n == "li") {
      if (!tag.closing) scan.out += "\n- ";
    } else if (n.size() == 2 && n[0] == 'h' &&
               (tag.closing || std::isdigit(static_cast<unsigned char>(n[1])))) {
      if (tag.closing) {
        scan.out += "\n\n";
      } else {
        int d = n[1] - '0';
        int k = d <= 1 ? 1 : (d <= 5 ? d : 6);
        scan.out += "\n\n";
        scan.out.append(static_cast<std::size_t>(k), '#');
        scan.out += ' ';
      }
    } else if (n == "td" || n == "th") {
      // Cells are apart by two spaces, also where a page leaves out their closing tags.
      bool apart = scan.out.empty() || scan.out.back() == ' ' || scan.out.back() == '\n';
      if (tag.closing || !apart) scan.out += "  ";
    } else if (n == "title") {
      if (tag.closing) {
        if (scan.in_title) {
          std::string t = decode_entities(trim(scan.title_buffer));
          if (!t.empty()) scan.title = std::move(t);
          scan.title_buffer.clear();
        }
        scan.in_title = false;
      } else if (!tag.self_closing && closing_tags.has_closing_tag(pos, "title")) {
        scan.in_title = true;
      }
    } else if (n == "script" || n == "style") {
      if (!tag.closing && !tag.self_closing && closing_tags.has_closing_tag(pos, n)) skipping = n;
    }
  }
  return HtmlText{finish(scan.out), std::move(scan.title)};
}

}  // namespace vesko::import
