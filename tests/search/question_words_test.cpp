/*
 * Checks the helpers that turn text into searchable words, clipped excerpts and dates. Words are
 * first split and lower-cased, then either filtered as stop words or cut to stems, and the term
 * table does this while giving each stem one id. Most tests walk a table of inputs and print the
 * failing one. The date tests also change the process time zone, which their fixture puts back.
 */
#include "search/question_words.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unicode/uchar.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "base/text.h"
#include "store/words.h"

namespace vesko::search {
namespace {

using Words = std::vector<std::string>;

TEST(SplitWords, LettersAndDigitsOnlyLowerCasedCharacterByCharacter) {
  struct Case {
    std::string text;
    Words words;
  };
  // The literal "a\xff" ends before "b" because a hex escape swallows each hex digit that follows
  // it, and b is one. The invalid byte then acts as a separator.
  const Case cases[] = {
      {"Don't re-send the Q3 deck!", {"don", "t", "re", "send", "the", "q3", "deck"}},
      {"to-do", {"to", "do"}},
      {"ÉCOLE, 42 élèves", {"école", "42", "élèves"}},
      // Full mapping: the dotted capital I becomes i and a combining dot, inside the word.
      {"İstanbul", {"i\u0307stanbul"}},
      {"Ⅻ½ 日本語", {"ⅻ½", "日本語"}},
      {"a\xff"
       "b",
       {"a", "b"}},
      {"  ...  ", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_words(c.text), c.words) << c.text;
}

// ASCII is classified and lower-cased without ICU: every ASCII character must come out as
// ICU has it, alone and inside longer text.
TEST(SplitWords, AsciiAgreesWithTheUnicodeRules) {
  // All 128 ASCII characters go in, NUL included, so the string must be handled by its length and
  // not as a C string.
  std::string all;
  for (char32_t c = 0; c < 0x80; ++c) {
    const auto u = static_cast<UChar32>(c);
    const auto category = u_charType(u);
    const bool alnum = u_hasBinaryProperty(u, UCHAR_ALPHABETIC) ||
                       category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
                       category == U_OTHER_NUMBER;
    EXPECT_EQ(store::is_alnum(c), alnum) << std::hex << static_cast<unsigned>(c);
    all.push_back(static_cast<char>(c));
  }
  EXPECT_EQ(store::lower(all), to_lower_full(all).value());
  EXPECT_EQ(store::lower(all + "ÀÉ"), to_lower_full(all + "ÀÉ").value());
}

TEST(SplitWords, SpansGiveTheByteWhereEachWordStarts) {
  // Offsets count bytes of the original text: "Ç" takes two, so "Ça" fills bytes 0 to 2 and "va"
  // starts at 4, after the space.
  auto spans = word_spans("Ça va, Bob");
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(spans[0].offset, 0u);
  EXPECT_EQ(spans[0].word, "ça");
  EXPECT_EQ(spans[1].offset, 4u);
  EXPECT_EQ(spans[2].offset, 8u);
  EXPECT_EQ(spans[2].word, "bob");
}

TEST(StopWords, ExactEntriesOnly) {
  for (const char* w : {"a", "about", "yours", "the", "wouldn", "dont", "mentioned"})
    EXPECT_TRUE(is_stop_word(w)) << w;
  // The lookup does not fold case, so "The" misses and callers must lower-case first. Negations
  // such as "not" stay out of the list because they carry meaning in a question.
  for (const char* w : {"", "no", "not", "s", "t", "The", "thee", "yourself", "zzz"})
    EXPECT_FALSE(is_stop_word(w)) << w;
}

TEST(ContentWords, DropsStopWordsLettersContractionsAndRepeats) {
  struct Case {
    std::string question;
    Words words;
  };
  // "Don't" splits into "don" and "t": the first goes as a stop word, the second as a single
  // letter. A single digit such as "7" is kept, and a repeat is dropped after lower-casing, so
  // "Budget" counts as "budget".
  const Case cases[] = {
      {"What did we decide about the budget?", {"decide", "budget"}},
      {"Don't forget Anna's report", {"forget", "anna", "report"}},
      {"what was it about?", {}},
      {"x y z é", {}},
      {"Q3 and 7", {"q3", "7"}},
      {"budget budget plan Budget", {"budget", "plan"}},
      {"We won't ship", {"ship"}},
      {"no, not yet", {"no", "not"}},
  };
  for (const auto& c : cases) EXPECT_EQ(content_words(c.question), c.words) << c.question;
}

TEST(StemWord, OneSAndThenIngOrEd) {
  // The plural s goes first, then one ending: "meetings" becomes "meeting", then "meet". A double
  // s is left alone, as in "class". Short words keep their ending, so "rings" stops at "ring", and
  // "used" with four characters stays while "added" with five becomes "add".
  const std::pair<const char*, const char*> cases[] = {
      {"meetings", "meet"},
      {"meeting", "meet"},
      {"discussed", "discuss"},
      {"added", "add"},
      {"notes", "note"},
      {"news", "new"},
      {"class", "class"},
      {"boss", "boss"},
      {"bus", "bus"},
      {"thing", "thing"},
      {"doing", "doing"},
      {"rings", "ring"},
      {"used", "used"},
      {"pressing", "press"},
      {"ideas", "idea"},
      {"approved", "approv"},
      {"budgets", "budget"},
      {"budgeting", "budget"},
      {"", ""},
      // Counted in characters, not bytes: "çing" plus one is 5 characters, too short.
      {"éçing", "éçing"},
      {"éted", "éted"},
  };
  for (auto [word, stem] : cases) EXPECT_EQ(stem_word(word), stem) << word;
}

Words stems_of(const TermTable& table, const std::vector<TermId>& ids) {
  Words out;
  for (auto id : ids) out.push_back(table.stem(id));
  return out;
}

TEST(TermTable, EveryWordStemmedOnceAndTitleContentOnce) {
  TermTable table;
  std::vector<TermId> terms;
  // Both calls append to the same vector, so ids 0 to 3 of terms follow the text across the calls.
  table.add_words("Maria Lopez", terms);
  table.add_words("Budget approved", terms);
  EXPECT_EQ(stems_of(table, terms), (Words{"maria", "lopez", "budget", "approv"}));
  const auto title = table.title_terms("The budgets, budgeting");
  EXPECT_EQ(stems_of(table, title), (Words{"budget"}));
  // "budgets" and "budgeting" are the stem "budget" already in the table.
  EXPECT_EQ(title[0], terms[2]);
  // The title brought no new stem, and its stop word "the" was not entered either, so the four
  // stems from above remain.
  EXPECT_EQ(table.size(), 4u);
  EXPECT_EQ(table.find("approv"), std::optional<TermId>(terms[3]));
  // The lookup expects a stem and does not stem its argument.
  EXPECT_FALSE(table.find("approved"));

  std::vector<TermId> repeats;
  // Unlike title terms, added words keep stop words and repeats, in text order.
  table.add_words("the plan", repeats);
  table.add_words("the plan", repeats);
  EXPECT_EQ(stems_of(table, repeats), (Words{"the", "plan", "the", "plan"}));
  EXPECT_TRUE(table.title_terms("What is this").empty());
}

TEST(TermTable, TheSameWordsAsSplitWordsStemmed) {
  // Text that is not all ASCII, letters beside marks and invalid bytes included.
  const std::string texts[] = {
      "Don\u2019t re-send the Q3 DECKS!",
      "ÉCOLE, 42 élèves",
      "İstanbul meetings",
      "naïve\u00a0café—déjà vu",
      "a\xC3"
      "b \xE2\x80 done",
      "ÀB12cd x\u0301y",
      "plain words only",
      "",
      "  \n\t ",
  };
  for (const auto& text : texts) {
    // A fresh table for each text keeps stems of earlier texts from hiding a wrong one.
    TermTable table;
    std::vector<TermId> terms;
    table.add_words(text, terms);
    Words expected;
    for (const auto& w : split_words(text)) expected.push_back(stem_word(w));
    EXPECT_EQ(stems_of(table, terms), expected) << text;
  }
}

TEST(ClipText, CollapsesAndCutsAtASpace) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string clipped;
  };
  // White space is collapsed before measuring, and the limit counts characters without the
  // ellipsis. With limit 8, "alpha, beta" is cut to "alpha, b", goes back to the last space and
  // loses the comma. A full stop before the cut is kept.
  const Case cases[] = {
      {"alpha, beta", 8, "alpha…"},
      {"hello   world\n foo", 12, "hello world…"},
      {"one; two; three", 10, "one; two…"},
      {"one; two; three", 9, "one…"},
      {"one two, three", 9, "one two…"},
      {"  short\ttext  ", 20, "short text"},
      {"exactly8", 8, "exactly8"},
      {"one. two three", 8, "one.…"},
      {" \n\t ", 5, ""},
      {"", 5, ""},
      {"ééééé ééé", 7, "ééééé…"},
  };
  for (const auto& c : cases) EXPECT_EQ(clip_text(c.text, c.limit), c.clipped) << c.text;

  // With no space to go back to, the word is cut at the limit itself. Each ü is two bytes, so a
  // limit counted in bytes would leave only 150 of them.
  std::string long_word;
  for (int i = 0; i < 900; ++i) long_word += "ü";
  std::string expected;
  for (int i = 0; i < 300; ++i) expected += "ü";
  EXPECT_EQ(clip_text(long_word, 300), expected + "…");
}

TEST(HasManyWords, SixOrMore) {
  EXPECT_FALSE(has_many_words("yes I think so"));
  EXPECT_FALSE(has_many_words("one two three four five"));
  EXPECT_TRUE(has_many_words("we should ship it next week"));
  // The no-break space must separate words too: without it this text would have five words, not
  // six.
  EXPECT_TRUE(has_many_words("  a\u00a0b c\td\ne f  "));
  EXPECT_FALSE(has_many_words(""));
}

class DatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied into a string because the pointer from getenv may not survive the setenv
    // below.
    if (const char* tz = getenv("TZ")) saved_ = tz;
    setenv("TZ", "UTC", 1);
  }
  void TearDown() override {
    // A variable that was unset must be removed again, since an empty TZ is not the same as none.
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
  }
  std::optional<std::string> saved_;
};

TEST_F(DatesTest, ShortDateInLocalTime) {
  // This is midnight UTC on March 4, so five hours behind, in New York, it is still the evening of
  // March 3.
  EXPECT_EQ(short_date(1741046400000), "Tue, Mar 4, 2025");
  EXPECT_EQ(short_date(-1000), "Wed, Dec 31, 1969");
  setenv("TZ", "America/New_York", 1);
  EXPECT_EQ(short_date(1741046400000), "Mon, Mar 3, 2025");
}

TEST_F(DatesTest, TodayIsSpelledOut) {
  // The day changes with each run, so only the shape is matched: no leading zero on the day and a
  // four-digit year.
  EXPECT_TRUE(std::regex_match(
      today_text(), std::regex("(Sun|Mon|Tues|Wednes|Thurs|Fri|Satur)day, "
                               "(January|February|March|April|May|June|July|August|September|"
                               "October|November|December) [1-9][0-9]?, [0-9]{4}")))
      << today_text();
}

}  // namespace
}  // namespace vesko::search
