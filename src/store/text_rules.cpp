// Tags, labels and paragraphs.
#include "store/text_rules.h"

#include <algorithm>

#include "base/text.h"
#include "store/words.h"

namespace vesko::store {

// Tags and labels are split at white space, rejoined with one separator and cut here by code
// points, so a cut never lands inside a multi-byte character. normalize_tags doesn't look for
// control characters; tags_problem is the separate check for callers that want to refuse them.
// Paragraph splitting and word counting work on the text as given.
std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t count = 0;
  for (Utf8Iter it(s); !it.done(); it.next()) {
    if (count == n) return s.substr(0, it.offset());
    ++count;
  }
  return s;
}

namespace {

std::string join(const std::vector<std::string_view>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

std::vector<std::string> normalize_tags(const std::vector<std::string>& tags) {
  std::vector<std::string> out;
  for (const auto& raw : tags) {
    // The limit counts tags kept, so empty and repeated ones don't use it up.
    if (out.size() == kMaxTags) break;
    std::string_view t = trim_white_space(raw);
    while (!t.empty() && t.front() == '#') t.remove_prefix(1);
    std::string lowered = lower(t);
    // "##Big  Idea" becomes "big-idea". The cut comes before the search for repeats, so two tags
    // that differ only after the 40th character count as one.
    std::string tag(first_chars(join(split_white_space(lowered), "-"), kMaxTagChars));
    if (tag.empty() || std::find(out.begin(), out.end(), tag) != out.end()) continue;
    out.push_back(std::move(tag));
  }
  return out;
}

std::optional<std::string> tags_problem(const std::vector<std::string>& tags) {
  for (const auto& tag : tags) {
    if (!valid_utf8(tag)) return std::string(kTagControlText);
    for (Utf8Iter it(tag); !it.done(); it.next()) {
      const char32_t c = it.code_point();
      // Tabs and line breaks are in the Control category too, so white space has to be let through
      // explicitly.
      if (general_category(c) == GeneralCategory::Control && !is_white_space(c))
        return std::string(kTagControlText);
    }
  }
  return std::nullopt;
}

std::string clean_label(std::string_view label) {
  return std::string(first_chars(join(split_white_space(label), " "), kMaxLabelChars));
}

std::vector<Segment> segments_from_text(std::string_view text) {
  constexpr std::size_t kMaxParagraphs = 15000;
  std::vector<Segment> out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t next = text.find("\n\n", pos);
    // Blank pieces are dropped: "a", four line breaks and "b" give two segments.
    std::string_view piece =
        trim_white_space(text.substr(pos, next == std::string_view::npos ? next : next - pos));
    if (!piece.empty()) {
      // Exactly 15,000 paragraphs stay separate; one more non-empty piece discards the list and
      // returns the text untrimmed.
      if (out.size() == kMaxParagraphs) {
        Segment whole;
        whole.text = std::string(text);
        return {whole};
      }
      Segment s;
      s.text = std::string(piece);
      out.push_back(std::move(s));
    }
    if (next == std::string_view::npos) break;
    pos = next + 2;
  }
  return out;
}

// The two counts add up: "hello 世界" has two separated words and two ideographs, which makes 4.
std::uint64_t count_text_words(std::string_view text) {
  std::uint64_t n = split_white_space(text).size();
  for (Utf8Iter it(text); !it.done(); it.next()) {
    char32_t c = it.code_point();
    if ((c >= 0x3400 && c <= 0x9FFF) || (c >= 0x3040 && c <= 0x30FF) ||
        (c >= 0xAC00 && c <= 0xD7AF))
      ++n;
  }
  return n;
}

std::uint64_t count_words(const std::vector<Segment>& segments, std::uint64_t enough) {
  std::uint64_t n = 0;
  for (const auto& s : segments) {
    // The result may pass `enough`: with 5 asked for and turns of 3, 4 and 9 words, it returns 7.
    if (n >= enough) break;
    n += count_text_words(s.text);
  }
  return n;
}

}  // namespace vesko::store
