/*
 * Feeds service reply bodies to json::parse and checks what comes out, one table row per reply.
 * Each row pairs a record type, chosen as an instance of expect_reads_as, with an input and the
 * text that must result. A row that should read goes through both the reader and the writer; a row
 * that should fail is compared with the reader's failure text alone. The rows share no state, so
 * their order is free. The whole text is compared, line and column included, so a change in the
 * wording of a reader message fails here as well.
 */
#include "records/service.h"

#include <gtest/gtest.h>

#include "round_trip.h"

namespace vesko {
namespace {

using testing::ReadCase;

// One table row: the check to run and the case to run it on. The check is a plain function
// pointer, so expect_reads_as<Login> and expect_reads_as<NotesChunk> fit in one array although
// they are different functions. Nothing ties the record type to the input, so a row with the wrong
// instance still compiles and the mistake shows only when the test runs. The case holds views, so
// its text must outlive the row, as string literals do.
struct ServiceCase {
  void (*check)(const ReadCase&);
  ReadCase c;
};

// Each reply is written back with every key, so one string shows every field that was read.
TEST(ServiceReplies, ReadAsTheirRecords) {
  using testing::expect_reads_as;
  // Columns count from 1. A repeated key is reported at its own closing quote, column 20 for the
  // second "token". A missing field is known only at the closing brace, so {"token":"t"}, 13
  // characters long, fails at column 13. 9223372036854775808 is 2^63, one more than i64 holds.
  // Null is taken only by optional fields: enabled and committed may be left out but not be null.
  // Arrays are read by position: [] gives a default GoogleConfig, but NotesStatus refuses it,
  // although only status is required in its object form.
  const ServiceCase cases[] = {
      {expect_reads_as<Login>,
       {"login with an extra nested key",
        R"({"token":"t","extra":[{"a":[1,2]},{}],"username":"u"})",
        R"({"token":"t","username":"u"})"}},
      {expect_reads_as<Login>,
       {"login without username", R"({"token":"t"})",
        "! missing field `username` at line 1 column 13"}},
      {expect_reads_as<Login>,
       {"login with token twice", R"({"token":"a","token":"b","username":"u"})",
        "! duplicate field `token` at line 1 column 20"}},
      {expect_reads_as<Login>,
       {"a key in another case is not the key", R"({"Token":"t","username":"u"})",
        "! missing field `token` at line 1 column 28"}},
      {expect_reads_as<Login>,
       {"positional login", R"(["t","u"])", R"({"token":"t","username":"u"})"}},
      {expect_reads_as<Login>,
       {"a bare string is not a login", R"("t")",
        "! invalid type: string \"t\", expected struct Login at line 1 column 3"}},
      {expect_reads_as<Login>,
       {"trailing white space is fine", "{\"token\":\"t\",\"username\":\"u\"} \r\n\t",
        R"({"token":"t","username":"u"})"}},
      {expect_reads_as<Login>,
       {"a second value after the body", R"({"token":"t","username":"u"} [])",
        "! trailing characters at line 1 column 30"}},
      {expect_reads_as<Login>,
       {"a body cut short", R"({"token":"t","user)",
        "! EOF while parsing a string at line 1 column 18"}},
      {expect_reads_as<ErrorBody>,
       {"error with null expected", R"({"error":"busy","message":"Busy.","expected":null})",
        R"({"error":"busy","message":"Busy.","expected":null})"}},
      {expect_reads_as<ErrorBody>,
       {"error without expected", R"({"error":"busy","message":"Busy."})",
        R"({"error":"busy","message":"Busy.","expected":null})"}},
      {expect_reads_as<ErrorBody>,
       {"error with expected", R"({"error":"too_large","message":"m","expected":-7})",
        R"({"error":"too_large","message":"m","expected":-7})"}},
      {expect_reads_as<ErrorBody>,
       {"fractional expected", R"({"error":"x","message":"m","expected":2.5})",
        "! invalid type: floating point `2.5`, expected i64 at line 1 column 41"}},
      {expect_reads_as<ErrorBody>,
       {"expected past 64 bits", R"({"error":"x","message":"m","expected":9223372036854775808})",
        "! invalid value: integer `9223372036854775808`, expected i64 at line 1 column 57"}},
      {expect_reads_as<GoogleConfig>,
       {"empty google config", "{}",
        R"({"enabled":false,"desktop_client_id":null,"android_client_id":null,"auth_url":null})"}},
      {expect_reads_as<GoogleConfig>,
       {"google config with nulls", R"({"enabled":true,"desktop_client_id":null,"auth_url":"u"})",
        R"({"enabled":true,"desktop_client_id":null,"android_client_id":null,"auth_url":"u"})"}},
      {expect_reads_as<GoogleConfig>,
       {"empty array is an empty config", "[]",
        R"({"enabled":false,"desktop_client_id":null,"android_client_id":null,"auth_url":null})"}},
      {expect_reads_as<GoogleConfig>,
       {"null enabled", R"({"enabled":null})",
        "! invalid type: null, expected a boolean at line 1 column 15"}},
      {expect_reads_as<Transcript>,
       {"transcript", R"({"transcript":"Hello."})", R"({"transcript":"Hello."})"}},
      {expect_reads_as<Transcript>,
       {"empty positional transcript", "[]",
        "! invalid length 0, expected struct Transcript with 1 element at line 1 column 2"}},
      {expect_reads_as<Written>,
       {"written summary", R"({"summary":{"title":"T","style":"sales"}})",
        R"({"summary":{"style":"sales","title":"T","summary":"","key_points":[],)"
        R"("action_items":[],"suggested_tags":[]}})"}},
      {expect_reads_as<Written>,
       {"written without summary", "{}", "! missing field `summary` at line 1 column 2"}},
      {expect_reads_as<NotesStarted>,
       {"session started", R"({"id":"s1","max_seconds":7200})",
        R"({"id":"s1","max_seconds":7200.0})"}},
      {expect_reads_as<NotesChunk>,
       {"chunk with a whole offset", R"({"seq":3,"offset":30,"text":"hi"})",
        R"({"seq":3,"offset":30.0,"text":"hi"})"}},
      {expect_reads_as<NotesChunk>,
       {"chunk with a float seq", R"({"seq":3.0,"offset":30,"text":"hi"})",
        "! invalid type: floating point `3.0`, expected i64 at line 1 column 10"}},
      {expect_reads_as<NotesChunk>,
       {"positional chunk", R"([4,2.5,"t"])", R"({"seq":4,"offset":2.5,"text":"t"})"}},
      {expect_reads_as<NotesChunk>,
       {"positional chunk cut short", "[4]",
        "! invalid length 1, expected struct NotesChunk with 3 elements at line 1 column 3"}},
      {expect_reads_as<NotesStatus>,
       {"status only", R"({"status":"processing"})",
        R"({"status":"processing","segments":null,"error":null,"summary":null,)"
        R"("summary_status":null,"voices":null})"}},
      {expect_reads_as<NotesStatus>,
       {"status with nulls", R"({"status":"done","segments":null,"summary":null,"voices":null})",
        R"({"status":"done","segments":null,"error":null,"summary":null,)"
        R"("summary_status":null,"voices":null})"}},
      {expect_reads_as<NotesStatus>,
       {"finished status",
        R"({"status":"done","segments":[{"speaker":"A","start":0,"end":1.5,"text":"hi"}],)"
        R"("summary_status":"pending","voices":[{"speaker":"A","embedding":[1,0.5,-2]}]})",
        R"({"status":"done","segments":[{"speaker":"A","start":0.0,"end":1.5,"text":"hi"}],)"
        R"("error":null,"summary":null,"summary_status":"pending",)"
        R"("voices":[{"speaker":"A","seconds":0.0,"embedding":[1.0,0.5,-2.0]}]})"}},
      {expect_reads_as<NotesStatus>,
       {"status without status", R"({"segments":[]})",
        "! missing field `status` at line 1 column 15"}},
      {expect_reads_as<NotesStatus>,
       {"empty positional status", "[]",
        "! invalid length 0, expected struct NotesStatus with 6 elements at line 1 column 2"}},
      {expect_reads_as<NotesStatus>,
       {"a bad segment fails the status", R"({"status":"done","segments":[{"start":0}]})",
        "! missing field `end` at line 1 column 40"}},
      {expect_reads_as<SpeakerVoice>,
       {"voice without embedding", R"({"speaker":"A","seconds":3})",
        "! missing field `embedding` at line 1 column 27"}},
      {expect_reads_as<ServerMsg>,
       {"partial frame", R"({"type":"partial","committed":"Hello"})",
        R"({"type":"partial","committed":"Hello","tentative":"","transcript":"","message":""})"}},
      {expect_reads_as<ServerMsg>,
       {"frame without type", R"({"committed":"Hello"})",
        "! missing field `type` at line 1 column 21"}},
      {expect_reads_as<ServerMsg>,
       {"null committed", R"({"type":"partial","committed":null})",
        "! invalid type: null, expected a string at line 1 column 34"}},
      {expect_reads_as<ServerMsg>,
       {"frame of an unknown type", R"({"type":"ping","at":1})",
        R"({"type":"ping","committed":"","tentative":"","transcript":"","message":""})"}},
  };
  // Calls through the pointer, so each row is parsed as its own record type. A failed ASSERT
  // inside expect_reads_as returns from that call only, so the remaining rows still run. The trace
  // set there adds the row's name to the failure output, which is the way to find the row, since a
  // failure is reported at a line in the shared helper and not in this table.
  for (const auto& c : cases) c.check(c.c);
}

}  // namespace
}  // namespace vesko
