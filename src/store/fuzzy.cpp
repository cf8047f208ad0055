// Jaro-Winkler matching of query words against dictation text.
#include "store/fuzzy.h"

#include <algorithm>

#include "store/words.h"

namespace vesko::store {

namespace {

constexpr double kThreshold = 0.88;
constexpr std::size_t kMinFuzzyChars = 4;

double jaro(std::u32string_view a, std::u32string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  std::size_t longer = std::max(a.size(), b.size());
  std::size_t window = longer / 2 > 0 ? longer / 2 - 1 : 0;
  std::vector<bool> a_used(a.size()), b_used(b.size());
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::size_t lo = i > window ? i - window : 0;
    std::size_t hi = std::min(b.size(), i + window + 1);
    for (std::size_t j = lo; j < hi; ++j) {
      if (b_used[j] || a[i] != b[j]) continue;
      a_used[i] = b_used[j] = true;
      ++matches;
      break;
    }
  }
  if (matches == 0) return 0.0;
  std::size_t out_of_order = 0;
  std::size_t j = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!a_used[i]) continue;
    while (!b_used[j]) ++j;
    if (a[i] != b[j]) ++out_of_order;
    ++j;
  }
  double m = static_cast<double>(matches);
  double t = static_cast<double>(out_of_order) / 2.0;
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) + (m - t) / m) /
         3.0;
}

}  // namespace

double jaro_winkler(std::u32string_view a, std::u32string_view b) {
  double j = jaro(a, b);
  if (j <= 0.7) return j;
  std::size_t prefix = 0;
  while (prefix < 4 && prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  return j + static_cast<double>(prefix) * 0.1 * (1.0 - j);
}

bool near_word(std::string_view q, std::u32string_view wide, std::string_view word) {
  return word.starts_with(q) ||
         (wide.size() >= kMinFuzzyChars && jaro_winkler(wide, to_u32(word)) >= kThreshold);
}

NearForm near_form(std::u32string_view wide) {
  NearForm out;
  out.wide = wide;
  for (char32_t ch : wide) out.holds |= std::uint64_t{1} << (ch % 64);
  return out;
}

namespace {

// Whether the Jaro-Winkler similarity of the two can reach the threshold. Every character the
// similarity pairs up is one both words hold, so each word's characters the other can't hold
// are left out of what pairs up; with as many paired as that leaves and none out of order, the
// similarity is at its highest for the two lengths and the shared start.
bool may_be_near(const NearForm& a, const NearForm& b) {
  const std::size_t n = a.wide.size(), m = b.wide.size();
  if (n == 0 || m == 0) return true;
  std::size_t a_kept = 0, b_kept = 0;
  for (char32_t ch : a.wide) a_kept += (b.holds >> (ch % 64)) & 1;
  for (char32_t ch : b.wide) b_kept += (a.holds >> (ch % 64)) & 1;
  const double paired = static_cast<double>(std::min(a_kept, b_kept));
  if (paired == 0) return false;
  const double j = (paired / static_cast<double>(n) + paired / static_cast<double>(m) + 1.0) / 3.0;
  std::size_t prefix = 0;
  while (prefix < 4 && prefix < n && prefix < m && a.wide[prefix] == b.wide[prefix]) ++prefix;
  const double highest = j <= 0.7 ? j : j + static_cast<double>(prefix) * 0.1 * (1.0 - j);
  // A little below the threshold, so that rounding never turns away a word at it.
  return highest >= kThreshold - 1e-9;
}

}  // namespace

bool near_word(std::string_view q, const NearForm& q_form, std::string_view word,
               const NearForm& word_form) {
  return word.starts_with(q) ||
         (q_form.wide.size() >= kMinFuzzyChars && may_be_near(q_form, word_form) &&
          jaro_winkler(q_form.wide, word_form.wide) >= kThreshold);
}

std::vector<std::string> fuzzy_words(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  for (const auto& w : words) {
    std::string k = keep_alnum(w);
    if (!k.empty()) out.push_back(std::move(k));
  }
  return out;
}

FuzzyMatcher::FuzzyMatcher(std::vector<std::string> fuzzy_words) {
  for (auto& w : fuzzy_words) {
    Word word;
    word.wide = to_u32(w);
    word.text = std::move(w);
    words_.push_back(std::move(word));
  }
}

bool FuzzyMatcher::matches(std::string_view text) {
  std::vector<std::string> words;
  for (auto piece : split_alnum(text)) words.push_back(lower(piece));
  if (words.empty()) return false;
  for (auto& q : words_) {
    bool found = false;
    for (std::size_t i = 0; i < words.size() && !found; ++i) {
      auto [it, fresh] = q.seen.try_emplace(words[i], false);
      if (fresh) it->second = near_word(q.text, q.wide, words[i]);
      found = it->second;
    }
    if (!found) return false;
  }
  return true;
}

bool fuzzy_match(std::string_view text, const std::vector<std::string>& fuzzy_words) {
  return FuzzyMatcher(fuzzy_words).matches(text);
}

}  // namespace vesko::store
