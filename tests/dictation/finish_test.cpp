// The end of a dictation against the stand-in service: what is uploaded, what each reply turns
// into, what is skipped, and what is kept in the history and the recordings folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/run_task.h"
#include "dictation/transcribe.h"
#include "dictation_fixture.h"
#include "standin.h"

namespace vesko {
namespace {

using namespace std::chrono_literals;
using testing::DictationHarness;
using ::testing::ElementsAre;
using testing::eventually;
using testing::FakePorts;
using testing::flat_recording;
using ::testing::HasSubstr;

// One decoded part of an upload's body. A missing filename stays empty rather than becoming "", so
// a plain field can be told from a file part.
struct Part {
  std::string name;
  std::optional<std::string> filename;
  std::string content_type;
  std::string data;
};

// Returns the text between key=" and the next quote, or nothing if the key is absent. It takes the
// first match, and a search for name would also match inside filename, so it relies on name
// standing before filename in the part's header.
std::optional<std::string> quoted_after(const std::string& head, const std::string& key) {
  auto at = head.find(key + "=\"");
  if (at == std::string::npos) return std::nullopt;
  // Skips the key, the equals sign and the opening quote: for name="audio" that is 4 + 2 = 6
  // characters, which lands on the "a".
  at += key.size() + 2;
  return head.substr(at, head.find('"', at) - at);
}

// The parts of a multipart/form-data body, in order.
std::vector<Part> form_parts(const standin::Logged& request) {
  const std::string type = request.header("content-type");
  // Without a boundary the body can't be split, so the result is an empty list. Callers that index
  // the first part should check the size or be sure a multipart request was logged.
  const auto b = type.find("boundary=");
  if (b == std::string::npos) return {};
  // In the body each delimiter is the header's boundary with "--" before it. The 9 skipped
  // characters are "boundary=". Everything up to the header's end is taken, so the boundary has to
  // be the last parameter and unquoted.
  const std::string boundary = "--" + type.substr(b + 9);
  std::vector<Part> parts;
  const std::string& body = request.body;
  std::size_t at = body.find(boundary);
  // At the top of each pass the position is at the start of a delimiter. A body that breaks off
  // midway ends the loop, and the parts read so far are returned.
  while (at != std::string::npos) {
    at += boundary.size();
    // The last delimiter is followed by "--" instead of a line break and has no part after it.
    if (body.compare(at, 2, "--") == 0) break;
    const std::size_t head_end = body.find("\r\n\r\n", at);
    // The line break before a delimiter belongs to the delimiter, so searching for both together
    // keeps it out of the part's data. If the blank line wasn't found, this search starts past the
    // end, finds nothing too, and the next check stops the loop.
    const std::size_t next = body.find("\r\n" + boundary, head_end);
    if (head_end == std::string::npos || next == std::string::npos) break;
    const std::string head = body.substr(at, head_end - at);
    Part p;
    p.name = quoted_after(head, "name").value_or("");
    p.filename = quoted_after(head, "filename");
    // The type runs from behind the 14 characters of "Content-Type: " to the end of its line. When
    // it is the part's last header there is no line break left in the head; the length is then
    // huge and substr cuts it at the end of the head.
    if (auto ct = head.find("Content-Type: "); ct != std::string::npos)
      p.content_type = head.substr(ct + 14, head.find("\r\n", ct) - ct - 14);
    // The 4 skipped bytes are the blank line between headers and data. The data is cut by position
    // and not by content, so audio bytes with zeros or line breaks come through whole.
    p.data = body.substr(head_end + 4, next - head_end - 4);
    parts.push_back(std::move(p));
    // Steps over the line break only, so the position is again at the "--" that the next pass
    // skips as part of the boundary.
    at = next + 2;
  }
  return parts;
}

// Reads in binary so that clips can be compared byte for byte. A file that can't be opened gives
// an empty string, not an error.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class FinishTest : public ::testing::Test {
 protected:
  Settings settings() {
    Settings s = DictationHarness::quiet_settings();
    s.server_url = standin.url() + "/";  // the upload drops the trailing "/"
    s.language.reset();
    return s;
  }
  std::unique_ptr<DictationHarness> harness(Settings s, std::optional<std::string> token = "tok") {
    auto http = service::HttpClient::create();
    EXPECT_TRUE(http) << http.error();
    return std::make_unique<DictationHarness>(std::move(s), std::move(token), *http);
  }
  // Sets the standing reply, which serves every later upload until another call replaces it. A
  // reply queued for the same path is used first and only once. The transcript is put into the
  // JSON unescaped, so it must hold no quotes or backslashes.
  void answer(std::string transcript) {
    standin.on("POST", "/v1/transcribe",
               standin::Reply::json(200, R"({"transcript":")" + transcript + R"("})"));
  }
  std::vector<standin::Logged> uploads() {
    std::vector<standin::Logged> out;
    for (auto& r : standin.requests())
      if (r.path == "/v1/transcribe") out.push_back(std::move(r));
    return out;
  }
  // Runs the transcription step by itself and hands back its outcome. It also pastes the text, but
  // a failure stays in the outcome: putting it on the error line and going back to idle is what
  // the tests of paste_result look at.
  DictationOutcome transcribe(DictationHarness& h) {
    return vesko::testing::run_task(h.dictation.transcribe_dictation());
  }

  // A member of the fixture, so it outlives the harnesses, which are locals of the test bodies and
  // may still have requests under way when they end.
  standin::Standin standin;
};

// The kept clips' WAV files in the recordings folder.
std::vector<std::filesystem::path> kept_clips(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  // With an error code a folder that doesn't exist yet gives an empty list instead of an
  // exception, so the function can be polled before the first clip is written. It doesn't go into
  // subfolders: clips under "failed" don't count for the folder above.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    if (e.path().extension() == ".wav") out.push_back(e.path());
  return out;
}

TEST_F(FinishTest, UploadsTheClipWithTheOptionsAndPastesTheText) {
  Settings s = settings();
  s.language = "de";
  // Mixed separators, a blank entry and stray spaces, which must arrive as three clean entries
  // joined by line feeds.
  s.vocabulary = "Ana, Bo\n\n  Cy ";
  s.cleanup = true;
  auto h = harness(s);
  h->fakes.recording = flat_recording(2.0, 0.5f, 48000);
  answer("Guten Tag.");

  auto outcome = transcribe(*h);
  ASSERT_TRUE(std::holds_alternative<Transcribed>(outcome));
  EXPECT_EQ(std::get<Transcribed>(outcome).text, "Guten Tag.");
  EXPECT_FALSE(std::get<Transcribed>(outcome).copied_only);
  EXPECT_THAT(h->fakes.read(&FakePorts::pasted), ElementsAre("Guten Tag."));

  auto sent = uploads();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer tok");
  auto parts = form_parts(sent[0]);
  ASSERT_EQ(parts.size(), 5u);
  EXPECT_EQ(parts[0].name, "audio");
  EXPECT_EQ(parts[0].filename, "audio.wav");
  EXPECT_EQ(parts[0].content_type, "audio/wav");
  // A 44-byte WAV header and 2 bytes for each sample: 2 s at the 16 kHz that is sent make 32,000
  // samples, so 64,044 bytes in all.
  EXPECT_EQ(parts[0].data.size(), 44u + 2 * 32000);  // 96,000 samples at 48 kHz
  const auto& made = h->fakes.recording->wav;
  EXPECT_EQ(parts[0].data, std::string(made.begin(), made.end())) << "the recorder's clip as it is";
  std::vector<std::pair<std::string, std::string>> fields;
  // Starts at 1 because part 0 is the audio. The pairs go into a vector and not a map, so the
  // comparison below also fixes the order of the fields and would notice a duplicate.
  for (std::size_t i = 1; i < parts.size(); ++i) fields.emplace_back(parts[i].name, parts[i].data);
  EXPECT_EQ(fields, (std::vector<std::pair<std::string, std::string>>{{"language", "de"},
                                                                      {"vocabulary", "Ana\nBo\nCy"},
                                                                      {"cleanup", "true"},
                                                                      {"accurate", "false"}}));
  // History off: no look at the application in front, no row.
  EXPECT_EQ(h->fakes.read(&FakePorts::front_lookups), 0);
  EXPECT_TRUE(h->fakes.read(&FakePorts::entries).empty());
}

TEST_F(FinishTest, WithoutLanguageOrVocabularyOnlyTheFlagsFollowTheAudio) {
  auto h = harness(settings());
  h->fakes.recording = flat_recording(0.5, 0.2f);
  answer("ok");
  ASSERT_TRUE(std::holds_alternative<Transcribed>(transcribe(*h)));
  auto parts = form_parts(uploads().at(0));
  std::vector<std::string> names;
  for (const auto& p : parts) names.push_back(p.name);
  EXPECT_THAT(names, ElementsAre("audio", "cleanup", "accurate"));
  // Half a second at 16 kHz is 8,000 samples, so 16,044 bytes with the header.
  EXPECT_EQ(parts[0].data.size(), 44u + 2 * 8000);  // 16 kHz goes as it is
}

TEST_F(FinishTest, ServiceFailuresBecomeSentences) {
  struct Case {
    standin::Reply reply;
    std::string sentence;
    bool signs_out;
  } cases[] = {
      {standin::Reply::error(401, "unauthorized", "Token expired"),
       "Your session expired. Sign in again.", true},
      {standin::Reply::error(500, "internal", "Something broke."),
       "Transcription failed. Something broke.", false},
      {standin::Reply::dropped(),
       "Transcription failed. Vesko lost its connection to the transcription service. Check your "
       "connection and try again.",
       false},
  };
  // The failures are queued, one for each harness, so no case can be answered with the reply of
  // another.
  for (auto& c : cases) {
    auto h = harness(settings());
    h->fakes.recording = flat_recording(1.0, 0.3f);
    standin.queue("POST", "/v1/transcribe", c.reply);
    auto outcome = transcribe(*h);
    ASSERT_TRUE(std::holds_alternative<Failed>(outcome)) << c.sentence;
    // Only the start is compared, since a failure's sentence can go on with the offer to send the
    // recording again.
    EXPECT_THAT(std::get<Failed>(outcome).sentence, ::testing::StartsWith(c.sentence));
    // A 401 drops the token, emits one "signed-out" and brings up the main window once. The other
    // failures must leave the user signed in, or a passing fault of the service would cost them
    // their session.
    EXPECT_EQ(h->core.core.clone_token().has_value(), !c.signs_out);
    EXPECT_EQ(h->core.events.count("signed-out"), c.signs_out ? 1u : 0u);
    EXPECT_EQ(h->fakes.read(&FakePorts::main_shown), c.signs_out ? 1 : 0);
    EXPECT_TRUE(h->fakes.read(&FakePorts::pasted).empty());
  }
}

// The cases close in on both limits. A peak of 0.0099 is skipped and 0.01 is sent; 0.25 s is
// skipped and 0.3 s is sent. The last case has a negative peak, -0.02, so loudness has to be
// judged by absolute value.
TEST_F(FinishTest, ShortOrSilentRecordingsAreSkippedWithoutARequest) {
  struct Case {
    audio::Recording recording;
    bool sent;
  } cases[] = {
      {flat_recording(0.25, 0.5f), false},   {flat_recording(2.0, 0.0f), false},
      {flat_recording(2.0, 0.0099f), false}, {flat_recording(2.0, 0.01f), true},
      {flat_recording(0.3, -0.02f), true},
  };
  answer("fine");
  // The log isn't cleared between cases, so this is a running total: 0, 0, 0, 1, 2.
  std::size_t expected_uploads = 0;
  for (auto& c : cases) {
    auto h = harness(settings());
    h->fakes.recording = c.recording;
    auto outcome = transcribe(*h);
    expected_uploads += c.sent ? 1 : 0;
    EXPECT_EQ(uploads().size(), expected_uploads);
    EXPECT_EQ(std::holds_alternative<Skipped>(outcome), !c.sent);
    if (!c.sent) {
      // The transcription is run directly, without a hotkey press, so no start or stop tone comes
      // before this one.
      EXPECT_THAT(h->fakes.read(&FakePorts::tones), ElementsAre("skipped"));
    }
  }
}

TEST_F(FinishTest, EndsWithoutTextAreNotPastedAndFailuresGoToTheErrorLine) {
  {
    // A transcript of blanks for a clip that is neither short nor silent: the service missed
    // the words, so it fails like any other, keeps the clip and offers to send it again.
    Settings s = settings();
    // History is on so that the empty list of entries below means something: with it off there
    // would be no row in any case.
    s.history = true;
    auto h = harness(s);
    h->fakes.recording = flat_recording(1.0, 0.3f);
    answer("   ");
    // No hotkey started this dictation, so the status it would have at this point is set by hand.
    // That lets the check for idle further down show that paste_result resets it.
    h->core.core.set_status(DictationStatus::transcribing);
    vesko::testing::run_task(h->dictation.paste_result());
    EXPECT_TRUE(h->fakes.read(&FakePorts::pasted).empty());
    EXPECT_TRUE(h->fakes.read(&FakePorts::entries).empty());
    const std::string sentence =
        "The service heard no words in your recording. " + std::string(kResendOffer);
    EXPECT_EQ(h->core.core.last_error(), sentence);
    EXPECT_EQ(h->core.core.read_status(), DictationStatus::idle);
    // Polled, because the clip may reach the disk only after paste_result has returned.
    EXPECT_TRUE(eventually([&] { return kept_clips(h->fakes.recordings / "failed").size() == 1; }));
    // Replaces the blank standing reply, so the same clip now gets words. Without an id,
    // resend_failed takes a kept recording by itself; here there is just one.
    answer("Heard now.");
    auto sent = vesko::testing::run_task(h->dictation.resend_failed());
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(*sent, "Heard now.");
  }
  {
    // Nothing recorded at all.
    auto h = harness(settings());
    // No recording was given to the fakes, so there is nothing to keep, and the sentence carries
    // no offer to send again.
    vesko::testing::run_task(h->dictation.paste_result());
    EXPECT_EQ(h->core.core.last_error(), "Nothing was recorded.");
    EXPECT_THAT(h->fakes.read(&FakePorts::tones), ElementsAre("error"));
    EXPECT_EQ(h->core.events.payloads("status").back(), "\"idle\"");
  }
  {
    // Signed out between the stop and the upload.
    auto h = harness(settings(), std::nullopt);
    h->fakes.recording = flat_recording(1.0, 0.3f);
    auto outcome = transcribe(*h);
    ASSERT_TRUE(std::holds_alternative<Failed>(outcome));
    // The words were spoken before the token was found missing, so the recording is offered again
    // just as after a failed upload.
    EXPECT_EQ(std::get<Failed>(outcome).sentence, "Signed out. " + std::string(kResendOffer));
  }
}

// A text that came back but couldn't be typed is never lost: it waits on the clipboard with the
// user told which keys paste it, else the failure says the history has it, else its recording
// is kept to be sent again; the card shows what was said although captions are off.
TEST_F(FinishTest, ATextThatCouldNotBeTypedWaitsOnTheClipboardOrInTheHistoryOrAsItsRecording) {
  // The two windows differ in the keys that paste: the cases expect Ctrl+V for the editor and
  // Ctrl+Shift+V for the terminal, so the advice has to come from the window in front.
  const platform::FrontApp editor{7, "/usr/bin/mousepad", "mousepad", "Mousepad", 0x400007};
  const platform::FrontApp terminal{8, "/usr/bin/lxterminal", "lxterminal", "Lxterminal", 0x500008};
  struct Case {
    platform::FrontApp front;
    bool copy_works;
    bool history;
    const char* told;  // the banner, and the card's note
    bool kept;         // the recording waits to be sent again
  } cases[] = {
      {editor, true, false, "Copied. Press Ctrl+V to paste it.", false},
      {terminal, true, false, "Copied. Press Ctrl+Shift+V to paste it.", false},
      {editor, false, true,
       "Paste failed: the clipboard refused the text. The text is in your history.", false},
      {editor, false, false,
       "Paste failed: the clipboard refused the text. Your recording was kept; you can send it "
       "again.",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.told);
    Settings s = settings();
    s.history = c.history;
    auto h = harness(s);
    h->fakes.recording = flat_recording(1.0, 0.3f);
    h->fakes.front = c.front;
    // Typing fails in all four cases. What differs is which fallback is left: first the clipboard,
    // then the history, and last the kept recording.
    h->fakes.paste_outcome = err("the clipboard refused the text");
    if (!c.copy_works) h->fakes.copy_error = "the clipboard refused the text";
    answer("Said once.");
    h->core.core.set_status(DictationStatus::transcribing);
    vesko::testing::run_task(h->dictation.paste_result());
    EXPECT_EQ(h->core.core.last_error(), c.told);
    // A refused copy leaves no entry in the fake's list, so the list shows only what really
    // reached the clipboard.
    EXPECT_EQ(h->fakes.read(&FakePorts::copied),
              c.copy_works ? std::vector<std::string>{"Said once."} : std::vector<std::string>{});
    // The card's window is changed by work posted to the desk. Running the posted work before
    // anything is queued would do nothing, and the visibility check would then fail by chance.
    ASSERT_TRUE(eventually([&] { return h->desk.pending() > 0; }));
    h->desk.run_posted();
    EXPECT_TRUE(h->desk.overlay->visible);
    const auto card = h->core.events.payloads("overlay").back();
    EXPECT_THAT(card, HasSubstr(R"("committed":"Said once.")"));
    EXPECT_THAT(card, HasSubstr(c.told));
    EXPECT_EQ(h->fakes.read(&FakePorts::entries).size(), c.history ? 1u : 0u);
    auto listed = vesko::testing::run_task(h->dictation.failed_list()).value();
    EXPECT_EQ(listed.size(), c.kept ? 1u : 0u);
    // Only the last case, with neither clipboard nor history, keeps its recording, so only that
    // one goes on to the resending below.
    if (!c.kept) continue;
    // The card has to name the same recording that the list gives, since that id is what its
    // resend offer acts on.
    EXPECT_THAT(card, HasSubstr(R"("resend":")" + listed[0].id));

    // Sent again while the clipboard still refuses: the text is still nowhere, so the recording
    // stays; once the clipboard takes it, the recording goes.
    auto again = vesko::testing::run_task(h->dictation.resend_failed());
    ASSERT_FALSE(again);
    EXPECT_THAT(again.error(), ::testing::StartsWith("Paste failed: the clipboard refused"));
    // The service did answer this time. A transcript alone must not remove the recording; the text
    // has to have reached the user first.
    EXPECT_EQ(vesko::testing::run_task(h->dictation.failed_list()).value().size(), 1u);
    EXPECT_EQ(kept_clips(h->fakes.recordings / "failed").size(), 1u);
    {
      // The dictation has already run, and its tasks may use the fakes from another thread, so the
      // field is changed under their mutex.
      std::lock_guard lock(h->fakes.mu);
      h->fakes.copy_error.reset();
    }
    auto sent = vesko::testing::run_task(h->dictation.resend_failed());
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_THAT(h->fakes.read(&FakePorts::copied), ElementsAre("Said once."));
    EXPECT_TRUE(vesko::testing::run_task(h->dictation.failed_list()).value().empty());
    EXPECT_TRUE(kept_clips(h->fakes.recordings / "failed").empty());
  }
}

// The text goes to the window in front when the key was released, and a text that could only
// be copied tells the user how to paste it there.
TEST_F(FinishTest, ThePasteIsMeantForTheWindowInFrontAtTheReleaseAndCopiedOnlyIsTold) {
  const platform::FrontApp editor{7, "/usr/bin/mousepad", "mousepad", "Mousepad", 0x400007};
  struct Case {
    // The first value says that the text was only copied, the second which keys paste it. The
    // third adds the sentence that the window was no longer in front.
    Pasted pasted;
    // Written as it stands in the card's JSON: a bare null, or a string with its quotes. That is
    // why the banner is wrapped in quotes before it is compared.
    const char* notice;
  } cases[] = {
      {{false, platform::PasteKeys::ctrl_v, false}, "null"},
      {{true, platform::PasteKeys::ctrl_shift_v, false},
       R"("Copied. Press Ctrl+Shift+V to paste it.")"},
      {{true, platform::PasteKeys::ctrl_v, true},
       R"("The window you dictated into was no longer in front, so nothing was typed. )"
       R"(Copied. Press Ctrl+V to paste it.")"},
  };
  for (const auto& c : cases) {
    auto h = harness(settings());
    h->fakes.recording = flat_recording(1.0, 0.3f);
    h->fakes.front = editor;
    h->fakes.paste_outcome = c.pasted;
    answer("words");
    vesko::testing::run_task(h->dictation.paste_result());
    // Captions are off: a text left on the clipboard brings the card up, and the window's
    // banner keeps where it waits.
    if (c.pasted.copied_only) {
      ASSERT_TRUE(eventually([&] { return h->desk.pending() > 0; }));
      h->desk.run_posted();
      EXPECT_TRUE(h->desk.overlay->visible);
      EXPECT_EQ("\"" + h->core.core.last_error().value_or("") + "\"", c.notice);
    } else {
      EXPECT_EQ(h->core.core.last_error(), std::nullopt);
    }
    // The card's event is sent even when its window stays hidden, so the case that typed normally
    // can be checked for a null note without running any posted work.
    EXPECT_THAT(h->core.events.payloads("overlay").back(),
                HasSubstr(std::string(R"("note":)") + c.notice));
    auto options = h->fakes.read(&FakePorts::paste_options);
    ASSERT_EQ(options.size(), 1u);
    // The target is optional and so is the application in it. Both are asserted before the next
    // line reads through them.
    ASSERT_TRUE(options[0].target && options[0].target->app);
    EXPECT_EQ(options[0].target->app->window, editor.window);
  }
}

TEST_F(FinishTest, AMicrophoneThatStoppedPartwayIsToldAndWhatWasSaidIsKept) {
  auto h = harness(settings());
  auto r = flat_recording(1.0, 0.3f);
  // A recording can hold both audio and a failure. The audio is still transcribed, and the failure
  // becomes a notice on the error line instead of the outcome.
  r.failure = "the device was unplugged";
  h->fakes.recording = r;
  answer("half a sentence");
  auto outcome = transcribe(*h);
  ASSERT_TRUE(std::holds_alternative<Transcribed>(outcome));
  EXPECT_EQ(h->core.core.last_error(),
            "Your microphone stopped partway (the device was unplugged). What you said before "
            "that was kept.");
}

TEST_F(FinishTest, HistoryRowCarriesTheKeptClipsPath) {
  Settings s = settings();
  s.history = true;
  s.keep_recordings = true;
  s.language = "en";
  auto h = harness(s);
  h->fakes.recording = flat_recording(2.0, 0.5f, 48000);
  answer("Keep this.");
  ASSERT_TRUE(std::holds_alternative<Transcribed>(transcribe(*h)));
  // The row is announced by this event, possibly after the transcription has returned; reading the
  // entries sooner could find none.
  ASSERT_TRUE(eventually([&] { return h->core.events.count("history-changed") == 1; }));
  auto entries = h->fakes.read(&FakePorts::entries);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].text, "Keep this.");
  EXPECT_EQ(entries[0].kind, "dictation");
  EXPECT_DOUBLE_EQ(entries[0].seconds, 2.0);
  EXPECT_EQ(entries[0].language, "en");
  EXPECT_EQ(entries[0].app, "gedit");
  ASSERT_TRUE(entries[0].audio_path);
  // The clip of a dictation that worked lies directly in the recordings folder, not in the
  // "failed" folder below it.
  EXPECT_EQ(std::filesystem::path(*entries[0].audio_path).parent_path(), h->fakes.recordings);
  EXPECT_EQ(std::filesystem::file_size(*entries[0].audio_path), 44u + 64000);
  EXPECT_EQ(read_file(*entries[0].audio_path), form_parts(uploads().at(0))[0].data)
      << "the kept clip is the one sent";
  // Each kept clip has a text file of the same name beside it, whose "source" line tells whether
  // the words came from an upload or from the live stream.
  auto txt = std::filesystem::path(*entries[0].audio_path).replace_extension(".txt");
  EXPECT_THAT(read_file(txt), HasSubstr("source: upload"));
}

TEST_F(FinishTest, AClipThatCouldNotBeMadeFailsWithoutAnUpload) {
  Settings s = settings();
  s.keep_recordings = true;
  auto h = harness(s);
  h->fakes.recording = flat_recording(1.0, 0.5f, 48000);
  h->fakes.recording->wav.clear();
  h->fakes.recording->wav_error = "the converter took no input";
  // The service would answer if asked, so the empty list of uploads shows that the dictation gave
  // up by itself, before any request.
  answer("Never asked.");
  auto outcome = transcribe(*h);
  ASSERT_TRUE(std::holds_alternative<Failed>(outcome));
  EXPECT_EQ(std::get<Failed>(outcome).sentence, "Encoding audio: the converter took no input");
  EXPECT_TRUE(uploads().empty());
  EXPECT_FALSE(std::filesystem::exists(h->fakes.recordings)) << "no empty clip is kept";
}

TEST_F(FinishTest, ClipsAreKeptWithoutHistoryAndWithoutALookAtTheAppInFront) {
  Settings s = settings();
  s.keep_recordings = true;
  auto h = harness(s);
  h->fakes.recording = flat_recording(1.0, 0.5f);
  answer("Only the clip.");
  ASSERT_TRUE(std::holds_alternative<Transcribed>(transcribe(*h)));
  // Two files are expected, the clip and its text file. The folder is checked first because the
  // iterators here take no error code and would throw on one that hasn't been made yet.
  ASSERT_TRUE(eventually([&] {
    std::error_code ec;
    return std::filesystem::exists(h->fakes.recordings, ec) &&
           std::distance(std::filesystem::directory_iterator(h->fakes.recordings),
                         std::filesystem::directory_iterator()) == 2;
  }));
  EXPECT_EQ(h->fakes.read(&FakePorts::front_lookups), 0);
  EXPECT_TRUE(h->fakes.read(&FakePorts::entries).empty());
}

TEST_F(FinishTest, AFinalTranscriptOfTheLiveStreamIsUsedWithoutAnUpload) {
  standin::StreamScript script;
  // Both messages are held back until the client asks the stream to stop: first a partial, which
  // must show up on the card, then the final text, which is pasted.
  script.on_stop = {R"({"type":"partial","committed":"Hello","tentative":" wor"})",
                    R"({"type":"final","transcript":"Hello world."})"};
  standin.stream(script);
  Settings s = settings();
  s.server_url = standin.url();  // the stream keeps a trailing "/"
  s.live_captions = true;
  s.keep_recordings = true;
  auto h = harness(s);
  h->fakes.mic_rate = 16000;
  h->fakes.recording = flat_recording(1.0, 0.4f);
  h->dictation.on_hotkey(true);
  // The push is repeated until the fake microphone accepts it, since it opens some time after the
  // key press. 1,600 samples at 16 kHz are a tenth of a second of sound.
  ASSERT_TRUE(eventually([&] { return h->fakes.push(std::vector<float>(1600, 0.4f)); }));
  h->clock.advance(1s);
  h->dictation.on_hotkey(false);  // held for a second: the release stops
  ASSERT_TRUE(eventually([&] { return h->core.core.read_status() == DictationStatus::idle; }));

  // The final text was enough. An upload as well would transcribe the same words twice.
  EXPECT_TRUE(uploads().empty());
  EXPECT_THAT(h->fakes.read(&FakePorts::pasted), ElementsAre("Hello world."));
  ASSERT_EQ(standin.streams().size(), 1u);
  EXPECT_EQ(standin.streams()[0].authorization, "Bearer tok");
  EXPECT_THAT(h->core.events.payloads("overlay"),
              ::testing::Contains(R"({"committed":"Hello","tentative":" wor"})"));
  // The text file may be written after the status is idle again, and the folder may not exist at
  // first, so the search is repeated and takes an error code.
  ASSERT_TRUE(eventually([&] {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(h->fakes.recordings, ec))
      if (e.path().extension() == ".txt") return read_file(e.path()).find("source: stream") == 0;
    return false;
  }));
}

// A stream that ends without words must not lose the dictation: the clip goes up instead.
TEST_F(FinishTest, AFinalWithoutWordsFallsBackToTheUpload) {
  // An empty transcript and one of blanks only. The \n is kept as two characters by the raw string
  // and becomes a line feed when the JSON is read.
  const std::vector<std::string> finals = {
      R"({"type":"final","transcript":""})",
      R"({"type":"final","transcript":"  \n "})",
  };
  answer("Said after all.");
  for (const auto& final_message : finals) {
    standin::StreamScript script;
    script.on_stop = {final_message};
    standin.stream(script);
    Settings s = settings();
    s.server_url = standin.url();
    s.live_captions = true;
    auto h = harness(s);
    h->fakes.mic_rate = 16000;
    h->fakes.recording = flat_recording(1.0, 0.4f);
    // The second round starts with the first one's upload already in the log, so the count is
    // compared with this one.
    const std::size_t before = uploads().size();
    h->dictation.on_hotkey(true);
    ASSERT_TRUE(eventually([&] { return h->fakes.push(std::vector<float>(1600, 0.4f)); }));
    h->clock.advance(1s);
    h->dictation.on_hotkey(false);
    ASSERT_TRUE(eventually([&] { return h->core.core.read_status() == DictationStatus::idle; }))
        << final_message;
    EXPECT_EQ(uploads().size(), before + 1) << final_message;
    EXPECT_THAT(h->fakes.read(&FakePorts::pasted), ElementsAre("Said after all.")) << final_message;
  }
}

// A dictation the service couldn't transcribe keeps its recording, and the error line offers to
// send it again; each failure of the second try keeps it too, until one brings the text.
TEST_F(FinishTest, AFailedTranscriptionKeepsTheRecordingToSendAgain) {
  const standin::Reply failures[] = {
      standin::Reply::error(500, "internal", "Something broke."),
      standin::Reply::dropped(),
  };
  for (const auto& failure : failures) {
    Settings s = settings();
    s.history = true;
    auto h = harness(s);
    h->fakes.recording = flat_recording(1.0, 0.3f, 48000);
    // Queued, so that it goes ahead of the standing reply: in the second round the text set in the
    // first is still in place and would otherwise answer.
    standin.queue("POST", "/v1/transcribe", failure);
    h->core.core.set_status(DictationStatus::transcribing);
    vesko::testing::run_task(h->dictation.paste_result());
    ASSERT_TRUE(h->core.core.last_error());
    EXPECT_THAT(*h->core.core.last_error(), ::testing::StartsWith("Transcription failed. "));
    // The offer follows the failure's sentence as a sentence of its own.
    EXPECT_THAT(*h->core.core.last_error(), ::testing::EndsWith(". " + std::string(kResendOffer)));
    // The service's sentence already ends in a full stop, and joining the offer to it must not add
    // another.
    EXPECT_THAT(*h->core.core.last_error(), ::testing::Not(HasSubstr(".. ")));
    // One second at 16 kHz, as it was sent.
    ASSERT_TRUE(eventually([&] {
      // Recorded at 48 kHz but kept as it was sent: 16,000 samples of 2 bytes and the header,
      // 32,044 bytes. A size that can't be read comes back as the largest number and so never
      // matches.
      const auto clips = kept_clips(h->fakes.recordings / "failed");
      std::error_code ec;
      return clips.size() == 1 && std::filesystem::file_size(clips[0], ec) == 44u + 2 * 16000;
    }));

    // Sent again while the service still fails: kept, and offered again.
    standin.queue("POST", "/v1/transcribe", failure);
    auto again = vesko::testing::run_task(h->dictation.resend_failed());
    ASSERT_FALSE(again);
    EXPECT_THAT(again.error(), ::testing::EndsWith(std::string(kResendOffer)));
    // The failure of a second try is both returned to the caller and put on the error line, in the
    // same words.
    EXPECT_EQ(h->core.core.last_error(), again.error());
    EXPECT_EQ(h->core.core.read_status(), DictationStatus::idle);

    answer("Said at last.");
    auto sent = vesko::testing::run_task(h->dictation.resend_failed());
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(*sent, "Said at last.");
    EXPECT_EQ(h->core.core.last_error(), std::nullopt);
    EXPECT_EQ(h->core.core.read_status(), DictationStatus::idle);
    // Sent again without saying from where, the text goes to the clipboard and isn't typed. Typing
    // is for a resend from the card.
    EXPECT_THAT(h->fakes.read(&FakePorts::copied), ElementsAre("Said at last."));
    ASSERT_TRUE(eventually([&] { return h->fakes.read(&FakePorts::entries).size() == 1; }));
    EXPECT_EQ(h->fakes.read(&FakePorts::entries)[0].text, "Said at last.");
    EXPECT_DOUBLE_EQ(h->fakes.read(&FakePorts::entries)[0].seconds, 1.0);
    // Recordings are off: the clip was kept only for this.
    EXPECT_TRUE(eventually([&] {
      // Both folders are looked at, so a clip that was merely moved out of "failed" into the
      // recordings would be noticed.
      return kept_clips(h->fakes.recordings / "failed").empty() &&
             kept_clips(h->fakes.recordings).empty();
    }));
    // Once through, there is nothing left to send.
    auto none = vesko::testing::run_task(h->dictation.resend_failed());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "There's no recording to send again.");
  }
  // Each attempt sent the same recording.
  auto sent = uploads();
  // Two kinds of failure with three attempts each: the dictation, the resend that fails and the
  // one that works. Dropped connections are in the log too.
  ASSERT_EQ(sent.size(), 6u);
  for (const auto& upload : sent)
    EXPECT_EQ(form_parts(upload)[0].data, form_parts(sent[0])[0].data);
}

// Every failed dictation stays reachable until it is sent or discarded, newest first, and an
// earlier run's are read back from their files.
TEST_F(FinishTest, EveryFailedDictationIsListedAndCanBeSentOrDiscardedAlsoAfterARestart) {
  auto h = harness(settings());
  standin.on("POST", "/v1/transcribe", standin::Reply::error(500, "internal", "Something broke."));
  // Each recording gets its own length, 1.2, 1.3 and 1.4 s, so the list's order can be read from
  // the seconds.
  for (float peak : {0.2f, 0.3f, 0.4f}) {
    h->fakes.recording = flat_recording(1.0 + peak, peak);
    vesko::testing::run_task(h->dictation.paste_result());
  }
  auto listed = vesko::testing::run_task(h->dictation.failed_list()).value();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_DOUBLE_EQ(listed[0].seconds, 1.4);  // newest first
  EXPECT_DOUBLE_EQ(listed[2].seconds, 1.2);
  // Later dictations get greater ids, so sorting by id also puts the newest first.
  EXPECT_GT(listed[0].id, listed[1].id);
  EXPECT_EQ(kept_clips(h->fakes.recordings / "failed").size(), 3u);

  // The oldest is sent by its id; the middle one discarded.
  answer("The oldest, at last.");
  // The oldest is chosen on purpose: taking the newest, or simply the first in the list, would
  // send the wrong recording and fail the checks that follow.
  auto sent = vesko::testing::run_task(h->dictation.resend_failed(listed[2].id));
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(*sent, "The oldest, at last.");
  ASSERT_TRUE(vesko::testing::run_task(h->dictation.discard_failed(listed[1].id)));
  EXPECT_TRUE(eventually([&] { return kept_clips(h->fakes.recordings / "failed").size() == 1; }));

  // After a restart only the file is left; it is listed and sent from it.
  auto after = harness(settings());
  // A second harness on the same folder stands for the next run of the program: it shares the
  // files with the first one but nothing held in memory.
  after->fakes.recordings = h->fakes.recordings;
  auto left = vesko::testing::run_task(after->dictation.failed_list()).value();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, listed[0].id);
  // The length now has to come from the file, so a small difference is allowed.
  EXPECT_NEAR(left[0].seconds, 1.4, 0.05);
  answer("The newest, at last.");
  auto again = vesko::testing::run_task(after->dictation.resend_failed(left[0].id));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, "The newest, at last.");
  EXPECT_TRUE(vesko::testing::run_task(after->dictation.failed_list()).value().empty());
  auto uploads_sent = uploads();
  // Three failed dictations, the oldest sent again, and the newest sent after the restart. The
  // discarded one adds no upload of its own. Index 2 is the newest one's first attempt and index 4
  // its last.
  ASSERT_EQ(uploads_sent.size(), 5u);
  // The one sent after the restart is the recording kept before it.
  EXPECT_EQ(form_parts(uploads_sent[4])[0].data, form_parts(uploads_sent[2])[0].data);

  // A folder of recordings that can't be read is a failure that says why, never an empty list.
  const auto failed = after->fakes.recordings / "failed";
  // The folder is replaced by a plain file of the same name, so listing it fails for a reason
  // other than being absent. The stream is a temporary and closes at the end of its statement,
  // before the list is read.
  std::filesystem::remove_all(failed);
  std::ofstream(failed) << "not a folder";
  auto unread = vesko::testing::run_task(after->dictation.failed_list());
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error(),
            "Couldn't read the folder " + failed.string() + ": Not a directory (os error 20)");
  auto unsent = vesko::testing::run_task(after->dictation.resend_failed());
  ASSERT_FALSE(unsent);
  // Sending again reports the same cause, not that there is no recording to send: that would tell
  // the user their recordings were gone.
  EXPECT_EQ(unsent.error(), unread.error());
}

// "Send again" on the failure's card: the card keeps the user in the window they dictated
// into, so the text is typed there (while it is still in front), and a second failure is
// offered on the card again.
TEST_F(FinishTest, SendAgainFromTheCardTypesIntoTheWindowDictatedInto) {
  auto h = harness(settings());
  // The process id is checked at the end, to show that the window from the dictation is remembered
  // through both resends.
  h->fakes.front = platform::FrontApp{4242, "/usr/bin/gedit", "gedit", "Gedit", 7};
  h->fakes.recording = flat_recording(1.0, 0.3f);
  standin.on("POST", "/v1/transcribe", standin::Reply::error(500, "internal", "Something broke."));
  vesko::testing::run_task(h->dictation.paste_result());
  auto listed = vesko::testing::run_task(h->dictation.failed_list()).value();
  ASSERT_EQ(listed.size(), 1u);
  // The card offers that recording.
  ASSERT_TRUE(eventually([&] { return h->desk.pending() > 0; }));
  h->desk.run_posted();
  EXPECT_THAT(h->core.events.payloads("overlay").back(),
              HasSubstr(R"("resend":")" + listed[0].id + R"(")"));

  auto again = vesko::testing::run_task(
      h->dictation.resend_failed(listed[0].id, Dictation::ResendFrom::card));
  ASSERT_FALSE(again);
  // The failed resend updates the card through posted work as well, so it is run before the last
  // event is read.
  h->desk.run_posted();
  EXPECT_THAT(h->core.events.payloads("overlay").back(),
              HasSubstr(R"("resend":")" + listed[0].id + R"(")"));

  answer("Typed at last.");
  auto sent = vesko::testing::run_task(
      h->dictation.resend_failed(listed[0].id, Dictation::ResendFrom::card));
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_THAT(h->fakes.read(&FakePorts::pasted), ElementsAre("Typed at last."));
  // The opposite of a resend without the card: the text is typed and the clipboard is left alone.
  EXPECT_TRUE(h->fakes.read(&FakePorts::copied).empty());
  const auto options = h->fakes.read(&FakePorts::paste_options);
  // Just one paste was tried. The two failed attempts had no text and must not have got as far as
  // typing.
  ASSERT_EQ(options.size(), 1u);
  ASSERT_TRUE(options[0].target && options[0].target->app);
  EXPECT_EQ(options[0].target->app->pid, 4242) << "meant for the window dictated into";
  EXPECT_THAT(h->core.events.payloads("overlay").back(),
              HasSubstr(R"("committed":"Typed at last.")"));
  EXPECT_TRUE(vesko::testing::run_task(h->dictation.failed_list()).value().empty());
}

// A dictation whose text reached the user but which the disk didn't take: the card and the
// window's banner say where the text is, what wasn't kept and what to do.
TEST_F(FinishTest, ADiskThatTakesNoRowOrClipIsToldWithWhereTheTextIs) {
  // The first two flags say what the user wants kept, the next two which of these the disk
  // refuses, and the last whether the text was typed or only copied. Each sentence is built from
  // that combination.
  struct Case {
    bool history;
    bool keep_recordings;
    bool row_fails;
    bool clip_fails;
    bool copied_only;
    const char* told;  // none: nothing to tell
  } cases[] = {
      {true, true, false, false, false, nullptr},
      {true, false, true, false, false,
       "The text was typed, but this dictation couldn't be saved to your history: the disk is "
       "full. Free some disk space so the next ones are kept."},
      {true, true, true, true, true,
       "The text is on the clipboard, but this dictation couldn't be saved to your history: the "
       "disk is full. Free some disk space so the next ones are kept."},
      // The clip's folder can't be made: the cause in words, without the folder's path.
      {true, true, false, true, false,
       "The text was typed and saved to your history, but its recording couldn't be kept: a file "
       "is where a folder belongs. Check the disk so the next recordings are kept."},
      {false, true, false, true, false,
       "The text was typed, but its recording couldn't be kept: a file is where a folder "
       "belongs. Check the disk so the next recordings are kept."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "history " << c.history << " clip " << c.keep_recordings << " row fails "
                 << c.row_fails << " clip fails " << c.clip_fails);
    Settings s = settings();
    s.history = c.history;
    s.keep_recordings = c.keep_recordings;
    auto h = harness(s);
    // The database's wording is not what the user reads: the banner says "the disk is full" and
    // adds what to do about it.
    if (c.row_fails) h->fakes.insert_error = "database or disk is full";
    if (c.clip_fails) {
      // A file where the folder should be: nothing can be written below it.
      std::ofstream(h->fakes.recordings.parent_path() / "in-the-way") << "x";
      // The folder is placed below a plain file, so creating it fails whatever rights the test
      // runs with.
      h->fakes.recordings = h->fakes.recordings.parent_path() / "in-the-way" / "recordings";
    }
    // Only the first value is given and the others keep their defaults, so the text counts as
    // copied and the banner says it is on the clipboard.
    if (c.copied_only) h->fakes.paste_outcome = Pasted{true};
    h->fakes.recording = flat_recording(1.0, 0.3f);
    answer("Kept somewhere.");
    h->core.core.set_status(DictationStatus::transcribing);
    vesko::testing::run_task(h->dictation.paste_result());
    EXPECT_THAT(h->fakes.read(&FakePorts::pasted), ElementsAre("Kept somewhere."));
    const auto banner = h->core.core.last_error();
    // Row and clip were both taken, so there must be no banner. A notice after every dictation
    // would hide the ones that matter.
    if (!c.told) {
      EXPECT_EQ(banner, std::nullopt);
      continue;
    }
    ASSERT_TRUE(banner);
    EXPECT_EQ(*banner, c.told);
    // The card comes up to say so, although captions are off.
    ASSERT_TRUE(eventually([&] { return h->desk.pending() > 0; }));
    h->desk.run_posted();
    EXPECT_TRUE(h->desk.overlay->visible);
    const auto card = h->core.events.payloads("overlay");
    ASSERT_FALSE(card.empty());
    EXPECT_THAT(card.back(), HasSubstr(R"("committed":"Kept somewhere.")"));
    EXPECT_THAT(card.back(), HasSubstr(*banner));
  }
}

TEST(FinishClipTest, ConvertsToSixteenKilohertzAndClampsEverySample) {
  // 96,000 samples at 48 kHz are 2 s, which become 32,000 samples at 16 kHz, or 64,000 bytes after
  // the header.
  auto wav = finish_clip(std::vector<float>(96000, 0.0f), 48000);
  ASSERT_TRUE(wav) << wav.error();
  EXPECT_EQ(wav->size(), 44u + 64000);
  // A part sample at the end still gets a value: ceil(100 × 16000 / 44100) = 37.
  auto odd = finish_clip(std::vector<float>(100, 0.0f), 44100);
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->size(), 44u + 2 * 37);

  // The input is already at 16 kHz, so each value can be followed by itself. The scale is 32,768:
  // 0.5 gives 16384 and -0.25 gives -8192. 1.0 would give 32768, one more than 16 bits hold, so it
  // is clamped to 32767, while -1.0 fits exactly. Without the clamp, loud samples would wrap round
  // to the opposite sign.
  const std::vector<float> values = {1.5f, 1.0f, -1.0f, -7.0f, 0.5f, -0.25f, 0.99999f, 0.0f};
  const std::vector<std::int16_t> expected = {32767, 32767, -32768, -32768, 16384, -8192, 32767, 0};
  auto exact = finish_clip(values, 16000);
  ASSERT_TRUE(exact);
  ASSERT_EQ(exact->size(), 44u + 2 * values.size());
  const auto& b = *exact;
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  EXPECT_EQ(b[22], 1);                     // one channel
  // WAV numbers are stored low byte first. 16000 fits in two bytes, so the upper two of the field
  // aren't looked at.
  EXPECT_EQ(b[24] | (b[25] << 8), 16000);  // the rate
  EXPECT_EQ(b[34], 16);                    // bits per sample
  EXPECT_EQ(b[40] | (b[41] << 8), 2 * 8);  // data length
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Puts the two bytes of a sample together, low byte first, and the cast brings back the sign:
    // 0xE000 becomes -8192.
    auto v = static_cast<std::int16_t>(b[44 + 2 * i] | (b[45 + 2 * i] << 8));
    EXPECT_EQ(v, expected[i]) << values[i];
  }
  // A rate of 0 can't be converted from and gives an error. No samples at all is not an error: it
  // makes a WAV that is only its header.
  EXPECT_FALSE(finish_clip(std::vector<float>(10, 0.1f), 0));
  EXPECT_EQ(finish_clip({}, 48000)->size(), 44u);
}

// Tabs and carriage returns are trimmed from the ends of an entry like spaces, so text with
// Windows line ends works. A space inside an entry stays, and letters outside ASCII pass
// unchanged. Text made only of separators gives an empty list, not a list of empty entries.
TEST(VocabularyListTest, SplitsAtCommasAndLineFeedsAndDropsBlanks) {
  struct Case {
    const char* text;
    std::vector<std::string> entries;
  } cases[] = {
      {"Ana, Bo\n\n  Cy ", {"Ana", "Bo", "Cy"}},
      {" , \n,,\n ", {}},
      {"", {}},
      {"Zoë Ōkubo,\tNguyễn\r\n", {"Zoë Ōkubo", "Nguyễn"}},
  };
  for (const auto& c : cases) EXPECT_EQ(vocabulary_list(c.text), c.entries) << c.text;
}

}  // namespace
}  // namespace vesko
