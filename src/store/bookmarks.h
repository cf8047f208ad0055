// The rules of a note's bookmark list: the form every stored list has, and where a new mark
// goes. Pure: nothing here touches the database.
#pragma once

#include <string_view>
#include <vector>

#include "records/summary.h"

namespace vesko::store {

inline constexpr std::size_t kMaxBookmarks = 200;
inline constexpr std::string_view kBookmarksFull = "A note keeps at most 200 bookmarks.";

// Drops moments that are not finite, cleans labels, moves negative moments to 0, sorts by
// moment and then id, and keeps the first 200.
std::vector<Bookmark> normalize_bookmarks(std::vector<Bookmark> list);

struct Placement {
  enum Kind { Added, Existing, Full };
  Kind kind = Full;
  Bookmark bookmark;  // the new one (Added) or the one already there (Existing)
};

// Marks `at` seconds with `label`. A bookmark less than a second away answers Existing, even
// on a full note; otherwise a full note answers Full and the list is left as it is.
Placement place_bookmark(std::vector<Bookmark>& list, double at, std::string_view label);

}  // namespace vesko::store
