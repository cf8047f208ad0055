// The stand-in's own service, spoken to through the program's HTTP client: the later tests of
// note upload, questions, summaries, import and updates lean on these answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "records/requests.h"
#include "records/service.h"
#include "service/http.h"
#include "service/service_error.h"
#include "standin.h"

namespace vesko::standin {
namespace {

using service::check_reply;
using service::check_reply_value;
using service::HttpClient;
using service::Request;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A 16 kHz mono 16-bit WAV file of `samples` silent samples.
std::string wav(std::size_t samples) {
  // Appends the low `bytes` bytes of `v`, least significant first, whatever the byte order of the
  // host: 16000 is 0x3E80, so two bytes of it come out as 80 3E.
  auto le = [](std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  std::string out = "RIFF";
  // The RIFF size counts what follows its own field: 4 bytes of "WAVE", 24 of the fmt chunk and 8
  // of the data header make 36, then two bytes a sample. One second (16000 samples) gives 32036.
  le(out, static_cast<std::uint32_t>(36 + 2 * samples), 4);
  out += "WAVEfmt ";
  le(out, 16, 4);
  // Format 1 is plain PCM, and the next 1 is the channel count. The byte rate below follows from
  // the rest: 16000 samples of 2 bytes are 32000 bytes a second.
  le(out, 1, 2);
  le(out, 1, 2);
  le(out, 16000, 4);
  le(out, 32000, 4);
  le(out, 2, 2);
  le(out, 16, 2);
  out += "data";
  le(out, static_cast<std::uint32_t>(2 * samples), 4);
  out.append(2 * samples, '\0');
  return out;
}

// GoogleTest builds a new fixture for each test, so sessions, usage, scripts and revoked tokens
// don't carry over from one test to the next.
class StandinTest : public ::testing::Test {
 protected:
  // Returns the outcome unchecked, so that a test can read it as a typed reply or pass it to
  // error_code. An empty token sends no bearer at all, and without `json` the body stays unset.
  service::Outcome send(std::string method, std::string path, std::string token = "tok",
                        std::optional<std::string> json = std::nullopt) {
    Request r;
    r.method = std::move(method);
    r.url = standin.url() + path;
    if (!token.empty()) r.bearer(token);
    if (json) r.json(*json);
    return client->send_now(r);
  }
  // `n` counts from zero, and the piece lasts samples / 16000 seconds.
  service::Outcome put_piece(const std::string& id, int n, std::size_t samples) {
    Request r;
    r.method = "PUT";
    r.url = standin.url() + "/v1/notes/" + id + "/chunks/" + std::to_string(n);
    r.bearer("tok");
    r.content_type = "audio/wav";
    r.body = wav(samples);
    return client->send_now(r);
  }
  // Boils an outcome down to one word a test can compare. The unauthorized case is asked before
  // the server's own code, so such a reply reads "unauthorized" whatever code it carries; a
  // failure without a server error falls back to its display text.
  std::string error_code(const service::Outcome& outcome) {
    auto e = check_reply_value(outcome);
    if (e.ok()) return "ok";
    if (e.error().unauthorized()) return "unauthorized";
    return e.error().server() ? e.error().server()->error : e.error().display();
  }

  std::shared_ptr<HttpClient> client = HttpClient::create().value();
  Standin standin;
};

TEST_F(StandinTest, ANoteSessionTakesPiecesInOrderFinishesAndReportsSpeakers) {
  Request start;
  start.method = "POST";
  start.url = standin.url() + "/v1/notes";
  start.bearer("tok");
  // Shows up again as `recovery` on the held session further down.
  start.headers.emplace_back("x-vesko-recovery", "1");
  start.json(R"({"language":null,"vocabulary":["Ana"],"cleanup":true,"accurate":false})");
  auto started = check_reply<NotesStarted>(client->send_now(start));
  ASSERT_TRUE(started.ok()) << started.error().display();
  EXPECT_EQ(started->max_seconds, 10'800);
  const std::string id = started->id;

  // 480,000 samples are 30 seconds, which is why the next accepted piece must start at offset
  // 30.0.
  auto first = check_reply<NotesChunk>(put_piece(id, 0, 16000 * 30));
  ASSERT_TRUE(first.ok()) << first.error().display();
  EXPECT_EQ(first->offset, 0.0);
  // Piece 1 is due, so 2 is refused. The refusal must leave the session as it was: piece 1 is
  // still taken next, at the same offset.
  EXPECT_EQ(error_code(put_piece(id, 2, 16000)), "wrong_chunk");
  auto second = check_reply<NotesChunk>(put_piece(id, 1, 16000 * 20));
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->seq, 1);
  EXPECT_EQ(second->offset, 30.0);
  // The default text counts from one while `seq` counts from zero.
  EXPECT_EQ(second->text, "Piece 2.");

  auto recording = check_reply<NotesStatus>(send("GET", "/v1/notes/" + id));
  ASSERT_TRUE(recording.ok());
  EXPECT_EQ(recording->status, "recording");
  ASSERT_EQ(error_code(send("POST", "/v1/notes/" + id + "/finish")), "ok");
  // Number 2 would now be the right one, so this refusal comes from the finish and not from the
  // order.
  EXPECT_EQ(error_code(put_piece(id, 2, 16000)), "finished");

  // With no script set, the first poll after the finish already finds the note done, with its
  // summary.
  auto done = check_reply<NotesStatus>(send("GET", "/v1/notes/" + id));
  ASSERT_TRUE(done.ok()) << done.error().display();
  EXPECT_EQ(done->status, "done");
  ASSERT_TRUE(done->segments && done->segments->size() == 2);
  EXPECT_EQ((*done->segments)[0].speaker, "Speaker 1");
  EXPECT_EQ((*done->segments)[1].speaker, "Speaker 2");
  // The second segment covers the second piece: it starts after the first 30 seconds and ends at
  // 30 + 20 = 50.
  EXPECT_EQ((*done->segments)[1].start, 30.0);
  EXPECT_EQ((*done->segments)[1].end, 50.0);
  ASSERT_TRUE(done->voices && done->voices->size() == 2);
  EXPECT_EQ((*done->voices)[0].seconds, 30.0);
  // The two speakers need different embeddings, or a test that tells voices apart by them would
  // prove nothing.
  EXPECT_NE((*done->voices)[0].embedding, (*done->voices)[1].embedding);
  ASSERT_TRUE(done->summary);
  EXPECT_EQ(done->summary_status, "done");

  auto held = standin.note_sessions();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_TRUE(held[0].recovery);
  EXPECT_EQ(*held[0].options.find("vocabulary"), json::Value(json::Value::Array{"Ana"}));
  EXPECT_EQ(held[0].chunks.size(), 2u);
  // 30 + 20 seconds. The two refused pieces of one second each aren't charged.
  EXPECT_EQ(standin.usage().notes_used_seconds, 50.0);

  ASSERT_EQ(error_code(send("DELETE", "/v1/notes/" + id)), "ok");
  EXPECT_EQ(error_code(send("GET", "/v1/notes/" + id)), "not_found");
  EXPECT_TRUE(standin.note_sessions()[0].deleted);
}

TEST_F(StandinTest, NoteSessionsAnswerTheirScriptAndTheirLimits) {
  NoteScript script;
  // Small enough that two pieces can pass it: 30 seconds fit, and 11 more would make 41.
  script.max_seconds = 40;
  script.processing_polls = 1;
  script.summary_pending_polls = 1;
  script.texts = {"Hello there."};
  standin.notes(script);
  auto started = check_reply<NotesStarted>(send("POST", "/v1/notes", "tok", "{}"));
  ASSERT_TRUE(started.ok());
  EXPECT_EQ(started->max_seconds, 40);
  auto piece = check_reply<NotesChunk>(put_piece(started->id, 0, 16000 * 30));
  ASSERT_TRUE(piece.ok());
  EXPECT_EQ(piece->text, "Hello there.");
  // The refused piece doesn't use up its number, so the request below can try number 1 again.
  EXPECT_EQ(error_code(put_piece(started->id, 1, 16000 * 11)), "session_full");

  Request not_wav;
  not_wav.method = "PUT";
  not_wav.url = standin.url() + "/v1/notes/" + started->id + "/chunks/1";
  not_wav.bearer("tok");
  not_wav.content_type = "audio/wav";
  // The length is given because a string built from the bare literal would end at its first zero
  // byte. These 12 bytes have the RIFF and WAVE marks but no chunks, so wav_samples gets past its
  // first check and then finds no fmt chunk.
  not_wav.body = std::string("RIFF\0\0\0\0WAVE", 12);
  EXPECT_EQ(error_code(client->send_now(not_wav)), "bad_audio");

  ASSERT_EQ(error_code(send("POST", "/v1/notes/" + started->id + "/finish")), "ok");
  std::vector<std::string> seen;
  // The two poll counts run one after the other: one poll is spent on processing, the next finds
  // the note done with its summary pending, and the third has the summary.
  for (int i = 0; i < 3; ++i) {
    auto s = check_reply<NotesStatus>(send("GET", "/v1/notes/" + started->id));
    ASSERT_TRUE(s.ok()) << s.error().display();
    seen.push_back(s->status + "/" + s->summary_status.value_or("-") + "/" +
                   (s->summary ? "summary" : "none"));
  }
  EXPECT_THAT(seen, ElementsAre("processing/-/none", "done/pending/none", "done/done/summary"));

  Usage used;
  // Usage equal to the daily limit is enough for a refusal; it needn't go over.
  used.notes_used_seconds = used.notes_daily_seconds;
  standin.usage(used);
  EXPECT_EQ(error_code(send("POST", "/v1/notes", "tok", "{}")), "quota_exceeded");
  // The spent quota stops new sessions, but a status request still gets its own answer, here for
  // an id that was never given out.
  EXPECT_EQ(error_code(send("GET", "/v1/notes/none-such")), "not_found");
}

TEST_F(StandinTest, AccountsTokensAndSignOut) {
  auto wrong =
      send("POST", "/auth/login", "", R"({"username":"ana","password":"nope","device":"box"})");
  EXPECT_EQ(error_code(wrong), "bad_credentials");
  // The user name matches in any case, and the reply gives it in lower case.
  auto login = check_reply<Login>(send(
      "POST", "/auth/login", "", R"({"username":"ANA","password":"open sesame","device":"b"})"));
  ASSERT_TRUE(login.ok()) << login.error().display();
  EXPECT_EQ(login->username, "ana");

  auto me = check_reply_value(send("GET", "/v1/me", login->token));
  ASSERT_TRUE(me.ok());
  EXPECT_EQ(*me->find("username"), json::Value("ana"));
  // The quota is compared as a floating-point JSON number: 36,000 seconds, or ten hours.
  EXPECT_EQ(*me->find("notes_quota")->find("daily_seconds"), json::Value(36'000.0));

  EXPECT_EQ(error_code(send("GET", "/v1/me", "")), "unauthorized");
  // Signing out ends the token that the login gave. "tok", which the other tests use without a
  // login, is a separate token and has to be revoked by name below.
  ASSERT_EQ(error_code(send("POST", "/auth/logout", login->token)), "ok");
  EXPECT_EQ(error_code(send("GET", "/v1/me", login->token)), "unauthorized");
  standin.revoke_token("tok");
  // The body holds no question, yet the answer is about the token.
  EXPECT_EQ(error_code(send("POST", "/v1/ask", "tok", "{}")), "unauthorized");
}

TEST_F(StandinTest, DictationSummaryAndQuestionAnswers) {
  Request r;
  r.method = "POST";
  r.url = standin.url() + "/v1/transcribe";
  r.bearer("tok");
  standin.transcript("hello world");
  // A form with one file part and one plain field; the field has neither a file name nor a content
  // type.
  r.body = std::vector<service::FormPart>{{"audio", wav(8000), "audio.wav", "audio/wav"},
                                          {"cleanup", "true", std::nullopt, std::nullopt}};
  auto text = check_reply<Transcript>(client->send_now(r));
  ASSERT_TRUE(text.ok()) << text.error().display();
  EXPECT_EQ(text->transcript, "hello world");
  auto logged = standin.requests("POST", "/v1/transcribe").at(0);
  ASSERT_EQ(logged.parts.size(), 2u);
  EXPECT_EQ(logged.part("audio")->filename, "audio.wav");
  EXPECT_EQ(logged.part("audio")->content_type, "audio/wav");
  EXPECT_EQ(logged.part("cleanup")->data, "true");
  // 8000 samples at 16 kHz are half a second, charged to dictation usage and not to the notes'
  // seconds.
  EXPECT_EQ(standin.usage().used_seconds, 0.5);

  auto written = check_reply<Written>(
      send("POST", "/v1/notes/summarize", "tok",
           R"({"segments":[{"speaker":"Bo","start":0,"end":1,"text":"Hi"}],"style":"sales"})"));
  ASSERT_TRUE(written.ok()) << written.error().display();
  EXPECT_EQ(written->summary.style, "sales");
  // The action item's owner is the speaker of the one segment sent, so the answer depends on the
  // request.
  EXPECT_EQ(written->summary.action_items.at(0).owner, "Bo");
  EXPECT_EQ(error_code(send("POST", "/v1/notes/summarize", "tok", R"({"segments":[]})")),
            "too_short");

  auto answered = check_reply<AskReply>(
      send("POST", "/v1/ask", "tok",
           R"({"question":"What?","today":"Monday","passages":[{"id":"p1","kind":"note",)"
           R"("title":"T","date":"D","lines":[{"text":"We agreed."}]}]})"));
  ASSERT_TRUE(answered.ok()) << answered.error().display();
  EXPECT_TRUE(answered->found);
  // The answer quotes the passage's line and the source repeats its id, so a caller can check that
  // its passages arrived.
  EXPECT_THAT(answered->answer.value_or(""), HasSubstr("We agreed."));
  ASSERT_EQ(answered->sources.size(), 1u);
  EXPECT_EQ(answered->sources[0].id, "p1");
  // Without passages the request still succeeds; `found` is what says there is no answer.
  auto none = check_reply<AskReply>(
      send("POST", "/v1/ask", "tok", R"({"question":"What?","today":"Monday","passages":[]})"));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->found);
}

TEST_F(StandinTest, ScriptsComeBeforeTheServiceAndRunInSequence) {
  // Both replies wait on the same pattern and are used up in order, one per matching request. The
  // third piece finds the queue empty and goes straight to the service.
  standin.queue("PUT", "/v1/notes/*/chunks/*", Reply::error(503, "busy", "Busy."));
  standin.queue("PUT", "/v1/notes/*/chunks/*", Reply::late(std::chrono::milliseconds(50)));
  auto started = check_reply<NotesStarted>(send("POST", "/v1/notes", "tok", "{}"));
  ASSERT_TRUE(started.ok());
  // The scripted 503 is sent instead of the service's answer, so the session hasn't taken piece 0
  // and the retry with the same number is in order.
  EXPECT_EQ(error_code(put_piece(started->id, 0, 16000)), "busy");
  EXPECT_EQ(error_code(put_piece(started->id, 0, 16000)), "ok");  // late, from the service
  EXPECT_EQ(error_code(put_piece(started->id, 1, 16000)), "ok");
  // The log counts the request answered by a script as well as the two that reached the service.
  EXPECT_EQ(standin.requests("PUT", "/v1/notes/*/chunks/*").size(), 3u);

  standin.on("GET", "/v1/me", Reply::error(500, "internal", "Down."));
  EXPECT_EQ(error_code(send("GET", "/v1/me")), "internal");
  // The same request gets the service's own answer again once the scripts are gone.
  standin.clear_scripts();
  EXPECT_EQ(error_code(send("GET", "/v1/me")), "ok");
  EXPECT_EQ(error_code(send("GET", "/v2/anything")), "not_found");
}

TEST_F(StandinTest, TheUpdateSiteServesItsManifestDownloadsAndReleasePage) {
  // The empty token shows that the update site asks for no sign-in.
  auto manifest = check_reply_value(send("GET", "/download/latest.json", ""));
  ASSERT_TRUE(manifest.ok());
  EXPECT_EQ(*manifest->find("version"), json::Value("0.9.0"));

  Release next;
  next.version = "0.9.1";
  // The angle brackets are there for the release page, which has to escape them.
  next.notes = "Faster <notes>.";
  next.artifact = std::string(100'000, 'x');
  next.signature = "untrusted comment: signature\nRWQ...";
  // Leaves out the content-length header, so the client must take the whole body without knowing
  // its size beforehand.
  next.declare_length = false;
  standin.publish(next);
  manifest = check_reply_value(send("GET", "/download/latest.json", ""));
  ASSERT_TRUE(manifest.ok());
  // The object keeps its members as a sequence of pairs. The key of the single member is the
  // platform name, which also ends the download's address.
  const auto* platforms = manifest->find("platforms")->as_object();
  ASSERT_TRUE(platforms && platforms->size() == 1u);
  const json::Value* platform = &platforms->front().second;
  EXPECT_EQ(*platform->find("signature"), json::Value(next.signature));
  std::string url = *platform->find("url")->as_string();
  ASSERT_EQ(url, standin.url() + "/download/vesko-0.9.1-" + platforms->front().first);

  auto download = send("GET", url.substr(standin.url().size()), "");
  ASSERT_TRUE(download.ok());
  EXPECT_EQ(download->body, next.artifact);
  bool has_length = false;
  for (const auto& [name, value] : download->headers) has_length |= name == "content-length";
  EXPECT_FALSE(has_length);

  auto page = send("GET", "/download/releases/", "");
  ASSERT_TRUE(page.ok());
  // The newest release comes first, and 0.9.0 stays listed after 0.9.1 is published.
  EXPECT_THAT(page->body, HasSubstr("<section id=\"v0.9.1\"><h2>Vesko 0.9.1</h2><p>Faster "
                                    "&lt;notes&gt;.</p></section><section id=\"v0.9.0\">"));
}

}  // namespace
}  // namespace vesko::standin
