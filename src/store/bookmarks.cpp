// Bookmark list normalisation and placement.
#include "store/bookmarks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "store/text_rules.h"

namespace vesko::store {

std::vector<Bookmark> normalize_bookmarks(std::vector<Bookmark> list) {
  std::vector<Bookmark> out;
  out.reserve(list.size());
  for (auto& b : list) {
    if (!std::isfinite(b.at)) continue;
    b.label = clean_label(b.label);
    if (!(b.at > 0)) b.at = 0;  // also turns -0.0 into 0
    out.push_back(std::move(b));
  }
  std::stable_sort(out.begin(), out.end(), [](const Bookmark& a, const Bookmark& b) {
    if (a.at != b.at) return a.at < b.at;
    return a.id < b.id;
  });
  if (out.size() > kMaxBookmarks) out.resize(kMaxBookmarks);
  return out;
}

namespace {

// The largest id plus one. Past the largest 32-bit id (only a list edited by hand gets
// there) the smallest id not in use is taken instead, so ids stay unique.
std::uint32_t next_id(const std::vector<Bookmark>& list) {
  std::uint32_t top = 0;
  for (const auto& b : list) top = std::max(top, b.id);
  if (top < std::numeric_limits<std::uint32_t>::max()) return top + 1;
  for (std::uint32_t id = 1;; ++id)
    if (std::none_of(list.begin(), list.end(), [&](const Bookmark& b) { return b.id == id; }))
      return id;
}

}  // namespace

Placement place_bookmark(std::vector<Bookmark>& list, double at, std::string_view label) {
  if (!(std::isfinite(at) && at > 0)) at = 0;
  for (const auto& b : list)
    if (std::fabs(b.at - at) < 1.0) return Placement{Placement::Existing, b};
  if (list.size() >= kMaxBookmarks) return Placement{};
  Bookmark added{next_id(list), at, clean_label(label)};
  list.push_back(added);
  list = normalize_bookmarks(std::move(list));
  return Placement{Placement::Added, added};
}

}  // namespace vesko::store
