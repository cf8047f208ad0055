/*
 * Calls the library commands by name through a dispatcher and checks the raw JSON reply, the
 * database, the files in the notes and share folders and the events sent to the pages. A fixture
 * gives each test its own folder and store, and hands the commands a set of ports that read from
 * and write to the fixture itself. A test can therefore change who is signed in or what is being
 * summarized between two calls. Deletes of service copies run apart from the reply, so those
 * records are kept under a mutex and waited for. A separate test checks the sentences for a folder
 * that can't be read.
 */
#include "lib/commands_library.h"
#include "common/inline_target.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "base/json.h"
#include "base/log.h"
#include "platform/webview_asset.h"
#include "records/rows.h"
#include "shell/emitter.h"
#include "store/library.h"
#include "store/note_delete.h"
#include "store/sql.h"
#include "support/child_process.h"
#include "support/command_call.h"

namespace vesko::lib {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The reply stays unparsed JSON, so a test can tell null from an empty value. A refusal arrives
// here as a JSON string.
struct Answer {
  bool ok = false;
  std::string json;
};

// A refusal as it appears in a reply: quoted and escaped as JSON, so it can be compared with
// Answer::json directly.
std::string sentence(std::string_view text) {
  return json::write(std::string(text));
}

using testing_support::slurp;

// Replaces what the file held, and has closed it on return, so a command called next sees the full
// contents. The tests also use it to overwrite the database with damaged bytes.
void spit(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A store, a notes folder and a share folder of their own, the commands registered over them,
// and a record of everything the commands reached outside the store.
class LibraryCommands : public ::testing::Test {
 protected:
  // Nothing creates the database file here. A test that needs a damaged one can still put it in
  // place before the first read.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vesko-cmdlib-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    notes_ = root_ / "notes";
    share_ = root_ / "share";
    fs::create_directories(notes_);
    fs::create_directories(share_);

    app_.history = std::make_unique<store::History>((root_ / "history.db").string());
    auto emitter = std::make_unique<shell::RecordingEmitter>();
    emitter_ = emitter.get();
    app_.emitter = std::move(emitter);

    // The ports refer back to this fixture, so what a test changes in it after registration counts
    // for the next call.
    register_library_commands(dispatcher_, app_, std::make_shared<const Ports>(*this));
  }

  void TearDown() override {
    // With an error code, a file that can't be removed doesn't throw out of the teardown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  Answer call(const std::string& command, const std::string& args) {
    auto raw = testing_support::call_command(dispatcher_, command, args);
    return {raw.ok, std::move(raw.json)};
  }

  // The note of a successful reply.
  Note note_of(const Answer& a) {
    EXPECT_TRUE(a.ok) << a.json;
    auto note = json::parse<Note>(a.json);
    EXPECT_TRUE(note.ok()) << a.json;
    return note.ok() ? *note : Note{};
  }

  // Inserts through the store and not through a command, so preparing a test adds no event to the
  // record.
  std::int64_t add_note(Note note) {
    auto id = store::insert_note(*app_.history, note);
    EXPECT_TRUE(id.ok()) << id.error();
    return id.ok() ? *id : 0;
  }

  // A finished note with a Markdown file in the notes folder, as a session leaves it.
  std::int64_t add_note_with_file(std::string title, std::string file_name) {
    Note n;
    n.created_ms = 1'700'000'000'000;
    n.title = std::move(title);
    n.seconds = 120;
    n.segments = {Segment{"Speaker 1", 0, 5, "Hello there."}};
    n.transcript_path = (notes_ / file_name).string();
    // The known old text lets a test tell whether a command rewrote the file or left it alone.
    spit(*n.transcript_path, "old text\n");
    return add_note(std::move(n));
  }

  // Sets columns directly, for states the tests don't build from a Note, such as a pending
  // summary's id on the service.
  void sql(const std::string& statement) {
    auto s = app_.history->run(
        [&](store::Connection& c) { return store::exec(c.get(), statement.c_str()); });
    ASSERT_TRUE(s.ok()) << statement << ": " << s.error();
  }

  // Taking the events also empties the record, so each call returns only what happened since the
  // last one. Loops over several cases rely on this. The pages get no data with an event, hence
  // the check for a null payload.
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (auto& e : emitter_->take()) {
      EXPECT_EQ(e.payload, "null") << e.name;
      names.push_back(e.name);
    }
    return names;
  }

  // The store keeps a fingerprint for a recording whose file stayed on disk after its note let go
  // of it.
  std::vector<std::string> fingerprints() {
    auto known = store::known_recordings(*app_.history);
    EXPECT_TRUE(known.ok());
    return known.ok() ? known->fingerprints : std::vector<std::string>{};
  }

  // Waits up to 5 seconds, then returns a copy made under the lock. It may hold fewer than the
  // number asked for; the caller's comparison fails in that case.
  std::vector<std::string> wait_server_deletes(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before waiting, so deletes that arrived before this call aren't
    // missed.
    changed_.wait_for(lock, 5s, [&] { return server_deletes_.size() >= count; });
    return server_deletes_;
  }

  const std::vector<std::string> kChanged{"library-changed"};

  // What the commands reach, in this fixture: its sets of notes being summarized and
  // recovered, its record of cancels and service deletes, its token and folders.
  struct Ports final : LibraryPorts {
    explicit Ports(LibraryCommands& f) : f(f) {}
    // Decided at the time of the call, which is how a test makes a stored note's summary pending
    // without touching the database.
    bool summary_in_progress(std::int64_t id) const override {
      return f.summarizing_.count(id) > 0;
    }
    // Notes down each id asked about, including those with no recovery running. The return value
    // alone says whether there was one.
    bool cancel_recovery(std::int64_t id) const override {
      std::lock_guard lock(f.mutex_);
      f.cancelled_.push_back(id);
      return f.recovering_.count(id) > 0;
    }
    // Joins the three arguments with spaces, so one string shows that the address, the token and
    // the id were passed in the right places.
    Task<void> delete_server_note(std::string base, std::string token,
                                  std::string id) const override {
      {
        std::lock_guard lock(f.mutex_);
        f.server_deletes_.push_back(base + " " + token + " " + id);
        f.changed_.notify_all();
      }
      co_return;
    }
    // Empty unless a test sets it, so by default nobody is signed in.
    std::optional<std::string> token() const override { return f.token_; }
    std::string server_url() const override { return "https://service.test"; }
    std::optional<fs::path> notes_folder() const override { return f.notes_; }
    std::optional<fs::path> share_folder() const override { return f.share_; }
    LibraryCommands& f;
  };

  fs::path root_, notes_, share_;
  App app_;
  shell::RecordingEmitter* emitter_ = nullptr;
  Dispatcher dispatcher_{testing_support::no_inline_target()};

  std::set<std::int64_t> summarizing_;
  std::set<std::int64_t> recovering_;
  std::optional<std::string> token_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::int64_t> cancelled_;
  std::vector<std::string> server_deletes_;
};

// --- reading ------------------------------------------------------------------------------

TEST_F(LibraryCommands, ReadsAnswerFromTheStoreWithoutEvents) {
  Note a;
  a.created_ms = 1000;
  a.title = "Budget";
  a.tags = {"work", "finance"};
  std::int64_t a_id = add_note(a);
  Note b;
  b.created_ms = 2000;
  b.title = "Being recorded";
  // Still being recorded, this note stays out of the counts below even though its time, 2000, is
  // within a count without a cut-off.
  b.state = NoteState::recording;
  add_note(b);

  Answer missing = call("library_get", R"({"id": 999})");
  EXPECT_TRUE(missing.ok);
  EXPECT_EQ(missing.json, "null");

  Note got = note_of(call("library_get", "{\"id\": " + std::to_string(a_id) + "}"));
  EXPECT_EQ(got.title, "Budget");
  EXPECT_FALSE(got.summary_pending);
  // Only the port's set changes between the two calls. The pending flag in the reply therefore
  // comes from the summaries in progress, not from the saved note.
  summarizing_.insert(a_id);
  EXPECT_TRUE(
      note_of(call("library_get", "{\"id\": " + std::to_string(a_id) + "}")).summary_pending);

  Answer tags = call("library_tags", "{}");
  EXPECT_TRUE(tags.ok);
  // The tags were stored as work, finance and come back in alphabetical order.
  EXPECT_EQ(tags.json, R"(["finance","work"])");

  // The note being recorded never counts; the boundary is exclusive.
  struct Count {
    const char* args;
    const char* reply;
  };
  // The finished note is at 1000: a cut-off of 1000 leaves it out, 1001 takes it in. A missing
  // argument counts as null, which means no cut-off.
  for (const Count& c :
       {Count{R"({"beforeMs": null})", "1"}, Count{"{}", "1"}, Count{R"({"beforeMs": 1000})", "0"},
        Count{R"({"beforeMs": 1001})", "1"}}) {
    Answer n = call("library_count_before", c.args);
    EXPECT_TRUE(n.ok) << c.args;
    EXPECT_EQ(n.json, c.reply) << c.args;
  }

  Answer list = call("library_list", R"({"query": {"text": "budget"}})");
  ASSERT_TRUE(list.ok) << list.json;
  auto items = json::parse<std::vector<NoteListItem>>(list.json);
  ASSERT_TRUE(items.ok()) << list.json;
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0].id, a_id);

  EXPECT_TRUE(event_names().empty());
}

TEST_F(LibraryCommands, ListAnswersTheFirstRowsUpToItsLimit) {
  std::vector<std::int64_t> ids;
  for (std::int64_t at : {1000, 2000, 3000}) {
    Note n;
    n.created_ms = at;
    // Each new id goes to the front, so the vector ends up newest first, the order in which the
    // list replies.
    ids.insert(ids.begin(), add_note(n));
  }
  struct Case {
    const char* limit;  // the argument as written, or none
    bool ok;
    std::size_t rows;
  };
  // No limit and null both give all three rows, 0 is a valid limit that gives none, and one above
  // the number of rows is no error. A negative number or a number in quotes is refused before
  // anything is read.
  for (const Case& c :
       {Case{nullptr, true, 3}, Case{"null", true, 3}, Case{"2", true, 2}, Case{"0", true, 0},
        Case{"5000", true, 3}, Case{"-1", false, 0}, Case{"\"2\"", false, 0}}) {
    const std::string args = std::string(R"({"query": {})") +
                             (c.limit ? std::string(R"(, "limit": )") + c.limit : "") + "}";
    Answer list = call("library_list", args);
    ASSERT_EQ(list.ok, c.ok) << args << " " << list.json;
    if (!c.ok) continue;
    auto items = json::parse<std::vector<NoteListItem>>(list.json);
    ASSERT_TRUE(items.ok()) << list.json;
    std::vector<std::int64_t> got;
    for (const auto& item : *items) got.push_back(item.id);
    // A limit of 2 must give the first two ids, those of the notes at 3000 and 2000.
    EXPECT_EQ(got, std::vector<std::int64_t>(ids.begin(), ids.begin() + c.rows)) << args;
  }
}

// A library that can't be read is told as a sentence that says the notes are kept and what
// brings them back, never as an empty list.
TEST_F(LibraryCommands, AListThatCantBeReadSaysWhyInASentence) {
  const fs::path db = root_ / "history.db";
  const std::string folder = root_.string();
  struct Case {
    const char* name;
    // Run after the store object is made and before the first command, so the read is what finds
    // the damage.
    std::function<void()> spoil;
    std::string want;
  } cases[] = {
      {"damaged file", [&] { spit(db, std::string(8192, 'x')); },
       "Couldn't read your notes: the library's file in " + folder +
           " is damaged. Vesko changes nothing in it; put back a copy from a backup and the list "
           "comes back by itself."},
      {"a folder where the file belongs", [&] { fs::create_directory(db); },
       "Couldn't read your notes: a folder is where the file belongs. They are kept on disk; the "
       "list comes back by itself once it can be read."},
  };
  for (const Case& c : cases) {
    // Making the store object creates no file, so the path is still free for either kind of
    // damage.
    app_.history = std::make_unique<store::History>(db.string());
    c.spoil();
    Answer list = call("library_list", R"({"query": {}, "limit": 12})");
    EXPECT_FALSE(list.ok) << c.name;
    // If the reply isn't a JSON string, the raw text is compared instead, so the failure message
    // shows what came back.
    EXPECT_EQ(json::parse<std::string>(list.json).value_or(list.json), c.want) << c.name;
    // The store goes before the file does, and the next case starts with a new one on an empty
    // path. remove_all is used since the path may be a file or a folder.
    app_.history.reset();
    fs::remove_all(db);
  }
  // A note that can't be opened is told the same way, of the note.
  app_.history = std::make_unique<store::History>(db.string());
  spit(db, std::string(8192, 'x'));
  Answer got = call("library_get", R"({"id": 1})");
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(json::parse<std::string>(got.json).value_or(got.json),
            "Couldn't read this note: the library's file in " + folder +
                " is damaged. Vesko changes nothing in it; put back a copy from a backup and you "
                "can open it again.");
  // The open note the page reads again by itself comes back by itself.
  Answer again = call("library_get", R"({"id": 1, "again": true})");
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(json::parse<std::string>(again.json).value_or(again.json),
            "Couldn't read this note: the library's file in " + folder +
                " is damaged. Vesko changes nothing in it; put back a copy from a backup and it "
                "comes back by itself.");
  // So are the library's other reads, each of what it reads.
  const struct {
    const char* command;
    const char* args;
    std::string what;
    // The end of the sentence, after "put back a copy from a backup and". It differs because tags
    // come back by themselves while a count can be made again.
    std::string back;
  } reads[] = {
      {"library_tags", "{}", "your tags", "they come back by themselves"},
      {"library_count_before", R"({"beforeMs": null})", "how many notes you have",
       "they can be counted again"},
      {"todo_list", R"({"query": {}})", "your to-dos", "they come back by themselves"},
      {"todo_open_count", "{}", "your to-dos", "they come back by themselves"},
  };
  // For library_tags the expected text starts "Couldn't read your tags:" and ends "and they come
  // back by themselves." Both to-do commands use the same words.
  for (const auto& r : reads) {
    Answer read = call(r.command, r.args);
    EXPECT_FALSE(read.ok) << r.command;
    EXPECT_EQ(json::parse<std::string>(read.json).value_or(read.json),
              "Couldn't read " + r.what + ": the library's file in " + folder +
                  " is damaged. Vesko changes nothing in it; put back a copy from a backup and " +
                  r.back + ".")
        << r.command;
  }
}

// Files read from a folder are told as the library's reads are, naming the folder they are
// kept in.
TEST(FolderReadFailure, SaysWhyWhereTheFilesAreKeptAndWhatBringsThemBack) {
  // The folder doesn't have to exist: the function works on an error text and reads nothing from
  // disk here.
  const fs::path folder = "/home/u/rec/failed";
  // The three pieces are fitted into the sentence: what couldn't be read, the start of "They are
  // kept", and what happens once the cause is gone.
  const FailedRead read{"the recordings", "They are", "the list comes back by itself"};
  const struct {
    int errnum;
    std::string want;
  } cases[] = {
      {EACCES,
       "Couldn't read the recordings: Vesko doesn't have permission to open the folder "
       "/home/u/rec/failed. They are kept there; give your user access to that folder and the "
       "list comes back by itself."},
      {ENOSPC,
       "Couldn't read the recordings: the disk is full. They are kept in the folder "
       "/home/u/rec/failed; free some disk space and the list comes back by itself."},
      {EIO,
       "Couldn't read the recordings: " + os_failure_reason(EIO) +
           ". They are kept in the folder /home/u/rec/failed; check the disk, and the list comes "
           "back by itself once it reads again."},
      {ENOTDIR,
       "Couldn't read the recordings: " + os_failure_reason(ENOTDIR) +
           ". They are kept in the folder /home/u/rec/failed; the list comes back by itself once "
           "it can be read."},
  };
  // A refused permission, a full disk and a disk error each get their own advice. ENOTDIR stands
  // for the remaining case, where the sentence gives the system's reason and no advice.
  for (const auto& c : cases) {
    // The error number itself isn't passed on. The function gets only this text, so the cause has
    // to be recognised from the wording that os_error_text gives it.
    const std::string error =
        "Couldn't read the folder " + folder.string() + ": " + os_error_text(c.errnum);
    EXPECT_EQ(folder_read_failure_sentence(error, folder, read), c.want) << c.errnum;
  }
}

TEST_F(LibraryCommands, RecordingAddressIsGivenOnlyForAFileInTheNotesFolder) {
  app_.asset_base = "http://127.0.0.1:1/secret/";
  auto file = [](const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "RIFF";
    return p.string();
  };
  // Returns the new note's id as text, ready to be put into the JSON arguments.
  auto with_audio = [this](std::optional<std::string> path) {
    Note n;
    n.created_ms = 1000;
    n.audio_path = std::move(path);
    return std::to_string(add_note(n));
  };
  // The space in the name makes the encoding of the address matter.
  const std::string inside = file(notes_ / "Audio" / "a b.wav");
  const std::string outside = file(root_ / "elsewhere.wav");
  // By its name the link lies in the notes folder, but the file it leads to doesn't. A check of
  // the path's text alone would let it through.
  fs::create_symlink(outside, notes_ / "link.wav");
  struct Case {
    std::string id;
    bool ok;
    std::string answer;
  };
  // The expected address is built from the canonical path, with links and dots resolved, since
  // that is the path the reply must name.
  const std::string encoded_inside =
      platform::asset_url(app_.asset_base, fs::canonical(inside).string());
  // The notes are stored while this table is built. A note that doesn't exist gets the same
  // sentence as one without a recording, and a file that is gone gets the same one as a file
  // elsewhere. The last row starts inside the notes folder and climbs out of it with two "..".
  const Case table[] = {
      {with_audio(inside), true, json::write(encoded_inside)},
      {with_audio(std::nullopt), false, sentence(kNoRecordingText)},
      {"999", false, sentence(kNoRecordingText)},
      {with_audio(outside), false, sentence(kRecordingElsewhereText)},
      {with_audio((notes_ / "link.wav").string()), false, sentence(kRecordingElsewhereText)},
      {with_audio((notes_ / "gone.wav").string()), false, sentence(kRecordingElsewhereText)},
      {with_audio((notes_ / "Audio" / ".." / ".." / "elsewhere.wav").string()), false,
       sentence(kRecordingElsewhereText)},
  };
  for (const Case& c : table) {
    Answer url = call("note_audio_url", "{\"id\": " + c.id + "}");
    EXPECT_EQ(url.ok, c.ok) << c.id << " " << url.json;
    EXPECT_EQ(url.json, c.answer) << c.id;
  }
  // The first row's note got its address in the loop above, so the missing base is the only reason
  // left for a refusal.
  app_.asset_base.clear();
  Answer none = call("note_audio_url", "{\"id\": " + table[0].id + "}");
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.json, sentence(kNoRecordingLinkText));
}

TEST_F(LibraryCommands, ArgumentsAreCheckedBeforeTheBodyRuns) {
  struct Case {
    const char* command;
    const char* args;
    const char* text;
  };
  // Each text is only the start of the expected refusal, because the parser's own words may follow
  // the colon. 4294967296 is one more than an unsigned 32-bit number can hold, so it is refused
  // here, while 4294967295 passes the check below.
  const Case cases[] = {
      {"library_get", "{}",
       "invalid args `id` for command `library_get`: command library_get missing required key id"},
      {"library_update", R"({"id": 1.5, "patch": {}})",
       "invalid args `id` for command `library_update`: "},
      {"bookmark_rename", R"({"id": 1, "bookmark": -1, "label": ""})",
       "invalid args `bookmark` for command `bookmark_rename`: "},
      {"bookmark_rename", R"({"id": 1, "bookmark": 4294967296, "label": ""})",
       "invalid args `bookmark` for command `bookmark_rename`: "},
      {"todo_set_done", R"({"noteId": 1, "source": "theirs", "key": "a", "done": true})",
       "invalid args `source` for command `todo_set_done`: "},
      {"library_delete", R"({"ids": null})", "invalid args `ids` for command `library_delete`: "},
      // The arguments are read in order: the first one refused is the answer.
      {"todo_set_done", R"({"noteId": "1", "source": "theirs"})",
       "invalid args `noteId` for command `todo_set_done`: "},
      {"bookmark_add", R"({"id": 1, "at": 2})",
       "invalid args `label` for command `bookmark_add`: command bookmark_add missing required key "
       "label"},
  };
  for (const Case& c : cases) {
    Answer a = call(c.command, c.args);
    EXPECT_FALSE(a.ok) << c.command << " " << c.args;
    auto text = json::parse<std::string>(a.json);
    ASSERT_TRUE(text.ok()) << a.json;
    // A search backwards from position 0 matches only at the start, so this is a check for the
    // prefix.
    EXPECT_EQ(text->rfind(c.text, 0), 0u) << *text;
  }
  // The highest small count reaches the body, which finds no note.
  EXPECT_EQ(call("bookmark_rename", R"({"id": 77, "bookmark": 4294967295, "label": ""})").json,
            sentence(kNoteGoneText));
  // Covers the last call too: its arguments were valid, but without a note there was no change to
  // tell the pages about.
  EXPECT_TRUE(event_names().empty());
}

// --- editing ------------------------------------------------------------------------------

TEST_F(LibraryCommands, AnEditRewritesTheFileTellsThePagesAndMarksAPendingSummary) {
  std::int64_t id = add_note_with_file("Plan", "plan.md");
  // Marks the summary as running before the edit, so the reply to an edit is checked for the flag
  // as the reply to library_get is.
  summarizing_.insert(id);
  Note n = note_of(
      call("library_update", "{\"id\": " + std::to_string(id) +
                                 R"(, "patch": {"title": "Q3 plan", "addTags": ["Work"]}})"));
  EXPECT_EQ(n.title, "Q3 plan");
  // Tags are stored in lower case: "Work" becomes "work".
  EXPECT_EQ(n.tags, std::vector<std::string>{"work"});
  EXPECT_TRUE(n.summary_pending);
  EXPECT_NE(slurp(notes_ / "plan.md").find("Q3 plan"), std::string::npos);
  // One event for the whole patch, though it changes both the title and the tags.
  EXPECT_EQ(event_names(), kChanged);
}

TEST_F(LibraryCommands, EditsOfAMissingNoteRejectAndLeaveNoTrace) {
  // The arguments are valid apart from naming a note that was never added, so each refusal comes
  // from the command's body and not from the argument check.
  const std::pair<const char*, const char*> calls[] = {
      {"library_update", R"({"id": 41, "patch": {"title": "x"}})"},
      {"library_rename", R"({"id": 41, "from": "Speaker 1", "to": "Ann"})"},
      {"bookmark_add", R"({"id": 41, "at": 3, "label": ""})"},
      {"bookmark_rename", R"({"id": 41, "bookmark": 1, "label": "x"})"},
      {"bookmark_delete", R"({"id": 41, "bookmark": 1})"},
      {"todo_add", R"({"noteId": 41, "task": "Call back"})"},
      {"todo_remove", R"({"noteId": 41, "id": 1})"},
      {"todo_set_done", R"({"noteId": 41, "source": "mine", "key": "1", "done": true})"},
      {"library_delete_recording", R"({"id": 41})"},
  };
  for (auto [command, args] : calls) {
    Answer a = call(command, args);
    EXPECT_FALSE(a.ok) << command;
    EXPECT_EQ(a.json, sentence(kNoteGoneText)) << command;
  }
  EXPECT_TRUE(event_names().empty());
}

TEST_F(LibraryCommands, RenamingASpeakerTrimsAndCutsTheNewName) {
  std::int64_t id = add_note_with_file("Call", "call.md");
  const std::string prefix = "{\"id\": " + std::to_string(id) + ", ";

  // The double backslashes leave the escapes for the JSON parser, which turns them into a no-break
  // space, a tab and a newline. A name made only of these counts as empty, just like ordinary
  // spaces.
  for (const char* blank : {"", "   ", "\\u00a0\\t\\n"}) {
    Answer a = call("library_rename", prefix + R"("from": "Speaker 1", "to": ")" + blank + "\"}");
    EXPECT_EQ(a.json, sentence(kEmptyNameText)) << blank;
  }
  EXPECT_TRUE(event_names().empty());

  // 61 characters, two of them outside ASCII, inside spaces that never reach the store.
  std::string long_name = "Ä" + std::string(59, 'b') + "é";
  Note n = note_of(
      call("library_rename", prefix + R"("from": "Speaker 1", "to": "  )" + long_name + "  \"}"));
  ASSERT_EQ(n.segments.size(), 1u);
  // The limit is 60 characters, not bytes: Ä takes two bytes in UTF-8, so the name kept is 61
  // bytes long and only the é is lost. The outer spaces go before the cut, or they would use up
  // part of the 60.
  EXPECT_EQ(n.segments[0].speaker, "Ä" + std::string(59, 'b'));
  EXPECT_EQ(event_names(), kChanged);
  // The cut name is also what gets written to the Markdown file, so the file and the store agree.
  EXPECT_NE(slurp(notes_ / "call.md").find("Ä" + std::string(59, 'b')), std::string::npos);
}

// --- bookmarks and to-dos -----------------------------------------------------------------

TEST_F(LibraryCommands, BookmarkCommandsChangeTheNoteAndEachEndsInTheFinish) {
  std::int64_t id = add_note_with_file("Talk", "talk.md");
  const std::string note = "{\"id\": " + std::to_string(id) + ", ";

  Note n = note_of(call("bookmark_add", note + R"("at": 12, "label": "")"));
  ASSERT_EQ(n.bookmarks.size(), 1u);
  EXPECT_EQ(n.bookmarks[0].id, 1u);
  EXPECT_EQ(n.bookmarks[0].at, 12.0);
  // Half a second away: the existing unlabelled mark takes the label instead.
  n = note_of(call("bookmark_add", note + R"("at": 12.5, "label": "  the   point ")"));
  ASSERT_EQ(n.bookmarks.size(), 1u);
  EXPECT_EQ(n.bookmarks[0].label, "the point");
  // Beyond the note's length: held to it.
  n = note_of(call("bookmark_add", note + R"("at": 500, "label": "end")"));
  ASSERT_EQ(n.bookmarks.size(), 2u);
  EXPECT_EQ(n.bookmarks[1].at, 120.0);
  EXPECT_EQ(n.bookmarks[1].id, 2u);

  n = note_of(call("bookmark_rename", note + R"("bookmark": 2, "label": "close")"));
  EXPECT_EQ(n.bookmarks[1].label, "close");
  n = note_of(call("bookmark_rename", note + R"("bookmark": 9, "label": "nobody")"));
  EXPECT_EQ(n.bookmarks.size(), 2u);
  n = note_of(call("bookmark_delete", note + R"("bookmark": 2})"));
  ASSERT_EQ(n.bookmarks.size(), 1u);
  EXPECT_EQ(n.bookmarks[0].label, "the point");

  EXPECT_EQ(event_names(), std::vector<std::string>(6, "library-changed"));
  EXPECT_NE(slurp(notes_ / "talk.md").find("the point"), std::string::npos);
}

TEST_F(LibraryCommands, ABookmarkBeyondTheLimitIsRefused) {
  std::int64_t id = add_note_with_file("Long", "long.md");
  std::string values;
  // Fills the note to its limit of 200 in one statement, with ids 1 to 200 at seconds 0 to 398.
  for (int i = 0; i < 200; ++i) {
    if (i) values += ",";
    values += "{\"id\":" + std::to_string(i + 1) + ",\"at\":" + std::to_string(i * 2) +
              ",\"label\":\"\"}";
  }
  // The length is raised to 1000 so that a mark at 999 lies within the note. It is also far from
  // the last one at 398, so it can't be taken for an existing mark, and the limit is the only
  // reason to refuse it.
  sql("UPDATE notes SET seconds = 1000, bookmarks = '[" + values +
      "]' WHERE id = " + std::to_string(id));
  Answer a =
      call("bookmark_add", "{\"id\": " + std::to_string(id) + R"(, "at": 999, "label": ""})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, sentence("A note keeps at most 200 bookmarks."));
  EXPECT_TRUE(event_names().empty());
  // The file still has its first text: a refused change must not reach the step that rewrites it.
  EXPECT_EQ(slurp(notes_ / "long.md"), "old text\n");
}

TEST_F(LibraryCommands, ToDoCommandsAddTickAndRemoveTheUsersOwn) {
  std::int64_t id = add_note_with_file("Todos", "todos.md");
  const std::string note = "{\"noteId\": " + std::to_string(id) + ", ";

  Note n = note_of(call("todo_add", note + R"("task": "  Send   the notes "})"));
  ASSERT_EQ(n.todos.size(), 1u);
  // A copy, because the note is replaced by each reply while the key is needed to the end of the
  // test.
  const TodoItem mine = n.todos[0];
  EXPECT_EQ(mine.source, Source::mine);
  // The outer spaces are removed and each run inside becomes one space.
  EXPECT_EQ(mine.task, "Send the notes");
  EXPECT_FALSE(mine.done);

  n = note_of(call("todo_set_done",
                   note + R"("source": "mine", "key": ")" + mine.key + R"(", "done": true})"));
  ASSERT_EQ(n.todos.size(), 1u);
  EXPECT_TRUE(n.todos[0].done);
  ASSERT_TRUE(n.todos[0].done_ms);
  // Later than the note's own creation time, which shows that a real moment was stored and not a
  // zero or a number of seconds.
  EXPECT_GT(*n.todos[0].done_ms, 1'700'000'000'000);

  n = note_of(call("todo_set_done",
                   note + R"("source": "mine", "key": ")" + mine.key + R"(", "done": false})"));
  // Taking the tick away also clears the time it was set.
  EXPECT_FALSE(n.todos[0].done_ms);

  // A to-do the note doesn't list under that source.
  Answer stale = call("todo_set_done",
                      note + R"("source": "ai", "key": ")" + mine.key + R"(", "done": true})");
  // A to-do is found by its source and key together, so the right key under the wrong source finds
  // nothing.
  EXPECT_EQ(stale.json, sentence("That to-do changed. Reloading."));

  // The last one is the ideographic space, written as a JSON escape. It counts as blank as well.
  for (const char* blank : {"", " \\t ", "\\u3000"}) {
    Answer a = call("todo_add", note + R"("task": ")" + blank + "\"}");
    EXPECT_EQ(a.json, sentence(kEmptyTaskText)) << blank;
  }

  // The library's list and its open count see the one own to-do, then its tick.
  Answer listed = call("todo_list", R"({"query": {}})");
  ASSERT_TRUE(listed.ok) << listed.json;
  // The reply is an array whose first object begins with the note's id.
  EXPECT_EQ(listed.json.rfind("[{\"note_id\":" + std::to_string(id) + ",", 0), 0u) << listed.json;
  EXPECT_NE(listed.json.find("\"task\":\"Send the notes\""), std::string::npos) << listed.json;
  // With more than one to-do, the objects would be joined by these characters, so their absence
  // means there is exactly one.
  EXPECT_EQ(listed.json.find("},{"), std::string::npos) << listed.json;
  EXPECT_EQ(call("todo_open_count", "{}").json, "1");
  call("todo_set_done", note + R"("source": "mine", "key": ")" + mine.key + R"(", "done": true})");
  EXPECT_EQ(call("todo_open_count", "{}").json, "0");
  // Takes the tick away again. The replies of this call and the one that set it aren't looked at,
  // but both send an event that the total at the end includes.
  call("todo_set_done", note + R"("source": "mine", "key": ")" + mine.key + R"(", "done": false})");

  // Removing an id that isn't there is no error: the note comes back as it was, and the pages are
  // told all the same.
  n = note_of(call("todo_remove", note + R"("id": 987654})"));
  EXPECT_EQ(n.todos.size(), 1u);
  // The key of a user's own to-do is its id written as text, so it can stand here unquoted as a
  // number.
  n = note_of(call("todo_remove", note + "\"id\": " + mine.key + "}"));
  EXPECT_TRUE(n.todos.empty());

  // Seven successful changes: one add, four changes of the tick and two removals, one of which
  // found nothing. The refused calls and the reads add none.
  EXPECT_EQ(event_names(), std::vector<std::string>(7, "library-changed"));
}

TEST_F(LibraryCommands, AnEditOfANoteWhoseFileTheUserDeletedCreatesNoFile) {
  std::int64_t id = add_note_with_file("Gone", "gone.md");
  // The stored note still names this path, so only a look at the disk can tell the command that
  // the file is gone.
  fs::remove(notes_ / "gone.md");
  Note n = note_of(
      call("bookmark_add", "{\"id\": " + std::to_string(id) + R"(, "at": 1, "label": "x"})"));
  EXPECT_EQ(n.bookmarks.size(), 1u);
  // The bookmark is saved, but a file the user removed must not come back because of an edit.
  EXPECT_FALSE(fs::exists(notes_ / "gone.md"));
  EXPECT_EQ(event_names(), kChanged);
}

// --- deleting notes -----------------------------------------------------------------------

TEST_F(LibraryCommands, DeletingAnEmptyListStillTellsThePages) {
  Answer a = call("library_delete", R"({"ids": []})");
  EXPECT_TRUE(a.ok);
  // An empty list is a valid request, answered with zeros in the same form as any other delete.
  EXPECT_EQ(a.json, R"({"count":0,"ids":[],"recordings":0,"files_left":0})");
  EXPECT_EQ(event_names(), kChanged);
}

TEST_F(LibraryCommands, DeletingNotesRemovesTheirFilesOnlyInsideTheNotesFolder) {
  fs::create_directories(notes_ / "sub");
  fs::create_directories(root_ / "elsewhere");
  auto note_with = [&](std::string audio, std::string md) {
    Note n;
    n.created_ms = 5000;
    n.title = "n";
    n.audio_path = audio;
    n.transcript_path = md;
    // A path containing "missing" is stored in the note without a file behind it, the state left
    // when the user has removed the recording.
    if (!audio.empty() && audio.find("missing") == std::string::npos) spit(audio, "wav");
    spit(md, "md");
    return add_note(n);
  };
  const fs::path inside_wav = notes_ / "a.wav", inside_md = notes_ / "a.md";
  const fs::path outside_wav = root_ / "elsewhere" / "b.wav",
                 outside_md = root_ / "elsewhere" / "b.md";
  const fs::path sub_md = notes_ / "sub" / "c.md";
  std::int64_t inside = note_with(inside_wav.string(), inside_md.string());
  std::int64_t outside = note_with(outside_wav.string(), outside_md.string());
  std::int64_t gone_audio = note_with((notes_ / "missing.wav").string(), sub_md.string());

  Note rec;
  rec.created_ms = 6000;
  rec.state = NoteState::recording;
  // Its id is in the request below, but a note still being recorded must survive, so the count is
  // 3 for four ids.
  std::int64_t recording = add_note(rec);

  // Share entries of a deleted note: a folder with content goes, a plain file can't.
  fs::create_directories(share_ / ("1700000000000-note" + std::to_string(inside)) / "deep");
  spit(share_ / ("1700000000000-note" + std::to_string(inside)) / "deep" / "x.txt", "x");
  spit(share_ / ("1700000000001-note" + std::to_string(outside)), "not a folder");

  // A pending summary on the service; nobody is signed in.
  sql("UPDATE notes SET summary_server_id = 'srv-7' WHERE id = " + std::to_string(inside));
  // Only this note has a recovery running, but the command has to ask about each note it deletes.
  recovering_.insert(gone_audio);

  // Has to be in place before the call, as the task that deals with the service copies may write
  // its line at any time after it.
  log::Capture logs;
  Answer a = call("library_delete", "{\"ids\": [" + std::to_string(inside) + "," +
                                        std::to_string(outside) + "," + std::to_string(gone_audio) +
                                        "," + std::to_string(recording) + "]}");
  ASSERT_TRUE(a.ok) << a.json;
  auto result = json::parse<DeleteResult>(a.json);
  ASSERT_TRUE(result.ok()) << a.json;
  EXPECT_EQ(result->count, 3u);
  // Compared as sets, so the order in which the notes were deleted doesn't matter.
  EXPECT_EQ(std::set<std::int64_t>(result->ids.begin(), result->ids.end()),
            (std::set<std::int64_t>{inside, outside, gone_audio}));
  EXPECT_EQ(result->recordings, 0u);
  // The outside recording and Markdown file, the one in the sub-folder, the plain share file.
  EXPECT_EQ(result->files_left, 4u);

  EXPECT_FALSE(fs::exists(inside_wav));
  EXPECT_FALSE(fs::exists(inside_md));
  EXPECT_TRUE(fs::exists(outside_wav));
  EXPECT_TRUE(fs::exists(outside_md));
  // This file is below the notes folder but in a sub-folder, and that is enough for it to stay.
  EXPECT_TRUE(fs::exists(sub_md));
  EXPECT_FALSE(fs::exists(share_ / ("1700000000000-note" + std::to_string(inside))));

  // Only the recording that stayed behind keeps its fingerprint.
  EXPECT_EQ(fingerprints(),
            std::vector<std::string>{store::recording_fingerprint(outside_wav.string())});
  // The note being recorded is still in the store.
  EXPECT_TRUE(store::get_note(*app_.history, recording)->has_value());
  {
    // The three deleted notes were asked about, the one being recorded was not.
    std::lock_guard lock(mutex_);
    EXPECT_EQ(std::set<std::int64_t>(cancelled_.begin(), cancelled_.end()),
              (std::set<std::int64_t>{inside, outside, gone_audio}));
  }
  EXPECT_EQ(event_names(), kChanged);
  // The service copies' task has ended: it said why it left them, or it deleted one.
  std::unique_lock lock(mutex_);
  // Ends on the log line or on a recorded delete, whichever comes first, and gives up after 2000
  // waits of 10 ms, 20 seconds. The wait releases the mutex, without which the port could never
  // record a delete.
  for (int i = 0; i < 2000 && server_deletes_.empty(); ++i) {
    if (logs.contains("1 service copies of deleted notes stay: nobody is signed in")) break;
    changed_.wait_for(lock, 10ms);
  }
  EXPECT_TRUE(logs.contains("service copies of deleted notes stay")) << "the task never ended";
  // Still under the lock taken before the loop. With nobody signed in, nothing may have been sent
  // to the service.
  EXPECT_TRUE(server_deletes_.empty());
}

TEST_F(LibraryCommands, DeletingWhileSignedInDeletesTheServiceCopies) {
  token_ = "tok";
  Note with;
  with.created_ms = 10;
  // The same Note is stored three times and gets a new id each time. The second never gets a
  // service id, so it must not lead to a delete there.
  std::int64_t a = add_note(with);
  std::int64_t b = add_note(with);
  std::int64_t c = add_note(with);
  sql("UPDATE notes SET summary_server_id = 'srv-a' WHERE id = " + std::to_string(a));
  sql("UPDATE notes SET summary_server_id = 'srv-c' WHERE id = " + std::to_string(c));
  (void)b;

  Answer answer = call("library_delete_before", R"({"beforeMs": null})");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(json::parse<DeleteResult>(answer.json)->count, 3u);
  // The reply doesn't wait for the service, so the two deletes may come after it.
  auto sent = wait_server_deletes(2);
  EXPECT_EQ(
      std::set<std::string>(sent.begin(), sent.end()),
      (std::set<std::string>{"https://service.test tok srv-a", "https://service.test tok srv-c"}));
  EXPECT_EQ(event_names(), kChanged);
}

TEST_F(LibraryCommands, DeletingBeforeAMomentKeepsNewerNotes) {
  Note old_note, new_note;
  old_note.created_ms = 100;
  new_note.created_ms = 200;
  std::int64_t old_id = add_note(old_note);
  std::int64_t new_id = add_note(new_note);
  // The cut-off equals the newer note's time and is exclusive, so only the note at 100 goes.
  Answer a = call("library_delete_before", R"({"beforeMs": 200})");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(json::parse<DeleteResult>(a.json)->ids, std::vector<std::int64_t>{old_id});
  EXPECT_TRUE(store::get_note(*app_.history, new_id)->has_value());
}

// --- deleting a recording -----------------------------------------------------------------

TEST_F(LibraryCommands, ARecordingInUseOrMissingIsRefusedAndNothingChanges) {
  struct Case {
    NoteState state;
    bool has_audio;
    std::string_view text;
  };
  // The first two notes have a file but are in use; the third is finished and has none. Each must
  // be refused for its own reason.
  for (const Case& c : {Case{NoteState::recording, true, kRecordingBusyText},
                        Case{NoteState::recovering, true, kRecordingBusyText},
                        Case{NoteState::done, false, kNoRecordingText}}) {
    Note n;
    n.created_ms = 10;
    n.state = c.state;
    // The state's number in the name gives each case its own file.
    fs::path wav = notes_ / ("r" + std::to_string(static_cast<int>(c.state)) + ".wav");
    if (c.has_audio) {
      spit(wav, "wav");
      n.audio_path = wav.string();
    }
    std::int64_t id = add_note(n);
    Answer a = call("library_delete_recording", "{\"id\": " + std::to_string(id) + "}");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, sentence(c.text));
    // The local note still holds what was inserted, so this compares the stored path with the one
    // from before the call.
    EXPECT_EQ((*store::get_note(*app_.history, id))->audio_path, n.audio_path);
    EXPECT_EQ(fs::exists(wav), c.has_audio);
  }
  // A fingerprint left by a refused delete would mark a recording that its note still has.
  EXPECT_TRUE(fingerprints().empty());
  EXPECT_TRUE(event_names().empty());
}

TEST_F(LibraryCommands, DeletingARecordingKeepsTheNote) {
  struct Case {
    const char* name;
    bool inside;       // the file lies in the notes folder
    bool file_exists;  // and is still on disk
  };
  // The outside case has to be last: it leaves a fingerprint behind, and the other two check that
  // there are none.
  for (const Case& c : {Case{"present", true, true}, Case{"already gone", true, false},
                        Case{"outside", false, true}}) {
    SCOPED_TRACE(c.name);
    fs::path wav = (c.inside ? notes_ : root_) / (std::string(c.name) + ".wav");
    if (c.file_exists) spit(wav, "wav");
    Note n;
    n.created_ms = 10;
    n.title = c.name;
    n.audio_path = wav.string();
    std::int64_t id = add_note(n);

    Answer a = call("library_delete_recording", "{\"id\": " + std::to_string(id) + "}");
    if (c.inside) {
      Note replied = note_of(a);
      EXPECT_EQ(replied.id, id);
      // A file that was already gone counts as deleted, so both inside cases succeed and the note
      // lets go of its path.
      EXPECT_FALSE(replied.audio_path);
      EXPECT_TRUE(fingerprints().empty());
    } else {
      // The reply is a refusal although half the work is done: the note has let go of the
      // recording, but the file outside the notes folder stays.
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(
          a.json,
          sentence("The note no longer has its recording, but the file couldn't be deleted: " +
                   wav.string()));
      EXPECT_TRUE(fs::exists(wav));
      // Because the file is still there, its fingerprint is kept.
      EXPECT_EQ(fingerprints(),
                std::vector<std::string>{store::recording_fingerprint(wav.string())});
    }
    EXPECT_FALSE(fs::exists(wav) && c.inside);
    // Holds in all three cases, the refused one included. The pages are told each time because the
    // note did change.
    EXPECT_FALSE((*store::get_note(*app_.history, id))->audio_path);
    EXPECT_EQ(event_names(), kChanged);
  }
}

}  // namespace
}  // namespace vesko::lib
