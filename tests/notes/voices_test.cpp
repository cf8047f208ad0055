/*
 * Tests how voices in a note are matched to known names, kept with the note and taught by
 * renaming. The first tests call the functions directly with small hand-made vectors, whose cosine
 * distances fall on either side of each limit. The VoiceStore tests go through a history database
 * in a temporary folder: a note is added, voices are stored under its id, a rename turns a stored
 * row into a voiceprint, and later reads or recognitions draw on it. That order matters, since a
 * rename can only teach a voice that has been stored.
 */
#include "notes/voices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "notes_fixture.h"
#include "store/library.h"
#include "store/note_edits.h"

namespace vesko::notes {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// A unit vector at cosine distance `d` from the first axis, leaning towards axis `axis`.
std::vector<float> at_distance(float d, int axis, int dims = 4) {
  std::vector<float> v(static_cast<std::size_t>(dims), 0.0f);
  // For unit vectors the cosine distance is 1 minus the dot product, so d = 0.2 puts 0.8 on the
  // first axis.
  const float c = 1.0f - d;
  v[0] = c;
  // The other axis takes what keeps the length at 1: sqrt(1 - 0.64) = 0.6 for d = 0.2. The axis
  // must be 1 or higher, as 0 would overwrite the component just set.
  v[static_cast<std::size_t>(axis)] = std::sqrt(1.0f - c * c);
  return v;
}

// The direction at_distance() measures from, so a voice left at this default lies at distance d
// from a print made with at_distance(d, n), give or take rounding.
const std::vector<float> kAxis = {1, 0, 0, 0};

// Thirty seconds is well over the 8.0 that the cases below show to be enough, so length plays no
// part unless a test sets it.
SpeakerVoice voice(std::string label, std::vector<float> e = kAxis, double seconds = 30) {
  return SpeakerVoice{std::move(label), seconds, std::move(e)};
}

// Puts all matches on one line in the order they came: "is" for a recognized name, "may be" for a
// suggestion, "?" for a match with neither. No matches give an empty string.
std::string describe(const std::vector<VoiceMatch>& matches) {
  std::string out;
  for (const auto& m : matches) {
    if (!out.empty()) out += "; ";
    out += m.speaker + (m.name ? " is " + *m.name : " may be " + m.suggestion.value_or("?"));
  }
  return out;
}

TEST(NormalizeEmbedding, RefusesUnusableVectors) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(normalize_embedding({}));
  // A vector of zeros has no direction, and scaling it to length 1 would divide by zero.
  EXPECT_FALSE(normalize_embedding({0, 0, 0}));
  EXPECT_FALSE(normalize_embedding({1, inf}));
  EXPECT_FALSE(normalize_embedding({nan, 1}));
  EXPECT_FALSE(normalize_embedding({1e30f, 1e30f}));  // its length overflows
  // The length of (3, 4) is 5, so the unit vector is (3/5, 4/5).
  auto unit = normalize_embedding({3, 4});
  ASSERT_TRUE(unit);
  EXPECT_FLOAT_EQ((*unit)[0], 0.6f);
  EXPECT_FLOAT_EQ((*unit)[1], 0.8f);
}

// Letter case and the whole text count: a small first letter, a missing number or a letter after
// the number all make the text a name. The renaming test below relies on the bare "Speaker " being
// one.
TEST(ServerLabel, TellsLabelsFromNames) {
  EXPECT_TRUE(is_server_label("Speaker 1"));
  EXPECT_TRUE(is_server_label("Speaker 12"));
  EXPECT_FALSE(is_server_label("Speaker "));
  EXPECT_FALSE(is_server_label("speaker 1"));
  EXPECT_FALSE(is_server_label("Speaker 1a"));
  EXPECT_FALSE(is_server_label("Ana"));
}

// The single-speaker cases bracket the limits. With Ana at 0.25, a second name at 0.30 is too
// close behind and the match drops to a suggestion, while one at 0.35 leaves it standing. A
// distance of 0.44 still earns a suggestion, 0.46 nothing.
TEST(MatchVoices, NamesSuggestsOrLeavesAlone) {
  // `want` is compared with the whole text from describe(), so the order of the speakers counts
  // and an empty string demands no match of either kind.
  struct Case {
    const char* what;
    std::vector<Voiceprint> prints;
    std::vector<SpeakerVoice> voices;
    std::string want;
  };
  // A name taken by one speaker is not offered to another. In the case of the closer speaker,
  // Speaker 2 is 0.1 from Ana and Speaker 1 is 0.2, so Speaker 2 takes the name. Speaker 1 gets
  // nothing, not even Bo, who is 1 - 0.8 * 0.8 = 0.36 away.
  const std::vector<Case> cases = {
      {"one close name",
       {{"Ana", at_distance(0.25f, 1)}},
       {voice("Speaker 1")},
       "Speaker 1 is Ana"},
      {"a second name too near",
       {{"Ana", at_distance(0.25f, 1)}, {"Bo", at_distance(0.30f, 2)}},
       {voice("Speaker 1")},
       "Speaker 1 may be Ana"},
      {"a second name far enough",
       {{"Ana", at_distance(0.25f, 1)}, {"Bo", at_distance(0.35f, 2)}},
       {voice("Speaker 1")},
       "Speaker 1 is Ana"},
      {"only near enough to suggest",
       {{"Ana", at_distance(0.44f, 1)}},
       {voice("Speaker 1")},
       "Speaker 1 may be Ana"},
      {"too far to suggest", {{"Ana", at_distance(0.46f, 1)}}, {voice("Speaker 1")}, ""},
      {"too little speech", {{"Ana", kAxis}}, {voice("Speaker 1", kAxis, 7.9)}, ""},
      {"just enough speech",
       {{"Ana", kAxis}},
       {voice("Speaker 1", kAxis, 8.0)},
       "Speaker 1 is Ana"},
      {"an unusable voice", {{"Ana", kAxis}}, {voice("Speaker 1", {0, 0, 0, 0})}, ""},
      {"another vector length", {{"Ana", {1, 0}}}, {voice("Speaker 1")}, ""},
      {"no voiceprints", {}, {voice("Speaker 1")}, ""},
      {"letter case makes two candidates",
       {{"Ana", at_distance(0.1f, 1)}, {"ana", at_distance(0.12f, 2)}},
       {voice("Speaker 1")},
       "Speaker 1 may be Ana"},
      {"the closer of two speakers takes the name",
       {{"Ana", kAxis}, {"Bo", at_distance(0.2f, 3)}},
       {voice("Speaker 1", at_distance(0.2f, 1)), voice("Speaker 2", at_distance(0.1f, 2))},
       "Speaker 2 is Ana"},
      {"suggestions come after names and may repeat",
       {{"Ana", kAxis}},
       {voice("Speaker 1", at_distance(0.4f, 1)), voice("Speaker 2", kAxis),
        voice("Speaker 3", at_distance(0.4f, 2))},
       "Speaker 2 is Ana"},
      {"two weak speakers are both offered the name",
       {{"Ana", kAxis}},
       {voice("Speaker 1", at_distance(0.4f, 1)), voice("Speaker 2", at_distance(0.4f, 2))},
       "Speaker 1 may be Ana; Speaker 2 may be Ana"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(describe(match_voices(c.prints, c.voices)), c.want) << c.what;
}

TEST(ApplyRecognizedNames, RenamesSegmentsAndSummaryOnlyForRecognizedSpeakers) {
  // The fields are speaker, name and suggestion. Only the first match has a name; the second is a
  // mere suggestion and must change neither the segments nor the summary.
  std::vector<VoiceMatch> matches = {{"Speaker 1", "Ana", std::nullopt},
                                     {"Speaker 2", std::nullopt, "Bo"}};
  std::vector<Segment> segments = {
      {"Speaker 1", 0, 1, "Hi."}, {"Speaker 2", 1, 2, "Hello."}, {std::nullopt, 2, 3, "Noise."}};
  std::optional<NoteSummary> summary = NoteSummary{};
  summary->summary = "Speaker 1 asked Speaker 2.";
  apply_recognized_names(matches, segments, &summary);
  EXPECT_EQ(segments[0].speaker, std::optional<std::string>("Ana"));
  EXPECT_EQ(segments[1].speaker, std::optional<std::string>("Speaker 2"));
  EXPECT_FALSE(segments[2].speaker);
  EXPECT_EQ(summary->summary, "Ana asked Speaker 2.");
}

// A store of its own with a few notes to hang voices on.
class VoiceStore : public ::testing::Test {
 protected:
  // Gives the id of a new note, or 0 after recording a failure. EXPECT is used because ASSERT
  // can't stand in a function that returns a value.
  std::int64_t add_note() {
    Note n;
    n.created_ms = 1'700'000'000'000;
    n.title = "Weekly";
    n.segments = {{"Speaker 1", 0, 1, "Hi."}, {"Speaker 2", 1, 2, "Hello."}};
    auto id = store::insert_note(history_, n);
    EXPECT_TRUE(id) << id.error();
    return id ? *id : 0;
  }
  // A failed ASSERT leaves only this helper, not the test that called it. The method may share its
  // name with the namespace, as a name before `::` is looked up among namespaces and types only.
  void store(std::int64_t id, std::vector<SpeakerVoice> voices, std::vector<VoiceMatch> matches,
             std::int64_t kept_ms = 1000) {
    auto done = history_.run([&](store::Connection& c) {
      return store_note_voices(c.get(), id, voices, matches, kept_ms);
    });
    ASSERT_TRUE(done) << done.error();
  }
  // The read can fail, and a read that succeeds can still find no note, hence the two checks
  // before the voices are touched.
  std::vector<VoiceEntry> entries(std::int64_t id) {
    auto note = store::get_note(history_, id);
    EXPECT_TRUE(note && *note);
    return note && *note ? (*note)->voices : std::vector<VoiceEntry>{};
  }
  void rename(std::int64_t id, const std::string& from, const std::string& to) {
    // Stands in for the time the callback is handed, so that renames within one millisecond still
    // have a definite order. Being static, it keeps rising from one test to the next.
    static std::int64_t clock = 10'000;
    auto done = store::rename_note_speaker(
        history_, id, from, to,
        [](sqlite3* db, std::int64_t note, const std::string& f, const std::string& t,
           std::int64_t) { return rename_note_voice(db, note, f, t, ++clock); });
    ASSERT_TRUE(done) << done.error();
  }
  std::vector<Voiceprint> prints(std::optional<std::int64_t> excluded = std::nullopt) {
    auto got =
        history_.run([&](store::Connection& c) { return read_voiceprints(c.get(), excluded); });
    EXPECT_TRUE(got) << got.error();
    return got ? *got : std::vector<Voiceprint>{};
  }

  // Declared before history_, which takes its path from it, and so destroyed after it.
  TempDir dir_;
  store::History history_{(dir_.path() / "history.db").string()};
};

TEST_F(VoiceStore, KeepsUsableVoicesWithTheirMatches) {
  const auto id = add_note();
  // Five voices go in and three rows come out: 7.9 seconds is too short, and the vector of zeros
  // can't be normalized. Speaker 5 has no match but is kept all the same.
  store(id,
        {voice("Speaker 1"), voice("Speaker 2", at_distance(0.2f, 1)),
         voice("Speaker 3", kAxis, 7.9), voice("Speaker 4", {0, 0, 0, 0}), voice("Speaker 5")},
        {{"Speaker 1", "Ana", std::nullopt}, {"Speaker 2", std::nullopt, "Bo"}});
  const auto rows = entries(id);
  ASSERT_EQ(rows.size(), 3u);
  // A recognized row shows the name as its speaker, while its label keeps the original "Speaker
  // 1".
  EXPECT_EQ(rows[0].speaker, "Ana");
  EXPECT_TRUE(rows[0].recognized);
  EXPECT_EQ(rows[0].label, "Speaker 1");
  EXPECT_EQ(rows[1].speaker, "Speaker 2");
  EXPECT_EQ(rows[1].suggestion, std::optional<std::string>("Bo"));
  EXPECT_EQ(rows[2].speaker, "Speaker 5");
  EXPECT_FALSE(rows[2].recognized || rows[2].suggestion || rows[2].named);

  store(id, {voice("Speaker 9")}, {});  // saving again replaces every row
  ASSERT_EQ(entries(id).size(), 1u);
}

TEST_F(VoiceStore, RenamingTeachesAndALabelUnteaches) {
  const auto id = add_note();
  store(id, {voice("Speaker 1"), voice("Speaker 2", at_distance(0.5f, 1))}, {});
  rename(id, "Speaker 1", "Ana");
  rename(id, "Speaker 2", "Speaker ");
  auto rows = entries(id);
  EXPECT_TRUE(rows[0].named);
  EXPECT_EQ(rows[0].speaker, "Ana");
  EXPECT_TRUE(rows[1].named) << "\"Speaker \" alone is a name";
  // Going back to a label withdraws the name, so this voice stops serving as a voiceprint and only
  // the other row is left to read.
  rename(id, "Ana", "Speaker 1");
  rows = entries(id);
  EXPECT_FALSE(rows[0].named);
  EXPECT_EQ(rows[0].speaker, "Speaker 1");
  ASSERT_EQ(prints().size(), 1u);
  EXPECT_EQ(prints()[0].name, "Speaker ");
}

TEST_F(VoiceStore, KeepsFiveVoiceprintsPerNameWhateverTheLetterCase) {
  // Four notes teach "Ana" and three "ana". Counted by spelling, neither would pass five and all
  // seven would stay; five are left because both spellings share one count.
  for (int i = 0; i < 7; ++i) {
    const auto id = add_note();
    store(id, {voice("Speaker 1")}, {});
    rename(id, "Speaker 1", i % 2 ? "ana" : "Ana");
  }
  EXPECT_EQ(prints().size(), 5u);
}

TEST_F(VoiceStore, RecognitionLeavesOutTheNotesOwnVoiceprints) {
  const auto mine = add_note();
  store(mine, {voice("Speaker 1")}, {});
  rename(mine, "Speaker 1", "Ana");
  // The only voiceprint comes from this very note, so leaving it out leaves nothing to match. A
  // fresh note meets the same print at distance 0.
  auto own = recognize_note_voices(history_, {voice("Speaker 1")}, mine);
  ASSERT_TRUE(own) << own.error();
  EXPECT_TRUE(own->empty());
  auto other = recognize_note_voices(history_, {voice("Speaker 1")}, add_note());
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(describe(*other), "Speaker 1 is Ana");
}

TEST_F(VoiceStore, ABlobReadsAsWholeFloatsOnly) {
  const auto id = add_note();
  auto done = history_.run([&](store::Connection& c) {
    // The row is written directly to get a blob of ten bytes: two floats of four bytes, 1.0 and
    // 2.0, and two bytes over, which reading must drop. Setting named_ms makes the row count as a
    // voiceprint without a rename.
    return store::run(c.get(),
                      "INSERT INTO note_voices (note_id, speaker, label, seconds, embedding, "
                      "named_ms) VALUES (?1, 'Ana', 'Speaker 1', 10, "
                      "x'0000803F000000400000', 5)",
                      id);
  });
  ASSERT_TRUE(done) << done.error();
  const auto got = prints();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].embedding, (std::vector<float>{1.0f, 2.0f}));
}

TEST(RecognizeNoteVoices, MakesNoDatabaseOfItsOwn) {
  TempDir dir;
  store::History history((dir.path() / "history.db").string());
  // Asking before anything was saved must succeed with no matches, and must not create the file as
  // a side effect.
  auto got = recognize_note_voices(history, {voice("Speaker 1")}, std::nullopt);
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(got->empty());
  EXPECT_FALSE(fs::exists(dir.path() / "history.db"));
}

TEST_F(VoiceStore, KeepingVoicesFollowsTheSetting) {
  const auto id = add_note();
  // The setting is asked through the callback. A "no" is still a success, only with nothing kept.
  ASSERT_TRUE(keep_note_voices(history_, id, {voice("Speaker 1")}, {}, [] { return false; }));
  EXPECT_TRUE(entries(id).empty());
  ASSERT_TRUE(keep_note_voices(history_, id, {voice("Speaker 1")}, {}, [] { return true; }));
  EXPECT_EQ(entries(id).size(), 1u);
}

}  // namespace
}  // namespace vesko::notes
