/*
 * Drives the export commands through the dispatcher against a temporary note store and checks what
 * comes out: rendered text, saved files, mail links and refusals. A test sets the Save dialog's
 * answer on the fake desk, calls a command with JSON arguments, then reads the reply, the file in
 * the temporary Downloads folder and what the desk recorded. Replies are compared as raw JSON
 * text, so expected sentences and paths are written as JSON strings first. The link encoding is
 * also tested directly, without the fixture.
 */
#include "lib/commands_export.h"
#include "common/file_desk.h"
#include "common/inline_target.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "common/temp_dir.h"
#include "lib/commands_library.h"
#include "platform/fakes.h"
#include "shell/emitter.h"
#include "store/library.h"
#include "support/child_process.h"
#include "support/command_call.h"

namespace vesko::lib {
namespace {

namespace fs = std::filesystem;
using platform::SaveDialogAnswer;

using testing_support::slurp;

// Quotes and escapes the text as a JSON string, so that report becomes "report" with its quotes
// and can be compared with a raw reply.
std::string json_text(std::string_view text) {
  return json::write(std::string(text));
}

// On a refusal, json holds the sentence as a JSON string, quotes included.
struct Answer {
  bool ok = false;
  std::string json;
};

// A store, a Downloads folder, the Save dialog and the system's opener stood in for, and the
// main window the dialog belongs to.
class ExportCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(downloads_);
    app_.history = std::make_unique<store::History>((dir_ / "history.db").string());
    app_.emitter = std::make_unique<shell::RecordingEmitter>();
    main_ = &app_.windows.add(std::make_unique<platform::FakeWindow>("main"));
    // A default answer, so that tests which don't care about the file name can still save.
    answer_chosen("report");

    register_export_commands(dispatcher_, app_, desk_);
  }

  void answer_chosen(const std::string& name) {
    // The name is used just as given: without an extension here, the path the dialog hands back
    // has none either.
    desk_.save.answer =
        SaveDialogAnswer{SaveDialogAnswer::Kind::chosen, (downloads_ / name).string(), ""};
  }

  Answer call(const std::string& command, const std::string& args) {
    auto raw = testing_support::call_command(dispatcher_, command, args);
    return {raw.ok, std::move(raw.json)};
  }
  static std::string args(std::int64_t id, std::string_view format, bool redact) {
    // Doubled braces come out as single ones, so id 7 with srt and no redaction gives
    // {"id":7,"format":"srt","redact":false}. The format isn't escaped, so it must be a plain
    // word.
    return fmt::format(R"({{"id":{},"format":"{}","redact":{}}})", id, format, redact);
  }

  // The fixed creation day is what the proposed file names carry as 2026-03-02. If the insert
  // fails, the failure is recorded and 0 is returned, so the test goes on with an id that names no
  // stored note.
  std::int64_t add_note(std::string title, std::vector<Segment> segments) {
    Note n;
    n.created_ms = 1'772'409'600'000;  // 2 March 2026
    n.title = std::move(title);
    n.seconds = 30;
    n.segments = std::move(segments);
    auto id = store::insert_note(*app_.history, n);
    EXPECT_TRUE(id.ok()) << id.error();
    return id.ok() ? *id : 0;
  }
  // Holds exactly one phone number and one mail address, which is where the redaction test's count
  // of 2 comes from. Both segments have times, so subtitles can be made from it.
  std::int64_t add_timed_note(std::string title = "Weekly sync") {
    return add_note(std::move(title),
                    {Segment{"Dana", 0, 4.5, "Call me on 555-867-5309 after lunch."},
                     Segment{"Lee", 4.5, 9, "Or mail lee.park@example.com instead."}});
  }

  std::vector<std::string> files_in_downloads() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(downloads_))
      names.push_back(e.path().filename().string());
    return names;
  }

  // Must stay the first of these members: downloads_ and desk_ are initialised from it, and it is
  // removed only after the store inside it has been closed.
  testing_support::TempDir dir_{"vesko-export"};
  fs::path downloads_ = dir_ / "Downloads";
  App app_;
  platform::Window* main_ = nullptr;
  testing_support::FakeFileDesk desk_{notes::ExportFolders{downloads_, dir_.path()}};
  Dispatcher dispatcher_{testing_support::no_inline_target()};
};

TEST_F(ExportCommands, EachFormatIsSavedUnderItsOwnExtension) {
  struct Case {
    std::string_view format;
    std::string extension;
    std::string filter;
    std::string_view begins;
    std::string proposed;
  };
  // The text and deposition formats share an extension and a filter, and differ in the proposed
  // name. The empty beginning for the deposition matches whatever text is rendered.
  const Case cases[] = {
      {"text", "txt", "Text", "Weekly sync", "Weekly sync 2026-03-02.txt"},
      {"markdown", "md", "Markdown", "# Weekly sync", "Weekly sync 2026-03-02.md"},
      {"srt", "srt", "SRT subtitles", "1\n00:00:00,000 --> ", "Weekly sync 2026-03-02.srt"},
      {"vtt", "vtt", "WebVTT", "WEBVTT", "Weekly sync 2026-03-02.vtt"},
      {"deposition", "txt", "Text", "", "Weekly sync 2026-03-02 deposition.txt"},
  };
  const std::int64_t id = add_timed_note();
  for (const auto& c : cases) {
    // Naming the file after the format keeps the two .txt results apart. It also leaves the
    // proposed names unused in Downloads, so no proposal gets a number added.
    answer_chosen(fmt::format("saved-{}", c.format));  // no extension: the filter's is added
    Answer rendered = call("note_render", args(id, c.format, false));
    ASSERT_TRUE(rendered.ok) << rendered.json;
    auto text = json::parse<RenderResult>(rendered.json);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text->text.substr(0, c.begins.size()), c.begins) << c.format;

    Answer saved = call("note_export", args(id, c.format, false));
    ASSERT_TRUE(saved.ok) << saved.json;
    const fs::path expected = downloads_ / fmt::format("saved-{}.{}", c.format, c.extension);
    EXPECT_EQ(saved.json, fmt::format(R"({{"path":{},"hidden":0}})", json_text(expected.string())));
    // The saved file must equal what note_render answered for the same arguments, byte for byte.
    EXPECT_EQ(slurp(expected), text->text) << c.format;

    // The dialog's questions pile up over the loop, so the last one belongs to this format.
    const platform::SaveDialogOptions& asked = desk_.save.asked.back();
    EXPECT_EQ(asked.folder, downloads_.string());
    EXPECT_EQ(asked.file_name, c.proposed) << c.format;
    EXPECT_EQ(asked.filter_label, c.filter);
    EXPECT_EQ(asked.extensions, std::vector<std::string>{c.extension});
    EXPECT_EQ(asked.parent, main_);
  }
}

TEST_F(ExportCommands, RedactionHidesNumbersAndAddressesAndSaysHowMany) {
  const std::int64_t id = add_timed_note();
  for (bool redact : {false, true}) {
    Answer rendered = call("note_render", args(id, "text", redact));
    ASSERT_TRUE(rendered.ok) << rendered.json;
    auto text = json::parse<RenderResult>(rendered.json);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text->hidden, redact ? 2u : 0u);
    // Compares two truths: with redaction off the number must be found, with it on it must be
    // missing. One line thus covers both rounds.
    EXPECT_EQ(text->text.find("555-867-5309") == std::string::npos, redact);
    EXPECT_EQ(text->text.find("lee.park@example.com") == std::string::npos, redact);

    Answer saved = call("note_export", args(id, "text", redact));
    ASSERT_TRUE(saved.ok) << saved.json;
    EXPECT_EQ(json::parse<SavedFile>(saved.json)->hidden, text->hidden);
    Answer mailed = call("note_email", args(id, "text", redact));
    ASSERT_TRUE(mailed.ok) << mailed.json;
    // The mail reply reports the same count as the rendering, 0 in the first round and 2 in the
    // second.
    EXPECT_EQ(mailed.json, fmt::format(R"({{"attached":false,"hidden":{}}})", text->hidden));
  }
}

TEST_F(ExportCommands, SubtitlesNeedTimes) {
  // Segments that start and end at 0 count as having no times.
  const std::int64_t untimed = add_note("Pasted", {Segment{std::nullopt, 0, 0, "No times here."},
                                                   Segment{std::nullopt, 0, 0, "None at all."}});
  // A note without segments is a different case from one without times: its subtitles still render
  // and are not refused.
  const std::int64_t empty = add_note("Empty", {});
  for (auto format : {"srt", "vtt"}) {
    for (auto command : {"note_export", "note_render", "note_email"}) {
      Answer a = call(command, args(untimed, format, false));
      EXPECT_FALSE(a.ok) << command;
      EXPECT_EQ(a.json, json_text(kNoTimesText)) << command;
    }
    EXPECT_TRUE(call("note_render", args(empty, format, false)).ok) << format;
  }
  EXPECT_TRUE(call("note_export", args(untimed, "text", false)).ok);
}

TEST_F(ExportCommands, AGoneNoteOrAnUnknownFormatIsRefused) {
  for (auto command : {"note_export", "note_render", "note_email"}) {
    // Nothing has been stored yet, so the id 404 can't belong to a note.
    Answer a = call(command, args(404, "text", false));
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, json_text(kNoteGoneText)) << command;
  }
  const std::int64_t id = add_timed_note();
  Answer pdf = call("note_export", args(id, "pdf", false));
  EXPECT_FALSE(pdf.ok);
  // An unknown format is turned down as a bad argument, and the message names both the argument
  // and the command.
  EXPECT_NE(pdf.json.find("invalid args `format` for command `note_export`"), std::string::npos)
      << pdf.json;
  // Both kinds of refusal must come before the dialog is shown, not after the user has picked a
  // file.
  EXPECT_TRUE(desk_.save.asked.empty());
  EXPECT_TRUE(files_in_downloads().empty());
}

TEST_F(ExportCommands, ACancelledOrMissingDialogWritesNothing) {
  const std::int64_t id = add_timed_note();
  desk_.save.answer = SaveDialogAnswer{SaveDialogAnswer::Kind::cancelled, std::nullopt, ""};
  Answer cancelled = call("note_export", args(id, "text", false));
  // Cancelling is the user's choice and not an error: the command succeeds and answers null. A
  // dialog that gives no answer, further down, is a rejection with a sentence.
  EXPECT_TRUE(cancelled.ok);
  EXPECT_EQ(cancelled.json, "null");
  EXPECT_EQ(call("save_export", R"({"name":"list.csv","contents":"a,b"})").json, "null");

  desk_.save.answer.reset();  // the dialog never shows and drops its answer
  Answer none = call("note_export", args(id, "text", false));
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.json, json_text("The Save dialog didn't open."));
  EXPECT_TRUE(files_in_downloads().empty());
}

TEST_F(ExportCommands, SaveExportKeepsTheTextAsThePageBuiltIt) {
  // The file saved under this name is what makes dictations.csv taken when the second save
  // proposes it.
  answer_chosen("dictations.csv");
  Answer saved = call("save_export", R"({"name":"Q3: plan/review?.csv","contents":"when,text\n"})");
  ASSERT_TRUE(saved.ok) << saved.json;
  EXPECT_EQ(saved.json, json_text((downloads_ / "dictations.csv").string()));
  EXPECT_EQ(slurp(downloads_ / "dictations.csv"), "when,text\n");
  // The colon, the slash and the question mark each become a hyphen, while the space and the
  // extension stay.
  EXPECT_EQ(desk_.save.asked.back().file_name, "Q3- plan-review-.csv");
  EXPECT_EQ(desk_.save.asked.back().filter_label, "CSV");

  // A second save of the same name proposes the next free name.
  Answer again = call("save_export", R"({"name":"dictations.csv","contents":"x"})");
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(desk_.save.asked.back().file_name, "dictations (2).csv");
}

TEST_F(ExportCommands, EmailHandsTheTitleToTheMailApplication) {
  const std::int64_t budget = add_timed_note("  Budget & plans ");
  const std::int64_t untitled = add_timed_note("");
  ASSERT_TRUE(call("note_email", args(budget, "text", false)).ok);
  ASSERT_TRUE(call("note_email", args(untitled, "markdown", false)).ok);
  // The spaces around the first title are trimmed before encoding, and an empty title falls back
  // to Notes.
  EXPECT_EQ(desk_.opened(), (std::vector<std::string>{"mailto:?subject=Budget%20%26%20plans",
                                                      "mailto:?subject=Notes"}));

  desk_.open_error = "The system couldn't open it (error 2)";
  Answer failed = call("note_email", args(budget, "text", false));
  EXPECT_FALSE(failed.ok);
  // The system's own error follows a fixed lead-in, so the user learns which step failed.
  EXPECT_EQ(failed.json,
            json_text("Opening your email app: The system couldn't open it (error 2)"));
}

TEST(MailtoLink, EncodesEveryByteButTheUnreservedOnes) {
  struct Case {
    std::string_view subject;
    std::string_view link;
  };
  // Encoding works on bytes: the é is two bytes in UTF-8 and gives %C3%A9. A space becomes %20 and
  // a real plus %2B, so the two can't be confused.
  const Case cases[] = {
      {"", "mailto:?subject="},
      {"Az09-._~", "mailto:?subject=Az09-._~"},
      {"a b+c/d?e=f&g#h", "mailto:?subject=a%20b%2Bc%2Fd%3Fe%3Df%26g%23h"},
      {"Café", "mailto:?subject=Caf%C3%A9"},
      {"\n\"%", "mailto:?subject=%0A%22%25"},
  };
  for (const auto& c : cases) EXPECT_EQ(mailto_link(c.subject), c.link) << c.subject;
}

}  // namespace
}  // namespace vesko::lib
