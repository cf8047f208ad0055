/*
 * Checks which stretches of text are replaced as private, from plain strings up to whole notes.
 * The table tests pass each input through redact_string and compare the text alone, while others
 * ask redact_text for spans, so that position, kind and overlap show. Some rules are also called
 * directly with words or digits. The closing tests run redact_note, which changes the note in
 * place and returns counts by kind.
 */
#include "notes/redact.h"

#include <gtest/gtest.h>

#include "notes/chars.h"

namespace vesko::notes {
namespace {

struct Case {
  std::string in;
  std::string out;
};

// A mismatch does not stop the loop, and streaming the input tells which row failed.
void expect_redacted(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(redact_string(c.in).first, c.out) << c.in;
}

// The match ends where a well-formed address ends, so the sentence's full stop and leading
// underscores stay. A last label of one letter (acme.c) or with a digit (c0m) leaves the text as
// it was.
TEST(RedactEmail, WrittenAddresses) {
  expect_redacted({
      {"Write to ana.b+work@mail.acme.co.", "Write to [email]."},
      {"(dana@acme.io)", "([email])"},
      {"x@acme.c", "x@acme.c"},
      {"x@-acme.com", "x@-acme.com"},
      {"x@acme..com", "x@acme..com"},
      {"..@acme.com", "..@acme.com"},
      {"@acme.com", "@acme.com"},
      {"x@acme.c0m", "x@acme.c0m"},
      {"a@b.com and c@d.org", "[email] and [email]"},
      {"__ana@acme.com", "__[email]"},
  });
}

// The words at and dot are not proof enough. The phrase "ana at acme dot io" stays after "it's"
// but goes after "my email is"; a digit in the name (ana2) or a known provider such as gmail also
// tips it.
TEST(RedactEmail, SpokenAddresses) {
  expect_redacted({
      {"email me at jsmith at gmail dot com", "email me at [email]"},
      {"look at this dot com", "look at this dot com"},
      {"it's ana at acme dot io", "it's ana at acme dot io"},
      {"my email is ana at acme dot io", "my email is [email]"},
      {"ana2 at acme dot io", "[email]"},
      {"anna dot berg at acme dot co dot uk", "[email]"},
      {"at gmail dot com", "at gmail dot com"},
      {"reach me at sam at gmail dot com, thanks", "reach me at [email], thanks"},
      {"sam at gmail dot xyz", "sam at gmail dot xyz"},
      {"SAM AT GMAIL DOT COM", "[email]"},
      {"sam at gmail", "sam at gmail"},
      {"meet at gmail.com", "[email]"},  // the provider alone is enough
  });
}

TEST(RedactEmail, WrittenAndSpokenDoNotOverlap) {
  auto spans = redact_text("ana@acme.io at gmail dot com");
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0], (RedactionSpan{0, 11, RedactionKind::email}));
}

// Separators change how much proof is needed. A dash is enough for seven digits, while a space
// needs a word like cell before them. Unbroken 5551234567 stays, yet 555-123-4567 goes although
// its exchange starts with 1 too.
TEST(RedactNumbers, Phones) {
  expect_redacted({
      {"Call 555-123-4567 today", "Call [phone] today"},
      {"call (555) 123-4567", "call [phone]"},
      {"+44 20 7946 0958", "[phone]"},
      {"020 7946 0958", "[phone]"},
      {"555-1234", "[phone]"},
      {"555 1234", "555 1234"},
      {"my cell is 555 1234", "my cell is [phone]"},
      {"five five five", "five five five"},
      {"5 5 5 1 2 3 4 5 6 7", "[phone]"},
      {"555.123.4567", "[phone]"},
      {"555, 123, 4567", "[phone]"},
      {"555 dash 123 dash 4567", "[phone]"},
      {"1-800-555-1234", "[phone]"},
      {"5552234567", "[phone]"},
      {"5551234567", "5551234567"},  // no exchange starts with 1
      {"apt 12B, call 555-123-4567", "apt 12B, call [phone]"},
  });
}

TEST(RedactNumbers, NeverPricesDatesOrTimes) {
  expect_redacted({
      {"$555 1234", "$555 1234"},
      {"555 1234 dollars", "555 1234 dollars"},
      {"12 percent", "12 percent"},
      {"it rose 2.75 points", "it rose 2.75 points"},
      {"at 10:30 we met", "at 10:30 we met"},
      {"1,000 people", "1,000 people"},
      {"€ 555 1234", "€ 555 1234"},
      {"in 2024 and 2025", "in 2024 and 2025"},
  });
}

// Split 3-2-4, a number needs no context unless a part is ruled out, such as area 666 or group 00.
// Words like ssn, social or itin admit area 912 or nine unbroken digits; taxes does not.
TEST(RedactNumbers, SocialSecurityNumbers) {
  expect_redacted({
      {"123-45-6789", "[SSN]"},
      {"000-12-3456", "000-12-3456"},
      {"666-12-3456", "666-12-3456"},
      {"123-00-4567", "123-00-4567"},
      {"123-45-0000", "123-45-0000"},
      {"912-34-5678", "912-34-5678"},
      {"ssn 912-34-5678", "ssn [SSN]"},
      {"my social is 912-34-5678", "my social is [SSN]"},
      {"taxpayers id 912-34-5678", "taxpayers id [SSN]"},
      {"123456789", "123456789"},
      {"itin 123456789", "itin [SSN]"},
      {"taxes 123456789", "taxes 123456789"},
  });
}

// The Luhn sum of 4111111111111111 is 30, a multiple of ten; a final 2 makes it 31. The sum alone
// does not decide: 1111 2222 3333 4444 adds up to 60 and still stays.
TEST(RedactNumbers, Cards) {
  expect_redacted({
      {"4111 1111 1111 1111", "[card]"},
      {"4111111111111111", "[card]"},
      {"4111111111111112", "4111111111111112"},
      {"1111 2222 3333 4444", "1111 2222 3333 4444"},
      {"2019 2020 2021 2022", "2019 2020 2021 2022"},
      {"4111-1111-1111-1111", "[card]"},
  });
}

// A routing number needs both its word and its checksum. With weights 3, 7, 1 repeating, 021000021
// gives 14 + 1 + 14 + 1 = 30, a multiple of ten, while a final 2 gives 31.
TEST(RedactNumbers, AccountsAndRoutingNumbers) {
  expect_redacted({
      {"routing number 021000021", "routing number [account]"},
      {"021000021", "021000021"},
      {"routing number 021000022", "routing number 021000022"},
      {"account 12345678", "account [account]"},
      {"account 2024-01-15", "account 2024-01-15"},
      {"account 1999 2000", "account 1999 2000"},
      {"savings acct no 000123456789", "savings acct no [account]"},
  });
}

TEST(RedactNumbers, LongRunsAreJudgedInWindows) {
  std::string run;
  // Single digits from 2 to 8 with spaces between them: 25 digits, more than one card number
  // holds.
  for (int i = 0; i < 25; ++i)
    run += (i ? " " : "") + std::string(1, static_cast<char>('2' + i % 7));
  auto spans = redact_text(run);
  ASSERT_FALSE(spans.empty());
  // Nineteen digits and the 18 spaces between them take 37 characters, so this bounds a window of
  // 19 digits.
  for (const auto& s : spans) EXPECT_LE(s.end - s.start, 19u * 2);
}

TEST(RedactNumbers, EmailDigitsAreNotNumbers) {
  auto spans = redact_text("write 5551234567@acme.com now");
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].kind, RedactionKind::email);
}

// With five words after it, call is the sixth from the end and counts; with six it drops out. Case
// is ignored, but not each word form counts: Phones does, calls does not.
TEST(RedactNumbers, ContextFlagsReadTheLastSixWords) {
  auto flags = [](std::string_view text) {
    auto chars = to_chars(text);
    return context_flags(chars, chars.size());
  };
  EXPECT_TRUE(flags("Phones: ").phone);
  EXPECT_TRUE(flags("you reached ").phone);
  EXPECT_FALSE(flags("two calls ").phone);
  EXPECT_TRUE(flags("a/c ").account);
  EXPECT_FALSE(flags("banks ").account);
  EXPECT_TRUE(flags("Emails ").email);
  EXPECT_TRUE(flags("ROUTING ").routing);
  EXPECT_FALSE(flags("call one two three four five six ").phone);
  EXPECT_TRUE(flags("call one two three four five ").phone);
}

TEST(RedactNumbers, CheckDigitRules) {
  EXPECT_TRUE(is_card({4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {16}));
  EXPECT_FALSE(is_card({4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}, {4, 4, 4, 4}));
  // Two 00-groups in the standard grouping call for the check digit.
  EXPECT_FALSE(is_card({4, 1, 0, 0, 2, 2, 0, 0, 3, 3, 3, 3, 4, 4, 4, 4}, {4, 4, 4, 4}));
  // The groups read 2019, 2020, 1999 and 2022. One group that is no plausible year, 2119 in the
  // next check, is enough to fail.
  EXPECT_TRUE(all_year_groups({2, 0, 1, 9, 2, 0, 2, 0, 1, 9, 9, 9, 2, 0, 2, 2}, {4, 4, 4, 4}));
  EXPECT_FALSE(all_year_groups({2, 1, 1, 9, 2, 0, 2, 0, 1, 9, 9, 9, 2, 0, 2, 2}, {4, 4, 4, 4}));
  EXPECT_TRUE(is_ssn({1, 2, 3, 4, 5, 6, 7, 8, 9}, {3, 2, 4}, false));
  EXPECT_FALSE(is_ssn({1, 2, 3, 4, 5, 6, 7, 8, 9}, {9}, false));
  EXPECT_FALSE(is_ssn({1, 2, 3, 4, 5, 6, 7, 0, 0}, {3, 6}, true));  // a 00-group
}

TEST(Redact, ApplyReplacesSpansByCharacters) {
  // Offsets count characters, so the number starts at 2, after é and a space. In UTF-8 bytes it
  // would start at 3.
  EXPECT_EQ(apply_redactions("é 555-1234 ü", {{2, 10, RedactionKind::phone}}), "é [phone] ü");
  EXPECT_EQ(apply_redactions("abc", {}), "abc");
  auto [text, counts] = redact_string("nothing here 42");
  EXPECT_EQ(text, "nothing here 42");
  EXPECT_EQ(counts, RedactionCounts{});
}

TEST(RedactNote, TranscriptIsOneTextAcrossSegments) {
  Note n;
  n.segments = {{"Ann", 0, 1, "call me on 555"}, {"Bo", 1, 2, "123 4567 please"}};
  // The number is complete only when both segments are read together. Each segment gets its own
  // placeholder, but the find counts once.
  auto counts = redact_note(n);
  EXPECT_EQ(n.segments[0].text, "call me on [phone]");
  EXPECT_EQ(n.segments[1].text, "[phone] please");
  EXPECT_EQ(counts.phone, 1u);
  EXPECT_EQ(counts.total(), 1u);
  EXPECT_EQ(n.segments[0].speaker, "Ann");
}

TEST(RedactNote, SummaryIsRedactedButNotCounted) {
  Note n;
  n.title = "Call 555-123-4567";
  n.my_notes = "mail ana@acme.io";
  n.tags = {"555-123-4567"};
  n.bookmarks = {{1, 3, "ssn 123-45-6789"}};
  n.segments = {{std::nullopt, 0, 1, "ring 555-222-3333"}};
  n.todos = {
      {Source::mine, "1", "text 555-987-6543", std::nullopt, std::nullopt, false, std::nullopt},
      {Source::ai, "k", "call 555-222-3333", "bo@acme.io", std::nullopt, false, std::nullopt}};
  NoteSummary s;
  s.summary = "Ring 555-222-3333.";
  s.title = "555-222-3333";
  s.key_points = {"555-222-3333"};
  s.sections = {{"Call 555-222-3333", {{"at 555-222-3333", 1.0}}}};
  s.action_items = {{"Ring 555-222-3333", "bo@acme.io", std::nullopt}};
  s.suggested_tags = {"555-222-3333"};
  s.actions_heading = "Call 555-222-3333";
  n.summary = s;

  auto counts = redact_note(n);
  EXPECT_EQ(counts, (RedactionCounts{4, 1, 0, 0, 1}));
  EXPECT_EQ(n.title, "Call [phone]");
  EXPECT_EQ(n.todos[1].task, "call [phone]");
  EXPECT_EQ(n.todos[1].owner, "[email]");
  EXPECT_EQ(n.summary->summary, "Ring [phone].");
  EXPECT_EQ(n.summary->sections[0].items[0].text, "at [phone]");
  EXPECT_EQ(n.summary->action_items[0].owner, "[email]");
  EXPECT_EQ(n.summary->suggested_tags[0], "[phone]");
  // Headings are left as written.
  EXPECT_EQ(n.summary->sections[0].heading, "Call 555-222-3333");
  EXPECT_EQ(n.summary->actions_heading, "Call 555-222-3333");
}

}  // namespace
}  // namespace vesko::notes
