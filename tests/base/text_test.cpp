#include "base/text.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesko {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(ToLowerFull, MapsFullUnicodeInRootLocale) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"Hello World", "hello world"},
      // Final sigma: the last sigma of a word takes its final form.
      {"ΣΑΣ", "σας"},
      {"ΟΔΟΣ ΟΔΟΣ", "οδος οδος"},
      // One code point becomes two: I with dot above lower-cases to i + combining dot.
      {"İ", "i\xCC\x87"},
      // Root locale: a plain I stays a dotted i (no Turkish rule).
      {"I", "i"},
      {"ÀÉÎÕÜ", "àéîõü"},
      {"ǅ", "ǆ"},
      {"ẞ", "ß"},
      {"日本語", "日本語"},
      {std::string("a\0B", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    auto got = to_lower_full(c.in);
    ASSERT_TRUE(got.has_value()) << c.in;
    EXPECT_EQ(*got, c.out) << c.in;
  }
}

TEST(ToLowerFull, RejectsInvalidUtf8) {
  for (std::string bad : {"\x80", "A\xC3", "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80"}) {
    EXPECT_FALSE(to_lower_full(bad).has_value()) << testing::PrintToString(bad);
  }
}

TEST(LowerCodePoint, SimpleMappingOnly) {
  EXPECT_EQ(lower_code_point(U'A'), U'a');
  EXPECT_EQ(lower_code_point(U'Σ'), U'σ');
  // The simple mapping of İ is i; the combining dot comes only from full lower-casing.
  EXPECT_EQ(lower_code_point(U'İ'), U'i');
  EXPECT_EQ(lower_code_point(U'1'), U'1');
  EXPECT_EQ(lower_code_point(0x110000), char32_t{0x110000});
}

// ASCII is answered without ICU: every ASCII character must still get ICU's answer.
TEST(CharacterClasses, AsciiAgreesWithTheUnicodeProperties) {
  for (char32_t c = 0; c < 0x80; ++c) {
    const auto u = static_cast<UChar32>(c);
    EXPECT_EQ(is_white_space(c), static_cast<bool>(u_hasBinaryProperty(u, UCHAR_WHITE_SPACE)))
        << std::hex << static_cast<unsigned>(c);
    EXPECT_EQ(is_alphabetic(c), static_cast<bool>(u_hasBinaryProperty(u, UCHAR_ALPHABETIC)))
        << std::hex << static_cast<unsigned>(c);
  }
}

TEST(CharacterClasses, WhiteSpaceAlphabeticAndCategory) {
  for (char32_t c :
       {U' ', U'\t', U'\n', U'\r', char32_t{0x0B}, char32_t{0x0C}, char32_t{0x85}, char32_t{0xA0},
        char32_t{0x2028}, char32_t{0x2029}, char32_t{0x3000}, char32_t{0x1680}, char32_t{0x202F}}) {
    EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  }
  // Zero-width space and the byte-order mark are not White_Space.
  for (char32_t c : {U'a', char32_t{0x200B}, char32_t{0xFEFF}, char32_t{0}, char32_t{0x110000}}) {
    EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  }
  EXPECT_TRUE(is_alphabetic(U'é'));
  EXPECT_TRUE(is_alphabetic(U'語'));
  EXPECT_FALSE(is_alphabetic(U'1'));
  EXPECT_FALSE(is_alphabetic(U'!'));

  struct Case {
    char32_t c;
    GeneralCategory category;
  } cases[] = {
      {U'A', GeneralCategory::UppercaseLetter},
      {U'a', GeneralCategory::LowercaseLetter},
      {U'ǅ', GeneralCategory::TitlecaseLetter},
      {U'語', GeneralCategory::OtherLetter},
      {0x0301, GeneralCategory::NonSpacingMark},
      {U'7', GeneralCategory::DecimalNumber},
      {U' ', GeneralCategory::SpaceSeparator},
      {U'-', GeneralCategory::DashPunctuation},
      {U'(', GeneralCategory::OpenPunctuation},
      {U')', GeneralCategory::ClosePunctuation},
      {U'_', GeneralCategory::ConnectorPunctuation},
      {U'!', GeneralCategory::OtherPunctuation},
      {U'«', GeneralCategory::InitialPunctuation},
      {U'»', GeneralCategory::FinalPunctuation},
      {U'+', GeneralCategory::MathSymbol},
      {U'$', GeneralCategory::CurrencySymbol},
      {U'©', GeneralCategory::OtherSymbol},
      {0x0A, GeneralCategory::Control},
      {0x200B, GeneralCategory::Format},
      {0xE000, GeneralCategory::PrivateUse},
      {0x0378, GeneralCategory::Unassigned},
      {0x110000, GeneralCategory::Unassigned},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(general_category(c.c), c.category) << std::hex << static_cast<unsigned>(c.c);
  }
}

// Each maximal invalid subsequence becomes exactly one U+FFFD.
TEST(DecodeUtf8Lossy, ReplacesMaximalInvalidSubsequences) {
  struct Case {
    std::string in;
    std::string out;
    std::size_t code_points;
  } cases[] = {
      {"", "", 0},
      {"plain", "plain", 5},
      {"añ語😀", "añ語😀", 4},
      {"\x80", kFffd, 1},
      {"a\xFF"
       "b",
       "a" + kFffd + "b", 3},
      // A truncated sequence is one error, and the byte after it is kept.
      {"\xE2\x82", kFffd, 1},
      {"\xE2\x82"
       "A",
       kFffd + "A", 2},
      {"\xF1\x80\x80", kFffd, 1},
      // Overlong forms, surrogates and values above U+10FFFF fail at their second byte.
      {"\xC0\xAF", kFffd + kFffd, 2},
      {"\xF0\x80\x80\x80", kFffd + kFffd + kFffd + kFffd, 4},
      {"\xED\xA0\x80", kFffd + kFffd + kFffd, 3},
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd, 4},
      {"\xE2\x82\xAC\xE2", "€" + kFffd, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.in), c.out) << testing::PrintToString(c.in);
    EXPECT_EQ(count_code_points(c.in), c.code_points) << testing::PrintToString(c.in);
    EXPECT_EQ(valid_utf8(c.in), c.in == c.out) << testing::PrintToString(c.in);
  }
}

TEST(TrimWhiteSpace, StripsUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"  a b  ", "a b"},
      {"\xE3\x80\x80word\xE3\x80\x80", "word"},    // U+3000
      {"\xC2\x85next line\xC2\x85", "next line"},  // U+0085
      {"\xC2\xA0\t\r\nx\xE2\x80\xA8", "x"},
      {"\xE2\x80\x8Bzero width\xE2\x80\x8B", "\xE2\x80\x8Bzero width\xE2\x80\x8B"},
      // Invalid bytes are content, never space.
      {" \x85 ", "\x85"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_white_space(c.in), c.out) << testing::PrintToString(c.in);
  }
}

// Note ids in file names, tool arguments and addresses, and the erase marks' stamps, all read
// this way.
TEST(ParseInt64, ASignAndDigitsWithinSixtyFourBits) {
  struct Case {
    std::string in;
    std::optional<std::int64_t> out;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"-0", 0},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-5", std::nullopt},
      {"-+5", std::nullopt},
      {"--5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5a", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"\xD9\xA3", std::nullopt},  // ARABIC-INDIC DIGIT THREE
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_int64(c.in), c.out) << testing::PrintToString(c.in);
  }
}

// The library's read failures and the service's messages both ask this; the cases are those
// where their own checks disagreed, and the plain ones on either side.
TEST(IsSentence, CapitalAtTheStartAndAnEndMark) {
  struct Case {
    std::string in;
    bool sentence;
  } cases[] = {
      {"The library's file is damaged.", true},
      {"Too many requests", false},
      {"", false},
      {" . ", false},
      // A lower-layer fragment with a full stop stays a fragment.
      {"disk I/O error.", false},
      {"permission denied.", false},
      {"3 requests a minute at most.", false},
      {"\"Quoted.\"", false},
      // "!" and "?" end a sentence too.
      {"Slow down!", true},
      {"Are you signed in?", true},
      // White space at either end is not part of it.
      {"Wait 30 seconds. ", true},
      {"Wait 30 seconds.\n", true},
      {"\tWait 30 seconds.", true},
      // Capitals beyond ASCII, and scripts without capitals.
      {"\xC3\x89"
       "chec du serveur.",
       true},  // É
      {"\xC3\xA9"
       "chec du serveur.",
       false},                                                      // é
      {"\xD0\x9E\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB0.", true},  // Ошибка
      {"\xD7\xA9\xD7\x92\xD7\x99\xD7\x90\xD7\x94.", true},          // שגיאה
      {"\xFF"
       "Broken.",
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_sentence(c.in), c.sentence) << testing::PrintToString(c.in);
  }
}

TEST(Utf8Iter, WalksCodePointsWithOffsets) {
  std::string s = "a€\xFF😀";
  std::vector<std::tuple<char32_t, std::size_t, std::size_t, bool>> got;
  for (Utf8Iter it(s); !it.done(); it.next()) {
    got.emplace_back(it.code_point(), it.offset(), it.length(), it.valid());
  }
  std::vector<std::tuple<char32_t, std::size_t, std::size_t, bool>> want = {
      {U'a', 0, 1, true}, {U'€', 1, 3, true}, {0xFFFD, 4, 1, false}, {U'😀', 5, 4, true}};
  EXPECT_EQ(got, want);

  std::string out;
  for (char32_t c : {U'a', U'é', U'€', U'😀', char32_t{0xD800}}) append_utf8(out, c);
  EXPECT_EQ(out, "aé€😀" + kFffd);
}

}  // namespace
}  // namespace vesko
