/*
 * Checks how a bookmark gets its place in a note's list and how a whole list is put in order.
 * place_bookmark changes the list it is given and answers with a Placement: the new mark, the one
 * already near that moment, or Full. normalize_bookmarks leaves its argument alone and returns a
 * fresh list. Both keep the marks sorted by time and hold to 200 of them.
 */
#include "store/bookmarks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace vesko::store {
namespace {

// Ids count up from 1 in argument order, so after marks_at({10.0}) the next mark added gets id 2.
std::vector<Bookmark> marks_at(std::initializer_list<double> ats) {
  std::vector<Bookmark> out;
  std::uint32_t id = 1;
  for (double at : ats) out.push_back(Bookmark{id++, at, ""});
  return out;
}

TEST(PlaceBookmark, Cases) {
  struct Case {
    const char* name;
    std::vector<Bookmark> list;
    double at;
    Placement::Kind want;
    std::uint32_t want_id;
    double want_at;
  } cases[] = {
      {"within a second is the existing one", marks_at({10.0}), 10.4, Placement::Existing, 1, 10.0},
      {"exactly a second away is new", marks_at({10.0}), 11.0, Placement::Added, 2, 11.0},
      {"a negative moment goes to 0", {}, -5, Placement::Added, 1, 0.0},
      {"not a number goes to 0", {}, std::nan(""), Placement::Added, 1, 0.0},
      {"the next id follows the largest",
       {Bookmark{1, 0, ""}, Bookmark{7, 50, ""}, Bookmark{2, 20, ""}},
       90,
       Placement::Added,
       8,
       90.0},
  };
  for (auto& c : cases) {
    // The call may add to the list, so it works on a copy and c.list keeps the starting size for
    // the last check.
    auto list = c.list;
    auto p = place_bookmark(list, c.at, "");
    EXPECT_EQ(p.kind, c.want) << c.name;
    EXPECT_EQ(p.bookmark.id, c.want_id) << c.name;
    EXPECT_EQ(p.bookmark.at, c.want_at) << c.name;
    EXPECT_EQ(list.size(), c.list.size() + (c.want == Placement::Added ? 1 : 0)) << c.name;
  }
}

TEST(PlaceBookmark, AFullNoteStillAnswersWithAnExistingMark) {
  // Marks at 0, 5, ... 995 fill the list. 10.5 is half a second from the mark at 10 and still
  // finds it; 2.5 is 2.5 s from both neighbours, needs a new mark and is refused.
  std::vector<Bookmark> list;
  for (int i = 0; i < 200; ++i)
    list.push_back(Bookmark{static_cast<std::uint32_t>(i + 1), i * 5.0, ""});
  EXPECT_EQ(place_bookmark(list, 10.5, "").kind, Placement::Existing);
  EXPECT_EQ(place_bookmark(list, 2.5, "").kind, Placement::Full);
  EXPECT_EQ(list.size(), 200u);
}

TEST(PlaceBookmark, TheLabelIsCleanedAndTheListStaysSorted) {
  auto list = marks_at({30});
  auto p = place_bookmark(list, 5, "  the \t\t demo   starts ");
  EXPECT_EQ(p.bookmark.label, "the demo starts");
  EXPECT_EQ(list.front().label, "the demo starts");
  EXPECT_EQ(list.front().at, 5.0);
  // Only id 1 is left here, so the next id is 2 again: it comes from the marks present, not from a
  // remembered counter.
  auto removed = list;
  removed.erase(removed.begin());  // the bookmark with the largest id goes
  EXPECT_EQ(place_bookmark(removed, 60, "").bookmark.id, 2u);
  p = place_bookmark(list, 100, std::string(130, 'l'));
  EXPECT_EQ(p.bookmark.label.size(), 120u);
}

TEST(NormalizeBookmarks, Rules) {
  // Times fall from 204 to 0 while ids fall from 300 to 96, so the input is in reverse order and
  // over the limit.
  std::vector<Bookmark> list;
  for (int i = 0; i < 205; ++i)
    list.push_back(Bookmark{static_cast<std::uint32_t>(300 - i), 204.0 - i, ""});
  list.push_back(Bookmark{1, -0.0, ""});
  list.push_back(Bookmark{3, 7, "b"});
  list.push_back(Bookmark{2, 7, "a"});
  // Infinity must not become 0 here: a third mark at 0 would make the last one kept 195 instead of
  // 196.
  list.push_back(Bookmark{4, std::numeric_limits<double>::infinity(), ""});
  auto out = normalize_bookmarks(list);
  ASSERT_EQ(out.size(), 200u);
  EXPECT_EQ(out[0].id, 1u);
  // -0.0 compares equal to 0.0, so only the sign bit shows that it was turned into plain zero.
  EXPECT_FALSE(std::signbit(out[0].at));
  // At 7 s: the list's own bookmark at 7 (id 103) and the two added, by id.
  std::vector<std::uint32_t> at_seven;
  for (const auto& b : out)
    if (b.at == 7) at_seven.push_back(b.id);
  EXPECT_EQ(at_seven, (std::vector<std::uint32_t>{2, 3, 103}));
  EXPECT_EQ(out.back().at, 196.0);  // 0 twice, 7 three times
}

}  // namespace
}  // namespace vesko::store
