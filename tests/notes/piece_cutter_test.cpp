#include "notes/piece_cutter.h"

#include <gtest/gtest.h>

#include <vector>

namespace vesko::notes {
namespace {

// A square wave of `level`: every window of it has that RMS.
void append(std::vector<std::int16_t>& out, std::size_t n, std::int16_t level) {
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(static_cast<std::int16_t>(i % 2 ? -level : level));
}

struct Stretch {
  std::size_t samples;
  std::int16_t level;
};

struct CutCase {
  const char* name;
  std::vector<Stretch> audio;
  std::vector<std::size_t> pieces;  // lengths, in order
  std::size_t left;                 // samples left in the buffer
};

class PieceCutter : public ::testing::TestWithParam<CutCase> {};

TEST_P(PieceCutter, CutsAtTheRuleSamples) {
  const CutCase& c = GetParam();
  std::vector<std::int16_t> audio;
  for (const auto& s : c.audio) append(audio, s.samples, s.level);
  std::vector<std::int16_t> buffer;
  std::vector<std::size_t> lengths;
  for (const auto& piece : piece_cutter(buffer, audio)) lengths.push_back(piece.size());
  EXPECT_EQ(lengths, c.pieces);
  EXPECT_EQ(buffer.size(), c.left);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PieceCutter,
    ::testing::Values(
        CutCase{"quiet_first_window", {{403'200, 0}}, {401'600}, 1'600},
        CutCase{"too_little_for_a_cut", {{403'199, 0}}, {}, 403'199},
        CutCase{"quiet_window_later",
                {{406'400, 5000}, {3'200, 100}, {10'000, 5000}},
                {406'400 + 1'600},
                11'600},
        // Just under the threshold counts as quiet; the threshold itself does not.
        CutCase{"threshold_is_strict",
                {{400'000, 5000}, {3'200, 327}, {3'200, 328}},
                {401'600},
                5'000 - 200},
        CutCase{"loud_under_35s_waits", {{559'999, 5000}}, {}, 559'999},
        CutCase{"loud_cut_at_quietest",
                {{419'200, 5000}, {3'200, 1000}, {140'000, 5000}},
                {419'200 + 1'600},
                141'600},
        CutCase{"equal_quietest_earliest_wins",
                {{403'200, 5000}, {3'200, 1000}, {6'400, 5000}, {3'200, 1000}, {144'000, 5000}},
                {403'200 + 1'600},
                560'000 - 404'800},
        CutCase{"two_pieces_in_one_call", {{900'000, 0}}, {401'600, 401'600}, 96'800}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PieceCutterCalls, ScanIsRepeatedAsAudioArrives) {
  std::vector<std::int16_t> buffer;
  std::vector<std::int16_t> loud;
  append(loud, 1'600, 5000);
  std::size_t fed = 0;
  std::vector<std::size_t> lengths;
  // Loud audio block by block: nothing until 560,000 samples, then one cut at the quietest
  // window, which for equal windows is the first one.
  while (fed < 600'000) {
    for (const auto& p : piece_cutter(buffer, loud)) lengths.push_back(p.size());
    fed += loud.size();
    if (fed < 560'000) {
      ASSERT_TRUE(lengths.empty()) << fed;
    }
  }
  EXPECT_EQ(lengths, std::vector<std::size_t>{401'600});
  EXPECT_EQ(buffer.size(), 600'000 - 401'600);
}

}  // namespace
}  // namespace vesko::notes
