// The requests on the service's copy of a note and the summary request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "common/run_task.h"
#include "service/api.h"
#include "standin.h"
#include "support/fake_account.h"

namespace vesko::service {
namespace {

using standin::Reply;
using standin::Standin;
using ::testing::ElementsAre;
using testing::run_task;

// Runs the note fetch, delete and summary requests against a Standin server and checks both what
// goes out and how replies and failures come back. A test registers its replies first, runs each
// request to its end with run_task, then reads what standin.requests() recorded. The fixture
// builds a new client and Standin for every test, so request indexes start at 0.
constexpr const char* kWritten = R"({"summary":{"title":"Weekly","summary":"We met."}})";

class NotesRequestsTest : public ::testing::Test {
 protected:
  std::shared_ptr<HttpClient> client = HttpClient::create().value();
  Standin standin;
};

TEST_F(NotesRequestsTest, FetchReadsNullMembersAsAbsent) {
  standin.on("GET", "/v1/notes/n-1",
             Reply::json(200, R"({"status":"done","segments":null,"summary":null,"voices":null,)"
                              R"("error":null,"summary_status":"pending"})"));
  // The base URL ends in a slash here while the reply is registered under a single-slash path, so
  // joining the two must not double it.
  auto note = run_task(fetch_server_note(*client, standin.url() + "/", "tok", "n-1"));
  ASSERT_TRUE(note.ok()) << note.error().display();
  EXPECT_EQ(note->status, "done");
  EXPECT_FALSE(note->segments);
  EXPECT_FALSE(note->summary);
  EXPECT_EQ(note->summary_status, "pending");
  EXPECT_EQ(standin.requests()[0].header("authorization"), "Bearer tok");

  // A 200 status alone is not success: a string where segments belongs fails the whole fetch. Just
  // the prefix is compared below, leaving the rest of the error text free.
  standin.on("GET", "/v1/notes/n-2", Reply::json(200, R"({"status":"done","segments":"x"})"));
  auto bad = run_task(fetch_server_note(*client, standin.url(), "tok", "n-2"));
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(bad.error().detail(),
              ::testing::StartsWith("can't reach the server: bad response: "));
}

TEST_F(NotesRequestsTest, TheNoteIdStaysOnePathSegment) {
  (void)run_task(fetch_server_note(*client, standin.url(), "tok", "../me?x=1"));
  // Unescaped, this id would climb out of /v1/notes and add a query. No reply is registered
  // because only the recorded target matters.
  EXPECT_EQ(standin.requests().at(0).target, "/v1/notes/..%2Fme%3Fx%3D1");
}

TEST(PathSegment, EncodesAllButTheUnreservedAndTheDotSegments) {
  // A segment that is wholly "." or ".." would be resolved as a path step, so its dots are
  // encoded; "..." has no such meaning and stays. Non-ASCII text is encoded byte by byte.
  const std::pair<std::string, std::string> cases[] = {
      {"n-1_a.b~C", "n-1_a.b~C"}, {".", "%2E"},           {"..", "%2E%2E"}, {"...", "..."},
      {"a b/c", "a%20b%2Fc"},     {"\xC3\xA9", "%C3%A9"}, {"", ""},
  };
  for (const auto& [id, segment] : cases) EXPECT_EQ(path_segment(id), segment) << id;
}

TEST_F(NotesRequestsTest, DeleteLogsFailuresOnly) {
  log::Capture capture("vesko_lib=warn");
  standin.on("DELETE", "/v1/notes/kept", Reply::json(204, ""));
  run_task(delete_server_note(*client, standin.url(), "tok", "kept"));
  run_task(delete_server_note(*client, standin.url(), "tok", "gone"));
  std::string closed;
  {
    // Destroying this Standin at the end of the block leaves a URL with no server behind it, which
    // gives the connection failure below.
    Standin down;
    closed = down.url();
  }
  run_task(delete_server_note(*client, closed, "tok", "x"));
  std::vector<std::string> messages;
  for (const auto& r : capture.records()) messages.push_back(r.target + ": " + r.message);
  // ElementsAre fixes count and order, so the successful delete of "kept" is shown to log nothing.
  EXPECT_THAT(
      messages,
      ElementsAre("vesko_lib::api: deleting the server's copy of a note: 404 Not Found",
                  "vesko_lib::api: deleting the server's copy of a note: connection failed"));
  EXPECT_EQ(standin.requests().at(0).method, "DELETE");
}

TEST_F(NotesRequestsTest, SummaryHasItsOwnLimitInPlaceOfTheClients) {
  // The client cuts ordinary requests at 200 ms; the summary request runs to its own limit
  // (300 s in the program, 1 s here) and is cut there.
  auto hasty =
      HttpClient::create({std::chrono::seconds(10), std::chrono::milliseconds(200)}).value();
  std::vector<Segment> segments{{std::string("A"), 0.0, 1.5, "Hello"}};
  // Lies between the two delays: a 500 ms reply outlasts the client's 200 ms but fits in 1000, and
  // one of 1500 ms does not.
  const std::chrono::milliseconds own_limit(1000);

  Reply slow = Reply::json(200, kWritten);
  slow.delay = std::chrono::milliseconds(500);
  standin.queue("POST", "/v1/notes/summarize", slow);
  auto written = run_task(post_summary(*hasty, standin.url(), "tok", segments, "brief", own_limit));
  ASSERT_TRUE(written.ok()) << written.error().display();
  EXPECT_EQ(written->title, "Weekly");
  EXPECT_EQ(
      standin.requests().at(0).body,
      R"({"segments":[{"end":1.5,"speaker":"A","start":0.0,"text":"Hello"}],"style":"brief"})");

  Reply slower = Reply::json(200, kWritten);
  slower.delay = std::chrono::milliseconds(1500);
  standin.queue("POST", "/v1/notes/summarize", slower);
  auto cut = run_task(post_summary(*hasty, standin.url(), "tok", segments, "brief", own_limit));
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().detail(), "can't reach the server: timed out");

  // The status request keeps the client's limit.
  standin.on("GET", "/v1/notes/n", slow);
  // The same 500 ms reply that the summary request waited for is too late here.
  auto status = run_task(fetch_server_note(*hasty, standin.url(), "tok", "n"));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().detail(), "can't reach the server: timed out");
}

}  // namespace
}  // namespace vesko::service
