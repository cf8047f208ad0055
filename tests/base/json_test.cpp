/*
 * Checks the JSON reader and writer against exact texts: error messages with their positions,
 * decoded records and values, and written output. Small structs are tied to JSON keys by
 * json::Fields specializations, which supply the type name, the key order and the rules for
 * missing or unknown keys. The unnamed namespace is closed around those specializations because
 * they must stand in a namespace that encloses the primary template, and they come before the
 * tests that parse or write the structs. Round-trip tests then feed the writer's output back into
 * the reader and compare the results.
 */
#include "base/json.h"
#include "base/text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace vesko {
namespace {

// The simplest record, with all keys required. It also serves as the element type of a list inside
// another record.
struct Chunk {
  std::int64_t seq = 0;
  double offset = 0;
  std::string text;
  // Memberwise equality lets a test compare a whole record in one EXPECT_EQ.
  bool operator==(const Chunk&) const = default;
};

// Only `status` is required; the rest show optional values, defaults and lists of records.
struct NoteStatus {
  std::string status;
  // Both a missing key and an explicit null leave this empty, so the two inputs cannot be told
  // apart after reading.
  std::optional<std::vector<Chunk>> chunks;
  // Not an optional type: a missing key keeps "none", but an explicit null is refused with
  // "invalid type: null, expected a string".
  std::string note = "none";
  std::optional<std::int64_t> expected;
  std::vector<float> embedding;
  // Left out of the written text when empty, unlike an empty expected, which is written as null.
  std::vector<std::string> tags;
  bool operator==(const NoteStatus&) const = default;
};

// Refuses keys it does not declare.
struct Strict {
  std::int64_t id = 0;
  bool flag = false;
  std::string mode;
};

// A single key brings out the singular wording "with 1 element". Most of the tests for skipped
// values use this record too, putting the value to skip under the undeclared key "x".
struct One {
  std::string transcript;
};

// One member per integer width and signedness. The range test fills it by position, so reordering
// the members would change what that test compares.
struct Counts {
  std::uint64_t u64 = 0;
  std::int32_t i32 = 0;
  std::uint32_t u32 = 0;
  std::int64_t i64 = 0;
  bool operator==(const Counts&) const = default;
};

}  // namespace

// The order in this list matters twice: it is the order in which keys are written, and the order
// in which the array form is read, so [7, 1.5, "x"] sets seq, offset and text in turn.
template <>
struct json::Fields<Chunk> {
  static constexpr std::string_view name = "Chunk";
  static constexpr auto list =
      std::tuple{json::req("seq", &Chunk::seq), json::req("offset", &Chunk::offset),
                 json::req("text", &Chunk::text)};
};
template <>
struct json::Fields<NoteStatus> {
  // Messages use this name and not that of the C++ type, hence "expected struct Status" in the
  // error table.
  static constexpr std::string_view name = "Status";
  // The six entries give the count in "with 6 elements". The omit_if condition acts on writing:
  // with no tags, the text ends after embedding. Reading that text back still gives an equal
  // record, because the missing key leaves the vector empty.
  static constexpr auto list =
      std::tuple{json::req("status", &NoteStatus::status),
                 json::opt("chunks", &NoteStatus::chunks),
                 json::opt("note", &NoteStatus::note),
                 json::opt("expected", &NoteStatus::expected),
                 json::opt("embedding", &NoteStatus::embedding),
                 json::opt("tags", &NoteStatus::tags).omit_if(json::is_empty)};
};
template <>
struct json::Fields<Strict> {
  static constexpr std::string_view name = "Strict";
  // Without this member a record skips undeclared keys. With it, reading stops right after the
  // unknown key, before its value: in {"id":1,"other":2} the error is at column 15, the closing
  // quote of "other".
  static constexpr auto unknown = json::Unknown::refuse;
  static constexpr auto list =
      std::tuple{json::req("id", &Strict::id), json::opt("flag", &Strict::flag),
                 json::opt("mode", &Strict::mode)};
};
template <>
struct json::Fields<One> {
  static constexpr std::string_view name = "One";
  static constexpr auto list = std::tuple{json::req("transcript", &One::transcript)};
};
template <>
struct json::Fields<Counts> {
  static constexpr std::string_view name = "Counts";
  // With all entries optional, an input may name just the widths it wants to test, and the others
  // stay 0.
  static constexpr auto list =
      std::tuple{json::opt("u64", &Counts::u64), json::opt("i32", &Counts::i32),
                 json::opt("u32", &Counts::u32), json::opt("i64", &Counts::i64)};
};

namespace {

// Reduces a parse to its error text. An unexpected success becomes "(read)", which matches no row
// of the table, so the mismatch is reported as text and the test goes on to the next row.
template <class T>
std::string failure(std::string_view text) {
  auto r = json::parse<T>(text);
  return r.ok() ? std::string("(read)") : r.error();
}

using Read = std::string (*)(std::string_view);

// Each row carries its own reader, so a single table can mix target types.
struct ErrorCase {
  Read read;
  std::string input;
  std::string text;
};

// Columns count bytes from 1 and start again after a newline. An error found by looking at the
// next byte names that byte, so "[1,x]" fails at column 4. Input that ends early reports the bytes
// read so far, so "[1," gives column 3. A column of 0 means nothing on the line was consumed, as
// when {} is offered to an integer. For a wrong scalar the position is its last byte: "abc" with
// its quotes gives column 5.
TEST(JsonReader, FailureTextsAndPositions) {
  const Read value = failure<json::Value>;
  const Read i64 = failure<std::int64_t>;
  const Read str = failure<std::string>;
  const ErrorCase cases[] = {
      // Input that ends early, at the end of the input.
      {value, "", "EOF while parsing a value at line 1 column 0"},
      {value, "  ", "EOF while parsing a value at line 1 column 2"},
      {value, "[1,", "EOF while parsing a value at line 1 column 3"},
      {value, "-", "EOF while parsing a value at line 1 column 1"},
      {value, "1.", "EOF while parsing a value at line 1 column 2"},
      {value, "tru", "EOF while parsing a value at line 1 column 3"},
      {value, "[1", "EOF while parsing a list at line 1 column 2"},
      {value, "{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {value, "{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {value, "\"abc", "EOF while parsing a string at line 1 column 4"},
      {value, "\"\\u00", "EOF while parsing a string at line 1 column 5"},
      {value, "\"\\", "EOF while parsing a string at line 1 column 2"},
      // Syntax, found by looking at the next byte.
      {value, "x", "expected value at line 1 column 1"},
      {value, "[1,x]", "expected value at line 1 column 4"},
      {value, "[\n  1,\n  }]", "expected value at line 3 column 3"},
      {value, "trux", "expected ident at line 1 column 4"},
      {value, "nul1", "expected ident at line 1 column 4"},
      {value, "[1 2]", "expected `,` or `]` at line 1 column 4"},
      {value, "{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {value, "{\"a\" 1}", "expected `:` at line 1 column 6"},
      {value, "{1:2}", "key must be a string at line 1 column 2"},
      {value, "{,}", "key must be a string at line 1 column 2"},
      {value, "[1,]", "trailing comma at line 1 column 4"},
      {value, "[1 , \n ]", "trailing comma at line 2 column 2"},
      {value, "{\"a\":1,}", "trailing comma at line 1 column 8"},
      {value, "1 2", "trailing characters at line 1 column 3"},
      {value, "{} x", "trailing characters at line 1 column 4"},
      {value, std::string(128, '['), "recursion limit exceeded at line 1 column 128"},
      {value, "{\"a\":" + std::string(127, '['), "recursion limit exceeded at line 1 column 132"},
      // Numbers.
      {value, "01", "invalid number at line 1 column 2"},
      {value, "-x", "invalid number at line 1 column 2"},
      {value, "1.x", "invalid number at line 1 column 3"},
      {value, "1ex", "invalid number at line 1 column 3"},
      {value, "1e+", "EOF while parsing a value at line 1 column 3"},
      {value, "1e400", "number out of range at line 1 column 5"},
      {value, "[-1" + std::string(400, '0') + "]", "number out of range at line 1 column 403"},
      {failure<float>, "1e39", "number out of range at line 1 column 4"},
      // Strings.
      {value, "\"\\x\"", "invalid escape at line 1 column 3"},
      {value, "\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {value, "\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {value, "\"ok\xff\"", "invalid unicode code point at line 1 column 5"},
      {value, "\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
      {value, "\"\xc3\"", "invalid unicode code point at line 1 column 3"},
      {value, "\"\\uDC00\"", "lone trailing surrogate in hex escape at line 1 column 7"},
      {value, "\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {value, "\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
      {value, "\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      // Wrong kinds: scalars are consumed first, containers are not.
      {i64, "\"abc\"", "invalid type: string \"abc\", expected i64 at line 1 column 5"},
      {i64, "\"a\\\"b\\\\\\n\\u001b\"",
       "invalid type: string \"a\\\"b\\\\\\n\\u{1b}\", expected i64 at line 1 column 16"},
      {i64, "3.0", "invalid type: floating point `3.0`, expected i64 at line 1 column 3"},
      {i64, "1e3", "invalid type: floating point `1000.0`, expected i64 at line 1 column 3"},
      {i64, "100000000000000000000",
       "invalid type: floating point `1e20`, expected i64 at line 1 column 21"},
      {i64, " [1]", "invalid type: sequence, expected i64 at line 1 column 1"},
      {i64, "{}", "invalid type: map, expected i64 at line 1 column 0"},
      {i64, "null", "invalid type: null, expected i64 at line 1 column 4"},
      {i64, "9223372036854775808",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
      {failure<std::uint64_t>, "-1",
       "invalid value: integer `-1`, expected u64 at line 1 column 2"},
      {failure<std::int32_t>, "-2147483649",
       "invalid value: integer `-2147483649`, expected i32 at line 1 column 11"},
      {failure<std::uint32_t>, "4294967296",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {failure<double>, "\"1\"", "invalid type: string \"1\", expected f64 at line 1 column 3"},
      {failure<float>, "true", "invalid type: boolean `true`, expected f32 at line 1 column 4"},
      {failure<bool>, "-5", "invalid type: integer `-5`, expected a boolean at line 1 column 2"},
      {str, "5", "invalid type: integer `5`, expected a string at line 1 column 1"},
      {str, "1.5", "invalid type: floating point `1.5`, expected a string at line 1 column 3"},
      {str, "false", "invalid type: boolean `false`, expected a string at line 1 column 5"},
      {str, "x", "expected value at line 1 column 1"},
      {failure<std::vector<std::string>>, "null",
       "invalid type: null, expected a sequence at line 1 column 4"},
      {failure<std::vector<std::string>>, "[\"a\",1]",
       "invalid type: integer `1`, expected a string at line 1 column 6"},
      // Records.
      {failure<Chunk>, "5", "invalid type: integer `5`, expected struct Chunk at line 1 column 1"},
      {failure<Chunk>, "\"x\"",
       "invalid type: string \"x\", expected struct Chunk at line 1 column 3"},
      {failure<Chunk>, "{\"seq\":1,\"text\":\"a\"}", "missing field `offset` at line 1 column 20"},
      {failure<Chunk>, "{\"seq\":1,\"seq\":2}", "duplicate field `seq` at line 1 column 14"},
      {failure<Chunk>, "{\"Seq\":1,\"offset\":1,\"text\":\"\"}",
       "missing field `seq` at line 1 column 30"},
      {failure<Chunk>, "{\"seq\":1,\"offset\":1,\"text\":[\"a\"]}",
       "invalid type: sequence, expected a string at line 1 column 27"},
      {failure<Chunk>, "[1]",
       "invalid length 1, expected struct Chunk with 3 elements at line 1 "
       "column 3"},
      {failure<Chunk>, "[1,2.5,\"x\",4]", "trailing characters at line 1 column 12"},
      {failure<Chunk>, "[1,2.5,\"x\",]", "trailing comma at line 1 column 12"},
      {failure<Chunk>, "[1.0,2,\"x\"]",
       "invalid type: floating point `1.0`, expected i64 at line 1 column 4"},
      {failure<One>, "[]",
       "invalid length 0, expected struct One with 1 element at line 1 column 2"},
      {failure<NoteStatus>, "[]",
       "invalid length 0, expected struct Status with 6 elements at line 1 column 2"},
      {failure<NoteStatus>, "{\"status\":\"a\",\"note\":null}",
       "invalid type: null, expected a string at line 1 column 25"},
      {failure<NoteStatus>, "{\"status\":\"a\",\"chunks\":[{\"seq\":1,\"offset\":0,\"text\":5}]}",
       "invalid type: integer `5`, expected a string at line 1 column 52"},
      {failure<NoteStatus>, "{\"status\":\"a\",\"expected\":2.5}",
       "invalid type: floating point `2.5`, expected i64 at line 1 column 28"},
      {failure<Strict>, "{\"id\":1,\"other\":2}",
       "unknown field `other`, expected one of `id`, `flag`, `mode` at line 1 column 15"},
      // A skipped value must still be well-formed.
      {failure<One>, "{\"x\":[1,],\"transcript\":\"\"}", "trailing comma at line 1 column 9"},
      {failure<One>, "{\"x\":{\"a\" 1}}", "expected `:` at line 1 column 11"},
      {failure<One>, "{\"x\":{\"a\":1,}}", "trailing comma at line 1 column 13"},
      {failure<One>, "{\"x\":[1 2]}", "expected `,` or `]` at line 1 column 9"},
      {failure<One>, "{\"x\":{\"a\":1 2}}", "expected `,` or `}` at line 1 column 13"},
      {failure<One>, "{\"x\":[{\"a\":\"\\q\"}]}", "invalid escape at line 1 column 14"},
      {failure<One>, "{\"x\":\"\\u12G4\"}", "invalid escape at line 1 column 12"},
      {failure<One>, "{\"x\":\"a\x01\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
      {failure<One>, "{\"x\":\"a\\", "EOF while parsing a string at line 1 column 8"},
      {failure<One>, "{\"x\":\"ab", "EOF while parsing a string at line 1 column 8"},
      {failure<One>, "{\"x\":[[[", "EOF while parsing a list at line 1 column 8"},
      {failure<One>, "{\"x\":{\"a\":", "EOF while parsing a value at line 1 column 10"},
      {failure<One>, "{\"x\":01}", "invalid number at line 1 column 7"},
  };
  // The input is printed as well, because several rows share the same message and differ just in
  // position.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.input), c.text) << "input: " << c.input;
}

TEST(JsonReader, UnknownFieldTexts) {
  // The last argument below says how many of these keys count as declared. None, one and two keys
  // each have their own wording; the longer "expected one of" form is covered by the Strict row in
  // the table above.
  const std::string_view keys[] = {"a", "b", "c"};
  EXPECT_EQ(json::detail::unknown_field_message("x", keys, 0),
            "unknown field `x`, there are no fields");
  EXPECT_EQ(json::detail::unknown_field_message("x", keys, 1), "unknown field `x`, expected `a`");
  EXPECT_EQ(json::detail::unknown_field_message("x", keys, 2),
            "unknown field `x`, expected `a` or `b`");
}

TEST(JsonReader, ErrorKeepsItsParts) {
  auto r = json::parse_detailed<Chunk>("{\n\"seq\": true}");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "invalid type: boolean `true`, expected i64");
  EXPECT_EQ(r.error().line, 2u);
  EXPECT_EQ(r.error().column, 11u);
}

TEST(JsonReader, RecordsFromObjectsAndArrays) {
  // Undeclared keys are skipped whatever they hold; order does not matter.
  auto a = json::parse<Chunk>(
      " {\"extra\":[{\"k\":[1,{\"z\":null}]},\"\\\"]\"],\"text\":\"hi\",\"offset\":30,\"seq\":3} ");
  // ASSERT ends the test here on failure, so the result is not dereferenced without a value.
  ASSERT_TRUE(a.ok()) << a.error();
  // The whole number 30 is accepted for a double. The skipped value holds a string containing a
  // quote and a bracket, so a skip that counted brackets without tracking strings would end too
  // early.
  EXPECT_EQ(*a, (Chunk{3, 30.0, "hi"}));

  auto b = json::parse<Chunk>("[7, 1.5, \"x\"]");
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(*b, (Chunk{7, 1.5, "x"}));

  // The array form leaves the keys after its end at their defaults.
  auto c = json::parse<NoteStatus>("[\"done\"]");
  ASSERT_TRUE(c.ok()) << c.error();
  // The expected record is built from the defaults, so note must still be "none" and both
  // optionals empty.
  NoteStatus done;
  done.status = "done";
  EXPECT_EQ(*c, done);

  // The chunks list mixes an object and an array on purpose: either form is accepted per element,
  // also when nested. The explicit null for expected has to leave the optional empty.
  auto d = json::parse<NoteStatus>(
      "{\"status\":\"done\",\"chunks\":[{\"seq\":1,\"offset\":0,\"text\":\"a\"},[2,3.5,\"b\"]],"
      "\"expected\":null,\"embedding\":[1,-2,0.5]}");
  ASSERT_TRUE(d.ok()) << d.error();
  ASSERT_TRUE(d->chunks.has_value());
  EXPECT_EQ(*d->chunks, (std::vector<Chunk>{{1, 0, "a"}, {2, 3.5, "b"}}));
  EXPECT_EQ(d->note, "none");
  EXPECT_FALSE(d->expected.has_value());
  EXPECT_EQ(d->embedding, (std::vector<float>{1.0f, -2.0f, 0.5f}));

  // Null for an optional list gives no list at all, which differs from a list with no elements.
  auto e = json::parse<NoteStatus>("{\"status\":\"x\",\"chunks\":null,\"expected\":-4}");
  ASSERT_TRUE(e.ok()) << e.error();
  EXPECT_FALSE(e->chunks.has_value());
  EXPECT_EQ(e->expected, -4);

  // Refusing unknown keys does not make declared ones required: flag is absent, and mode may come
  // before id.
  EXPECT_TRUE(json::parse<Strict>("{\"mode\":\"m\",\"id\":2}").ok());
}

TEST(JsonReader, IntegerRanges) {
  // Each number is the outermost value its type can hold. One step further fails in the error
  // table, for example 4294967296 for a 32-bit unsigned field.
  auto a = json::parse<Counts>(
      "{\"u64\":18446744073709551615,\"i32\":-2147483648,\"u32\":4294967295,"
      "\"i64\":-9223372036854775808}");
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(*a, (Counts{std::numeric_limits<std::uint64_t>::max(),
                        std::numeric_limits<std::int32_t>::min(),
                        std::numeric_limits<std::uint32_t>::max(),
                        std::numeric_limits<std::int64_t>::min()}));
  // "-0" is a whole number without fraction or exponent.
  auto z = json::parse<Counts>("{\"u64\":-0,\"i64\":-0}");
  ASSERT_TRUE(z.ok()) << z.error();
  // For integer targets -0 is plain 0, even when unsigned, although -1 is refused there. A
  // json::Value instead reads -0 as a double, as the JsonValue test shows.
  EXPECT_EQ(*z, Counts{});
}

TEST(JsonReader, NumbersAsFloats) {
  EXPECT_EQ(*json::parse<double>("30"), 30.0);
  EXPECT_EQ(*json::parse<double>("-1.25e2"), -125.0);
  EXPECT_EQ(*json::parse<double>("1E-2"), 0.01);
  EXPECT_EQ(*json::parse<double>("0.1"), 0.1);
  // Too small a number becomes zero, while one too large, such as 1e400, is an error.
  EXPECT_EQ(*json::parse<double>("1e-400"), 0.0);
  // Needs signbit because -0.0 == 0.0 is true, so EXPECT_EQ would not notice a lost sign.
  EXPECT_TRUE(std::signbit(*json::parse<double>("-1e-400")));
  // This is 2^64, one more than the largest unsigned 64-bit integer, so it cannot pass through an
  // integer on its way to the double.
  EXPECT_EQ(*json::parse<double>("18446744073709551616"), 18446744073709551616.0);
  EXPECT_EQ(*json::parse<float>("0.1"), 0.1f);
  // 16777217 is 2^24 + 1, which a float cannot hold. It lies midway between two floats and rounds
  // to the even one, 16777216.
  EXPECT_EQ(*json::parse<float>("16777217"), 16777216.0f);
}

TEST(JsonReader, StringsDecodeEscapes) {
  auto s = json::parse<std::string>(
      "\"a\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\u20AC\\ud83d\\ude00\\u0000\xc3\xa9z\"");
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(*s, std::string("a\"\\/\b\f\n\r\t\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80") +
                    std::string(1, '\0') + "\xc3\xa9z");

  // Strings without escapes are not copied.
  const std::string text = "\"plain text\"";
  json::Reader r(text);
  std::string scratch;
  // The result points into the text given to the reader, so that text has to outlive it. scratch
  // is passed as storage for strings that cannot be used in place.
  std::string_view v = r.read_string_view(scratch);
  EXPECT_EQ(v, "plain text");
  // Same address, one byte past the opening quote, which proves that no copy was made.
  EXPECT_EQ(v.data(), text.data() + 1);
}

TEST(JsonReader, DepthLimit) {
  // 127 open brackets is the deepest nesting accepted; the error table shows the 128th being
  // refused. Objects count as well: one object around 127 arrays fails at column 5 + 127 = 132.
  std::string deep = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(json::parse<json::Value>(deep).ok());
  // A skipped value has no depth limit.
  std::string skipped =
      "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + ",\"transcript\":\"t\"}";
  auto r = json::parse<One>(skipped);
  ASSERT_TRUE(r.ok()) << r.error();
  // Reading transcript after the skipped value shows that the skip ended at the matching bracket.
  EXPECT_EQ(r->transcript, "t");
}

TEST(JsonValue, ReadsAnyJsonKeepingKeyOrder) {
  auto v = json::parse<json::Value>(
      "{\"b\":[1,-2,2.5,-0,true,null,\"s\"],\"a\":{},\"b2\":18446744073709551615}");
  ASSERT_TRUE(v.ok()) << v.error();
  const auto* o = v->as_object();
  // Checked before use, because as_object hands back a pointer that the next lines dereference.
  ASSERT_NE(o, nullptr);
  ASSERT_EQ(o->size(), 3u);
  EXPECT_EQ((*o)[0].first, "b");
  EXPECT_EQ((*o)[1].first, "a");
  const auto& arr = *v->find("b")->as_array();
  // Comparing data() checks the stored kind along with the number: a whole number from 0 up is
  // held as uint64, a negative one as int64, and one with a fraction as double.
  EXPECT_EQ(arr[0].data(), json::Value::Data(std::uint64_t{1}));
  EXPECT_EQ(arr[1].data(), json::Value::Data(std::int64_t{-2}));
  EXPECT_EQ(arr[2].data(), json::Value::Data(2.5));
  // -0 is kept as a double because an integer has no negative zero. That is why the text written
  // below has -0.0 where the input had -0.
  EXPECT_TRUE(std::holds_alternative<double>(arr[3].data()));
  EXPECT_EQ(v->find("b2")->as_u64(), std::numeric_limits<std::uint64_t>::max());
  // The value is above the int64 maximum, so the signed accessor gives nullopt and does not wrap
  // around.
  EXPECT_EQ(v->find("b2")->as_i64(), std::nullopt);
  EXPECT_EQ(v->find("missing"), nullptr);
  EXPECT_EQ(json::write(*v),
            "{\"b\":[1,-2,2.5,-0.0,true,null,\"s\"],\"a\":{},\"b2\":18446744073709551615}");
}

TEST(JsonValue, DuplicateKeysKeepFirstPlaceLastValue) {
  // The key a stays in front, where it was first seen, but holds 3, the value seen last.
  EXPECT_EQ(json::write(*json::parse<json::Value>("{\"a\":1,\"b\":2,\"a\":3}")),
            "{\"a\":3,\"b\":2}");
  // Large objects take another path to the same result.
  std::string in = "{";
  // Forty entries over twenty names, so each name occurs twice. For k3 the values are 3 and then
  // 23, and the second one must win.
  for (int i = 0; i < 40; ++i)
    in += "\"k" + std::to_string(i % 20) + "\":" + std::to_string(i) + ",";
  // Overwrites the comma left by the loop, which would otherwise be a trailing comma, with the
  // closing brace.
  in.back() = '}';
  std::string out = "{";
  for (int i = 0; i < 20; ++i)
    out += "\"k" + std::to_string(i) + "\":" + std::to_string(i + 20) + ",";
  out.back() = '}';
  EXPECT_EQ(json::write(*json::parse<json::Value>(in)), out);
}

struct WriteCase {
  std::string written;
  std::string expected;
};

// Plain notation gives way to an exponent at both ends: 1e15 is written out but 1e16 is not, and
// 0.00001234 is written out but 1e-6 is not. Whole doubles keep ".0", so they read back as
// floating point. Infinities and NaN become null, as JSON has no number for them. A float gets the
// shortest text for its own width: 0.1f gives 0.1, not the longer digits of the same value widened
// to double.
TEST(JsonWriter, NumbersAndStrings) {
  const double inf = std::numeric_limits<double>::infinity();
  const WriteCase cases[] = {
      {json::format_f64(0.0), "0.0"},
      {json::format_f64(-0.0), "-0.0"},
      {json::format_f64(1.0), "1.0"},
      {json::format_f64(30.0), "30.0"},
      {json::format_f64(1.5), "1.5"},
      {json::format_f64(-123.456), "-123.456"},
      {json::format_f64(0.1), "0.1"},
      {json::format_f64(1.0 / 3.0), "0.3333333333333333"},
      {json::format_f64(1e15), "1000000000000000.0"},
      {json::format_f64(1234567890123456.7), "1234567890123456.8"},
      {json::format_f64(1e16), "1e16"},
      {json::format_f64(1.2345678901234568e17), "1.2345678901234568e17"},
      {json::format_f64(1e20), "1e20"},
      {json::format_f64(0.0001), "0.0001"},
      {json::format_f64(0.00001234), "0.00001234"},
      {json::format_f64(1e-6), "1e-6"},
      {json::format_f64(1.5e-7), "1.5e-7"},
      {json::format_f64(5e-324), "5e-324"},
      {json::format_f64(1.7976931348623157e308), "1.7976931348623157e308"},
      {json::format_f64(inf), "null"},
      {json::format_f64(-inf), "null"},
      {json::format_f64(std::nan("")), "null"},
      {json::write(0.1f), "0.1"},
      {json::write(-2.5f), "-2.5"},
      {json::write(16777216.0f), "16777216.0"},
      {json::write(1e20f), "1e20"},
      {json::write(3.4028235e38f), "3.4028235e38"},
      {json::write(std::numeric_limits<float>::infinity()), "null"},
      {json::write(std::int64_t{-9223372036854775807 - 1}), "-9223372036854775808"},
      {json::write(std::uint64_t{18446744073709551615u}), "18446744073709551615"},
      {json::write(std::string("a\"b\\c/\xc3\xa9")), "\"a\\\"b\\\\c/\xc3\xa9\""},
      {json::write(std::string("\b\f\n\r\t\x01\x1f\x7f") + std::string(1, '\0')),
       "\"\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\\u0000\""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.written, c.expected);
}

// Whatever bytes a string holds, what is written reads back as JSON: each ill-formed sequence
// becomes one U+FFFD, well-formed text of every length passes unchanged.
TEST(JsonWriter, StringsThatAreNotUtf8AreWrittenAsValidUtf8) {
  // The three UTF-8 bytes of the replacement character.
  const std::string r = "\xef\xbf\xbd";
  struct Case {
    std::string in;
    std::string out;
  };
  // The number of replacements follows from which bytes could belong together. e2 82 is the valid
  // start of a longer sequence, so it becomes one. In ed a0 80 the second byte may not follow ed,
  // so each of the three bytes is replaced alone. The row with 80 and a quote shows that the byte
  // after a bad one is still escaped.
  const Case cases[] = {
      {"caf\xe9", "caf" + r},
      {std::string(20, 'a') + "\xff" + std::string(20, 'b'),
       std::string(20, 'a') + r + std::string(20, 'b')},
      {"\xc3", r},      // cut short at the end
      {"\xe2\x82", r},  // a three-byte sequence missing its last byte
      {"\xe2\x82x", r + "x"},
      {"\xed\xa0\x80", r + r + r},          // a surrogate
      {"\xc0\xaf", r + r},                  // overlong
      {"\xf4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\x80\"", r + "\\\""},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\x99", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\x99"},
      {std::string(17, 'x') + "\xf0\x9f\x8e\x99", std::string(17, 'x') + "\xf0\x9f\x8e\x99"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    const std::string written = json::write(c.in);
    EXPECT_EQ(written, "\"" + c.out + "\"");
    // Covers the complete output, quotes included.
    EXPECT_TRUE(valid_utf8(written));
    // Just the success of the read is checked here: replaced bytes are lost, so the original
    // string cannot come back in those rows.
    auto back = json::parse<std::string>(written);
    ASSERT_TRUE(back.ok()) << back.error();
  }
  // Keys need the same treatment as values, so this drives the writer by hand: open the object,
  // give the key, then its value, then close. take() then hands over the finished text.
  json::Writer w(false);
  w.begin_object();
  w.key("\xfe");
  w.string("ok");
  w.end_object();
  EXPECT_EQ(w.take(), "{\"" + r + "\":\"ok\"}");
}

TEST(JsonWriter, CompactAndPrettyLayout) {
  // Objects are ordered lists of key and value pairs, so both layouts below must show the keys in
  // exactly this order.
  json::Value v = json::Value::Object{
      {"name", "x"},
      {"list", json::Value::Array{1, "two", json::Value::Array{}}},
      {"place", json::Value::Object{{"fx", 0.5}, {"monitor", nullptr}}},
      {"empty", json::Value::Object{}},
  };
  EXPECT_EQ(json::write(v),
            "{\"name\":\"x\",\"list\":[1,\"two\",[]],\"place\":{\"fx\":0.5,\"monitor\":null},"
            "\"empty\":{}}");
  // Each level indents by two spaces and a space follows the colon, but an empty array or object
  // stays on one line as [] or {}.
  EXPECT_EQ(json::write_pretty(v),
            "{\n"
            "  \"name\": \"x\",\n"
            "  \"list\": [\n"
            "    1,\n"
            "    \"two\",\n"
            "    []\n"
            "  ],\n"
            "  \"place\": {\n"
            "    \"fx\": 0.5,\n"
            "    \"monitor\": null\n"
            "  },\n"
            "  \"empty\": {}\n"
            "}");
  // The same holds for an empty container at the top level.
  EXPECT_EQ(json::write_pretty(json::Value::Array{}), "[]");
}

TEST(JsonWriter, RecordsWriteEveryKeyInOrder) {
  NoteStatus s;
  s.status = "done";
  s.chunks = std::vector<Chunk>{{1, 2.0, "a"}};
  s.note = "n";
  s.embedding = {0.25f};
  const std::string text = json::write(s);
  // Shows three rules at once: the empty optional is written as null, the whole double keeps its
  // ".0", and the empty tags list is missing altogether.
  EXPECT_EQ(text,
            "{\"status\":\"done\",\"chunks\":[{\"seq\":1,\"offset\":2.0,\"text\":\"a\"}],"
            "\"note\":\"n\",\"expected\":null,\"embedding\":[0.25]}");
  auto back = json::parse<NoteStatus>(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, s);
  // With a tag set the key is no longer left out, so this second trip covers it, and also the
  // whitespace of the pretty layout.
  s.tags = {"t"};
  EXPECT_EQ(*json::parse<NoteStatus>(json::write_pretty(s)), s);
}

TEST(JsonRoundTrip, DoublesReadBackExactly) {
  // Picked for edge cases: 5e-324 is the smallest positive double, and 9007199254740993 is 2^53 +
  // 1, which already rounds when this source is compiled. The test therefore compares with the
  // stored double, not with the digits typed here.
  const double values[] = {
      0.1,    1.0 / 3.0, 2.0 / 3.0,          1e300, 1e-300, 123456789.123456789,
      5e-324, 1e21,      9007199254740993.0, -0.0,  4.35,   0.3};
  for (double d : values) {
    auto back = json::parse<double>(json::format_f64(d));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, d) << json::format_f64(d);
    // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign needs a check of its own.
    EXPECT_EQ(std::signbit(*back), std::signbit(d));
  }
  // Short decimals take a shortcut; it must agree with the general conversion.
  std::uint64_t seed = 7;
  // A linear congruential generator whose 64-bit product wraps by design. The fixed seed gives the
  // same sequence on each run, so a failure can be repeated. The shift drops the low 11 bits, the
  // weakest ones in such a generator, and leaves 53.
  auto next = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return seed >> 11;
  };
  for (int i = 0; i < 20000; ++i) {
    // Builds up to 11 digits, a fraction of up to 6 and an exponent from -22 to 22. The remainder
    // is cast to int before subtracting, since an unsigned 0 - 22 would wrap to a huge number.
    std::string text = std::to_string(next() % 100000000000ull) + "." +
                       std::to_string(next() % 1000000) + "e" +
                       std::to_string(int(next() % 45) - 22);
    double expected = 0;
    // std::from_chars gives the nearest double and serves as the reference for the reader's
    // result.
    std::from_chars(text.data(), text.data() + text.size(), expected);
    ASSERT_EQ(*json::parse<double>(text), expected) << text;
    double random_bits;
    // One draw has 53 bits, so it is shifted up to fill the top and a second draw supplies the low
    // 11, giving 64 random bits.
    std::uint64_t bits = next() << 11 | (next() & 0x7ff);
    // Copies the bit pattern into a double; a cast would convert the number instead.
    std::memcpy(&random_bits, &bits, sizeof bits);
    // Infinities and NaN are written as null, which cannot be read back as a double.
    if (!std::isfinite(random_bits)) continue;
    ASSERT_EQ(*json::parse<double>(json::format_f64(random_bits)), random_bits)
        << json::format_f64(random_bits);
  }
  const std::string text =
      "[{\"a\":[\"\\u0001\\n\xe2\x82\xac\",1.5e-7,-3,null,{\"\":false}]},1e20,0.0001,\"\"]";
  auto v = json::parse<json::Value>(text);
  ASSERT_TRUE(v.ok()) << v.error();
  // Both layouts must give an equal value, including the empty key, the escaped control character
  // and 1e20, which has to stay a double.
  EXPECT_EQ(*json::parse<json::Value>(json::write(*v)), *v);
  EXPECT_EQ(*json::parse<json::Value>(json::write_pretty(*v)), *v);
}

}  // namespace
}  // namespace vesko
