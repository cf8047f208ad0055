/*
 * Drives the history commands by name through a dispatcher and checks three things: the JSON
 * reply, the files left on disk and the events sent. A harness gives each test its own temporary
 * folder, where the tests put entries in directly through the store and clips as plain WAV and
 * text files. That lets a test set up a mismatch between the two, such as a clip without an entry,
 * before it runs a command. Replies are compared as exact text where their shape matters, so a
 * change of key order shows up as a failure.
 */
#include "lib/commands_history.h"
#include "common/inline_target.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "shell/emitter.h"
#include "store/entries.h"
#include "support/command_call.h"

namespace vesko::lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using Answer = testing_support::CommandAnswer;

// A data folder with history.db (created only when an entry is added) and its recordings
// folder, behind the registered history commands.
class Harness {
 public:
  // The emitter and the history go into the app before the commands are registered over it.
  Harness() {
    // mkdtemp replaces the X's in place, so the pattern has to be a writable string, and
    // afterwards it holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / "vesko-history-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
    dir = pattern;
    recordings = dir / "recordings";
    fs::create_directories(recordings);
    auto recording = std::make_unique<shell::RecordingEmitter>();
    // The app owns the emitter. This pointer is taken before the move so that a test can still
    // read the recorded events.
    emitter = recording.get();
    app.emitter = std::move(recording);
    app.history = std::make_unique<store::History>((dir / "history.db").string());
    register_history_commands(dispatcher, app);
  }
  ~Harness() { fs::remove_all(dir); }

  // A clip's time is the stamp in its name: with a cut-off of 1000, vesko-100 goes and vesko-5000
  // stays.
  std::string clip_wav(std::int64_t stamp) const {
    return (recordings / ("vesko-" + std::to_string(stamp) + ".wav")).string();
  }

  // A clip pair as the dictation leaves it.
  void add_clip(std::int64_t stamp, std::string_view text) const {
    std::ofstream(clip_wav(stamp), std::ios::binary) << "RIFF";
    std::ofstream(recordings / ("vesko-" + std::to_string(stamp) + ".txt"), std::ios::binary)
        << "source: dictation\nseconds: 1.0\n\n"
        << text << "\n";
  }

  // Records a failure and returns -1 when the insert fails, because gtest's ASSERT macros can't be
  // used in a function that returns a value.
  std::int64_t add_entry(std::int64_t created_ms, std::string text,
                         std::optional<std::string> audio_path = std::nullopt) {
    store::NewEntry e;
    e.created_ms = created_ms;
    e.text = std::move(text);
    e.audio_path = std::move(audio_path);
    auto id = store::insert_entry(*app.history, e);
    EXPECT_TRUE(id) << (id ? "" : id.error());
    return id ? *id : -1;
  }

  // A set, since a directory is iterated in no fixed order.
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& f : fs::directory_iterator(recordings)) names.insert(f.path().filename());
    return names;
  }

  Answer call(const std::string& command, const std::string& args = "{}") {
    return testing_support::call_parsed(dispatcher, command, args);
  }

  fs::path dir;
  fs::path recordings;
  shell::RecordingEmitter* emitter = nullptr;
  App app;
  // Declared after the app, so the commands registered over the app are destroyed before it.
  Dispatcher dispatcher{testing_support::no_inline_target()};
};

// The whole reply as text. For instance, delete_result(0, 1) gives
// {"count":0,"ids":[],"recordings":1,"files_left":0}. The ids stay empty for history deletes,
// whatever the count.
std::string delete_result(int count, int recordings, int files_left = 0) {
  return "{\"count\":" + std::to_string(count) +
         ",\"ids\":[],\"recordings\":" + std::to_string(recordings) +
         ",\"files_left\":" + std::to_string(files_left) + "}";
}

TEST(HistoryCommands, WithoutADatabaseNothingIsCreated) {
  Harness h;
  h.add_clip(100, "old");
  h.add_clip(5000, "new");

  // The rows share one harness and run in order. The delete with a cut-off comes last because it
  // removes the clip at 100, which the two counts before it still need: 2 clips without a cut-off,
  // 1 below 1000.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"history_search", R"({"query":{}})", "[]"},
      {"history_count", "{}", "0"},
      {"history_count_before", R"({"beforeMs":null})", R"({"dictations":0,"recordings":2})"},
      {"history_count_before", R"({"beforeMs":1000})", R"({"dictations":0,"recordings":1})"},
      {"history_delete", R"({"ids":[1,2]})", delete_result(0, 0)},
      {"history_delete", R"({"ids":[]})", delete_result(0, 0)},
      // The cut-off still takes the clips below it.
      {"history_delete_before", R"({"beforeMs":1000})", delete_result(0, 1)},
  };
  for (const auto& [command, args, reply] : cases) {
    SCOPED_TRACE(command + " " + args);
    Answer a = h.call(command, args);
    ASSERT_TRUE(a.ok) << a.sentence();
    EXPECT_EQ(a.text(), reply);
  }
  EXPECT_FALSE(fs::exists(h.dir / "history.db"));
  // The WAV and the text file of the clip at 100 are both gone, though the reply counts them as
  // one recording.
  EXPECT_EQ(h.files(), (std::set<std::string>{"vesko-5000.txt", "vesko-5000.wav"}));
  EXPECT_TRUE(h.emitter->take().empty());
}

TEST(HistoryCommands, SearchRepliesTheStoresRowsNewestFirst) {
  Harness h;
  h.add_entry(1000, "Call the bank");
  h.add_entry(2000, "bank holiday");
  h.add_entry(3000, "lunch with Sam");

  Answer a = h.call("history_search", R"({"query":{"text":"BANK"}})");
  ASSERT_TRUE(a.ok) << a.sentence();
  ASSERT_TRUE(a.value.as_array());
  const auto& rows = *a.value.as_array();
  // At least two: the exact matches and their order are fixed here, while further rows may follow
  // them.
  ASSERT_GE(rows.size(), 2u);
  // The search ignores case, so "BANK" finds the entries at 2000 and 1000, the later one first.
  EXPECT_EQ(*rows[0].find("text"), json::Value("bank holiday"));
  EXPECT_EQ(*rows[0].find("fuzzy"), json::Value(false));
  EXPECT_EQ(*rows[1].find("text"), json::Value("Call the bank"));

  // The question page's lookup of one dictation by its time.
  a = h.call("history_search", R"({"query":{"fromMs":2000,"toMs":2001,"limit":50}})");
  ASSERT_TRUE(a.ok) << a.sentence();
  // Of the entries at 1000, 2000 and 3000, a range one millisecond wide leaves just the middle
  // one.
  ASSERT_EQ(a.value.as_array()->size(), 1u);
  EXPECT_EQ((*a.value.as_array())[0].find("created_ms")->as_i64(), 2000);

  a = h.call("history_count");
  EXPECT_EQ(a.text(), "3");
}

TEST(HistoryCommands, DeletesTakeEachEntrysOwnClipAndTheCutOffTheRest) {
  Harness h;
  // This entry names its clip by path, so the two belong together without any comparison of text.
  const std::int64_t own = h.add_entry(1'000'000, "alpha", h.clip_wav(1'000'000));
  h.add_clip(1'000'000, "alpha");
  // No path here: the clip is stamped 500 ms after the entry and holds the same text, which is
  // enough for it to go with the entry.
  const std::int64_t matched = h.add_entry(2'000'000, "bravo");
  h.add_clip(2'000'500, "bravo");
  // The clip is only 100 ms away, but its text differs from the entry's, so it outlives the delete
  // by id.
  const std::int64_t edited = h.add_entry(3'000'000, "charlie");
  h.add_clip(3'000'100, "charlie, corrected by hand");
  // A remaining entry names this clip, so the deleted entry with the same text can't take it.
  h.add_entry(4'000'000, "delta", h.clip_wav(4'000'000));
  h.add_clip(4'000'000, "delta");
  const std::int64_t twin = h.add_entry(4'010'000, "delta");
  h.add_clip(500, "orphan");
  // None of these names is "vesko-", digits and ".wav", so no delete may touch them, not even the
  // one without a cut-off.
  for (const char* stray : {"vesko-notes.wav", "vesko-12x.wav", "other-7.wav"})
    std::ofstream(h.recordings / stray) << "RIFF";
  const std::set<std::string> strays{"vesko-notes.wav", "vesko-12x.wav", "other-7.wav"};

  Answer a = h.call("history_delete", "{\"ids\":[" + std::to_string(own) + "," +
                                          std::to_string(matched) + "," + std::to_string(edited) +
                                          "," + std::to_string(twin) + "]}");
  ASSERT_TRUE(a.ok) << a.sentence();
  // Two clip pairs went with their entries, yet recordings is 0: that number leaves out the clips
  // that belong to deleted entries.
  EXPECT_EQ(a.text(), delete_result(4, 0));
  std::set<std::string> left = strays;
  left.insert({"vesko-500.wav", "vesko-500.txt", "vesko-3000100.wav", "vesko-3000100.txt",
               "vesko-4000000.wav", "vesko-4000000.txt"});
  EXPECT_EQ(h.files(), left);

  // Counts: the remaining entry's own clip is counted among the recordings too.
  EXPECT_EQ(h.call("history_count_before", R"({"beforeMs":null})").text(),
            R"({"dictations":1,"recordings":3})");
  // One past the remaining entry's stamp takes in both the entry and its clip, so the counts equal
  // those without a cut-off. At 3500000 only the clips at 500 and 3000100 lie below.
  EXPECT_EQ(h.call("history_count_before", R"({"beforeMs":4000001})").text(),
            R"({"dictations":1,"recordings":3})");
  EXPECT_EQ(h.call("history_count_before", R"({"beforeMs":3500000})").text(),
            R"({"dictations":0,"recordings":2})");

  // The cut-off takes the hand-edited clip and the orphan, and leaves the newer entry's clip.
  a = h.call("history_delete_before", R"({"beforeMs":3500000})");
  ASSERT_TRUE(a.ok) << a.sentence();
  EXPECT_EQ(a.text(), delete_result(0, 2));
  left = strays;
  left.insert({"vesko-4000000.wav", "vesko-4000000.txt"});
  EXPECT_EQ(h.files(), left);

  // No cut-off: every entry and every clip; the entry's own clip isn't counted as a recording.
  a = h.call("history_delete_before", R"({"beforeMs":null})");
  ASSERT_TRUE(a.ok) << a.sentence();
  EXPECT_EQ(a.text(), delete_result(1, 0));
  EXPECT_EQ(h.files(), strays);
  EXPECT_EQ(h.call("history_count").text(), "0");
  EXPECT_TRUE(h.emitter->take().empty());
}

TEST(HistoryCommands, WrongArgumentsRunNothing) {
  Harness h;
  h.add_entry(1000, "keep me");
  // The third column is the argument the refusal must name. 1e3 is refused although its value is
  // whole, and a bad limit inside the query is blamed on the query as a whole.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"history_delete", R"({"ids":[1.5]})", "ids"},
      {"history_delete", R"({"ids":null})", "ids"},
      {"history_delete", R"({})", "ids"},
      {"history_delete_before", R"({"beforeMs":"soon"})", "beforeMs"},
      {"history_count_before", R"({"beforeMs":1e3})", "beforeMs"},
      {"history_search", R"({"query":{"limit":-1}})", "query"},
  };
  for (const auto& [command, args, key] : cases) {
    SCOPED_TRACE(command + " " + args);
    Answer a = h.call(command, args);
    EXPECT_FALSE(a.ok);
    // A search backwards from position 0 can only match at the start, so this checks the prefix
    // and leaves the rest of the sentence open.
    EXPECT_EQ(a.sentence().rfind("invalid args `" + key + "` for command `" + command + "`: ", 0),
              0u)
        << a.sentence();
  }
  // The entry is still there, so none of the refused deletes reached the store.
  EXPECT_EQ(h.call("history_count").text(), "1");
}

TEST(HistoryCommands, AStoreFailureIsTheStoresSentence) {
  Harness h;
  // A folder where the database should be: it exists, but can't be opened as one.
  fs::create_directories(h.dir / "history.db");
  for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
           {"history_count", "{}"},
           {"history_search", R"({"query":{}})"},
           {"history_delete", R"({"ids":[1]})"},
           {"history_delete_before", R"({"beforeMs":null})"}}) {
    SCOPED_TRACE(command);
    Answer a = h.call(command, args);
    EXPECT_FALSE(a.ok);
    EXPECT_FALSE(a.sentence().empty());
    // The reply has to carry the store's own reason and not the general kNoAnswerText.
    EXPECT_NE(a.sentence(), kNoAnswerText);
  }
  // The list of dictations says they are kept and what brings it back.
  EXPECT_EQ(h.call("history_search", R"({"query":{}})").sentence(),
            "Couldn't read your dictations: a folder is where the file belongs. They are kept on "
            "disk; the list comes back by itself once it can be read.");
}

}  // namespace
}  // namespace vesko::lib
