// The answers of a small library made from a fixed seed, pinned: every query kind of the answer
// set must answer exactly as the kept file says. The file was written from the code before the
// library's reads were bounded by their matches; a change that moves any byte of an answer
// shows here as the first line that differs. VESKO_WRITE_ANSWERS=path writes the current
// answers there instead of comparing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "search/support/answer_set.h"
#include "store/entries.h"
#include "store/library.h"
#include "store/notes_fixture.h"
#include "store/sql.h"
#include "store/todos.h"

namespace vesko::search {
namespace {

using testing::kFirstMs;

class Rng {
 public:
  std::uint32_t below(std::uint32_t n) {
    seed_ = seed_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(seed_ >> 33) % n;
  }
  template <class T, std::size_t N>
  const T& pick(const T (&list)[N]) {
    return list[below(N)];
  }

 private:
  std::uint64_t seed_ = 11;
};

struct Topic {
  const char* title;
  const char* tag;
  const char* words[6];
};

const Topic kTopics[] = {
    {"Budget review", "finance", {"budget", "forecast", "invoice", "q3", "savings", "tomatoes"}},
    {"Hiring sync", "hiring", {"hiring", "candidate", "interview", "role", "offer", "café"}},
    {"Launch prep", "launch", {"launch", "campaign", "landing", "press", "budget", "up"}},
    {"Security review", "security", {"security", "audit", "password", "patch", "access", "a"}},
    {"Garden club", "home", {"garden", "tomatoes", "greenhouse", "compost", "soil", "Straße"}},
};

const char* const kCommon[] = {"the",    "and",      "we",      "decide", "about",   "meeting",
                               "follow", "send",     "what",    "did",    "who",     "when",
                               "is",     "deciding", "decided", "owns",   "numbers", "friday"};
const char* const kPeople[] = {"Ana", "Ben", "Speaker 1", "Speaker 2", "Émile"};
const char* const kGeneral[] = {"work", "urgent", "weekly"};

std::string words_of(Rng& rng, const Topic& topic, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += ' ';
    const auto r = rng.below(100);
    if (r < 25)
      out += topic.words[rng.below(6)];
    else if (r < 28)
      out += kTopics[rng.below(std::size(kTopics))].words[rng.below(6)];
    else
      out += rng.pick(kCommon);
  }
  return out;
}

Note make_note(Rng& rng, int i) {
  const Topic& topic = rng.pick(kTopics);
  Note n;
  // About five days apart over a year, so that a month holds a few.
  n.created_ms =
      kFirstMs + static_cast<std::int64_t>(i) * 5 * testing::kDayMs + rng.below(3600 * 1000);
  n.title = std::string(topic.title) + (rng.below(3) ? "" : " " + std::to_string(i));
  n.tags = {topic.tag};
  if (rng.below(3) == 0) n.tags.push_back(rng.pick(kGeneral));
  double at = 0;
  for (int t = 0, turns = 3 + static_cast<int>(rng.below(12)); t < turns; ++t) {
    Segment s;
    s.speaker = rng.pick(kPeople);
    s.start = at;
    at += 2 + rng.below(9);
    s.end = at;
    s.text = words_of(rng, topic, 3 + static_cast<int>(rng.below(12))) + ".";
    n.segments.push_back(std::move(s));
  }
  n.seconds = at;
  if (rng.below(4) == 0) n.my_notes = words_of(rng, topic, 6);
  if (rng.below(10) < 8) {
    NoteSummary s;
    s.title = topic.title;
    s.summary = words_of(rng, topic, 12) + ".";
    s.key_points.push_back(words_of(rng, topic, 5));
    for (unsigned k = 0, m = rng.below(4); k < m; ++k) {
      ActionItem a;
      // The words are drawn before the lead word, in two statements: the operands of one `+`
      // are evaluated in an order each compiler chooses, and the library must be the same in all.
      const std::string words = words_of(rng, topic, 3);
      a.task = (rng.below(2) ? "Send " : "Follow up on ") + words;
      if (rng.below(2)) a.owner = rng.pick(kPeople);
      if (rng.below(2)) a.due = "Friday";
      s.action_items.push_back(std::move(a));
    }
    n.summary = std::move(s);
  }
  return n;
}

class SearchAnswersTest : public store::testing::NotesFixture {
 protected:
  void make_library() {
    Rng rng;
    for (int d = 0; d < 120; ++d) {
      const Topic& topic = rng.pick(kTopics);
      auto id = store::insert_entry(
          h, store::testing::dictation(kFirstMs + d * 3 * testing::kDayMs + 7,
                                       words_of(rng, topic, 3 + static_cast<int>(rng.below(10)))));
      ASSERT_TRUE(id.ok()) << id.error();
    }
    for (int i = 0; i < 80; ++i) {
      Note n = make_note(rng, i);
      const std::int64_t id = insert(n);
      if (rng.below(4) == 0) {
        auto r = store::add_todo(h, id, "Follow up on " + words_of(rng, rng.pick(kTopics), 2),
                                 n.created_ms);
        ASSERT_TRUE(r.ok()) << r.error();
      }
      if (n.summary && !n.summary->action_items.empty() && rng.below(2) == 0) {
        const std::string key = store::todo_key(n.summary->action_items[0].task);
        auto r = store::set_todo_done(h, id, Source::ai, key, true, n.created_ms + 1000);
        ASSERT_TRUE(r.ok()) << r.error();
      }
    }
  }
};

TEST_F(SearchAnswersTest, EveryQueryKindAnswersAsPinned) {
  make_library();
  const std::string answers = testing::answer_set(h);
  if (const char* out = std::getenv("VESKO_WRITE_ANSWERS"); out && *out) {
    std::ofstream(out, std::ios::binary) << answers;
    GTEST_SKIP() << "answers written to " << out;
  }
  std::ifstream in(std::string(VESKO_TEST_DATA) + "/search_answers.txt", std::ios::binary);
  ASSERT_TRUE(in) << "the pinned answers are missing";
  std::stringstream pinned;
  pinned << in.rdbuf();
  std::istringstream want(pinned.str()), got(answers);
  std::string w, g;
  for (int line = 1; std::getline(want, w); ++line) {
    ASSERT_TRUE(std::getline(got, g)) << "no answer from line " << line << ": " << w;
    ASSERT_EQ(g, w) << "line " << line;
  }
  EXPECT_FALSE(std::getline(got, g)) << "an answer more than pinned: " << g;
}

}  // namespace
}  // namespace vesko::search
