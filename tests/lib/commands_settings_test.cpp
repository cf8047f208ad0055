#include "lib/commands_settings.h"
#include "common/inline_target.h"
#include "common/settings_target.h"
#include "common/tray_lines.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "platform/fakes.h"
#include "shell/emitter.h"
#include "support/child_process.h"
#include "support/command_call.h"

namespace vesko::lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using Answer = testing_support::CommandAnswer;
using testing_support::TestSettingsTarget;

using testing_support::slurp;

// One application handle over a temporary settings file, with stand-ins for the login item,
// the keyring, the pages and whatever hooks the test gives.
class Harness {
 public:
  // Builds the application from the inside out: the file first, then the emitter and tray that
  // Core refers to, then Core, and the commands last, once app and target are complete. With no
  // hooks given, the commands find no worker, clipboard or other service behind them.
  explicit Harness(TestSettingsTarget hooks = {}, Settings settings = default_settings(),
                   std::optional<std::string> token = std::nullopt) {
    settings_path = dir / "config" / "settings.json";
    // Written before `settings` is moved into Core below, so disk and memory start out equal. It
    // throws because a constructor can't use the ASSERT macros, which return from a void function.
    if (!save_settings_file(settings, settings_path)) throw std::runtime_error("no settings file");

    // The plain pointer is taken before ownership moves into app, so a test can still reach the
    // fake afterwards. The login item, the tray and the window follow the same pattern.
    auto recording = std::make_unique<shell::RecordingEmitter>();
    emitter = recording.get();
    app.emitter = std::move(recording);
    auto login_item = std::make_unique<platform::FakeLoginItem>();
    login = login_item.get();
    app.login_item = std::move(login_item);
    auto recording_tray = std::make_unique<testing_support::RecordingTray>();
    tray = recording_tray.get();
    app.tray = std::move(recording_tray);
    // Dereferences app.emitter and app.tray, so both must be set before this line.
    app.core = std::make_unique<Core>(settings_path, std::move(settings), std::move(token),
                                      credentials, *app.emitter, *app.tray);
    auto window = std::make_unique<platform::FakeWindow>("main");
    main_window = window.get();
    app.windows.add(std::move(window));
    // The commands are registered with the member, not with the `hooks` parameter, which is gone
    // once the constructor returns.
    target = std::move(hooks);
    register_settings_commands(dispatcher, app, target);
  }

  // Takes the arguments as raw JSON text, so a test can also send an array, a missing key or a
  // value of the wrong type.
  Answer call(const std::string& command, const std::string& args = "{}") {
    return testing_support::call_parsed(dispatcher, command, args);
  }

  // Gives each event as its name, a space and its payload, such as "settings-changed null". Taking
  // the events empties the recorder, so a second call shows just what came in between.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (auto& e : emitter->take()) out.push_back(e.name + " " + e.payload);
    return out;
  }

  // Parses the file itself instead of asking Core, so a change that reached memory but not the
  // disk is noticed.
  Settings in_file() const { return *read_settings_text(slurp(settings_path)); }

  // Declared first and so destroyed last, after the members that work with the file inside it.
  testing_support::TempDir dir{"vesko-settings"};
  fs::path settings_path;
  platform::FakeCredentialStore credentials;
  // The four plain pointers below own nothing: they point at objects held by `app` and are valid
  // as long as it is.
  shell::RecordingEmitter* emitter = nullptr;
  platform::FakeLoginItem* login = nullptr;
  testing_support::RecordingTray* tray = nullptr;
  platform::FakeWindow* main_window = nullptr;
  App app;
  TestSettingsTarget target;
  // Declared last and so destroyed first, before the app and target its commands were registered
  // with.
  Dispatcher dispatcher{testing_support::no_inline_target()};
};

// Builds a complete form whose vocabulary and language still need cleaning: "  Acme  " is saved as
// "Acme" and " EN-GB " as "en-gb". `extra` is pasted in before the closing braces, so it must
// start with a comma, as in ,"notesHotkey":"Alt+F12". The hotkey is pasted in unescaped.
std::string form_json(std::string_view hotkey, std::string_view extra = "") {
  return std::string(R"({"form":{"hotkey":")") + std::string(hotkey) +
         R"(","beeps":false,"liveCaptions":true,"keepRecordings":true,"vocabulary":"  Acme  ",)"
         R"("cleanup":true,"accurate":false,"language":" EN-GB ","autostart":true,"history":true)" +
         std::string(extra) + "}}";
}

// A worker that answers every re-registration the same way and keeps what it was asked.
struct FakeWorker {
  // Two levels: an empty optional stands for a job that ended without an answer, while a Status
  // inside it is the worker's own success or error. The default is success.
  std::optional<Status> answer = Status{};
  // Each entry is the pair (next, old), in the order the worker was asked.
  std::vector<std::pair<HotkeyTexts, HotkeyTexts>> asked;

  // The hook keeps a pointer to this worker, so the worker has to outlive the Harness that stores
  // the hook.
  TestSettingsTarget hooks() {
    TestSettingsTarget h;
    // A coroutine lambda reaches its captures through the closure object, which therefore has to
    // stay alive until the task ends; the Harness keeps it in `target`. The two parameters are
    // taken by value, so the coroutine has copies of its own.
    h.reregister = [this](HotkeyTexts next, HotkeyTexts old) -> Task<std::optional<Status>> {
      asked.emplace_back(std::move(next), std::move(old));
      co_return answer;
    };
    return h;
  }
};

// Shows where the view's fields come from: signed_in from the token, username from the settings
// and autostart from the login item rather than from the settings file.
TEST(SettingsView, ReflectsTokenSettingsAndLoginItem) {
  Settings s = default_settings();
  s.username = "ada@example.com";
  Harness h({}, s, "token");
  // Set after the Harness is built, since the entry is looked up when get_state is called.
  h.login->enabled = true;

  Answer a = h.call("get_state");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a["signed_in"], json::Value(true));
  EXPECT_EQ(a["username"], json::Value("ada@example.com"));
  EXPECT_EQ(a["autostart"], json::Value(true));
  EXPECT_EQ(a["status"], json::Value("idle"));
  EXPECT_EQ(a["hotkey"], json::Value("Alt+F9"));

  // Signed out, and a login item that can't be asked: both read as false, nothing fails.
  h.app.core->sign_out();
  // `enabled` is still true from above, so the false expected below can come only from the failed
  // query.
  h.login->query_error = "the autostart folder can't be read";
  a = h.call("get_state");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a["signed_in"], json::Value(false));
  // Null, not an empty string and not the name the settings started with.
  EXPECT_TRUE(a["username"].is_null());
  EXPECT_EQ(a["autostart"], json::Value(false));
}

// "Alt+F9" is the hotkey already saved, and the two keys the form leaves out fall back to their
// saved values. All three are therefore unchanged and the worker isn't asked.
TEST(SaveSettings, SameHotkeysSaveWithoutAHotkeyJob) {
  FakeWorker worker;
  Harness h(worker.hooks());

  Answer a = h.call("save_settings", form_json("Alt+F9"));
  ASSERT_TRUE(a.ok) << a.sentence();
  EXPECT_TRUE(worker.asked.empty());
  // One event for the whole save, and its null payload says that something changed but not what.
  EXPECT_EQ(h.events(), std::vector<std::string>{"settings-changed null"});
  // The entry starts out disabled and the form asks for autostart, which makes one enable call.
  EXPECT_EQ(h.login->enables, 1);
  EXPECT_TRUE(h.login->enabled);

  // The answer carries the cleaned values, not the texts the form sent.
  EXPECT_EQ(a["vocabulary"], json::Value("Acme"));
  EXPECT_EQ(a["language"], json::Value("en-gb"));
  EXPECT_EQ(a["keep_recordings"], json::Value(true));
  EXPECT_EQ(a["autostart"], json::Value(true));
  // The form left the notes and bookmark hotkeys out: they stay as saved.
  EXPECT_EQ(a["notes_hotkey"], json::Value("Alt+F10"));
  EXPECT_EQ(a["bookmark_hotkey"], json::Value("Alt+F11"));

  const Settings saved = h.in_file();
  // Compares whole records, so a field that reached only the file or only memory fails here.
  EXPECT_EQ(saved, h.app.core->clone_settings());
  EXPECT_TRUE(saved.history);
  EXPECT_FALSE(saved.beeps);
}

// In the array form a value's position decides its field: the eighth is the language, the ninth
// autostart and the eleventh the notes hotkey. Values left off at the end count as not given.
TEST(SaveSettings, NewHotkeysGoToTheWorkerWithTheOldOnes) {
  FakeWorker worker;
  Harness h(worker.hooks());
  // Starts enabled, so that autostart false has an entry to take away.
  h.login->enabled = true;

  // The form as an array of its values: notes hotkey given, bookmark hotkey left off.
  Answer a = h.call(
      "save_settings",
      R"({"form":["Ctrl+Space",true,false,false,"",false,false,null,false,false,"Alt+F12"]})");
  ASSERT_TRUE(a.ok) << a.sentence();
  ASSERT_EQ(worker.asked.size(), 1u);
  // The worker gets the complete set of three: two from the form, and "Alt+F11" filled in from the
  // saved settings because the form stops before it.
  EXPECT_EQ(worker.asked[0].first, (HotkeyTexts{"Ctrl+Space", "Alt+F12", "Alt+F11"}));
  EXPECT_EQ(worker.asked[0].second, (HotkeyTexts{"Alt+F9", "Alt+F10", "Alt+F11"}));
  EXPECT_EQ(h.in_file().notes_hotkey, "Alt+F12");
  // The null in the language's position clears the language that the default settings carry.
  EXPECT_FALSE(h.in_file().language.has_value());
  EXPECT_FALSE(h.login->enabled);  // autostart false disables the entry
}

// Registering the new hotkeys comes before everything else a save does. When it fails, the file,
// the settings in memory, the login item and the pages must all be untouched.
TEST(SaveSettings, FailedReregistrationSavesNothing) {
  const std::string taken = "\"Ctrl+Space\" is already in use by another application.";
  struct Case {
    const char* name;
    // False leaves the reregister hook empty, as when no worker is running.
    bool worker;
    std::optional<Status> answer;  // nothing: the job was dropped unanswered
    std::string sentence;
  };
  // A worker that answers has its own sentence passed on unchanged. A dropped job and a missing
  // worker have no sentence to give, so both end in the general kHotkeysFailedText.
  const std::vector<Case> cases = {
      {"taken", true, Status(err(taken)), taken},
      {"dropped", true, std::nullopt, std::string(kHotkeysFailedText)},
      {"no worker", false, std::nullopt, std::string(kHotkeysFailedText)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorker worker;
    worker.answer = c.answer;
    Harness h(c.worker ? worker.hooks() : TestSettingsTarget{});
    // Kept as text, so even a rewrite with equal values in another layout would show.
    const std::string before = slurp(h.settings_path);

    Answer a = h.call("save_settings", form_json("Ctrl+Space"));
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.sentence(), c.sentence);
    EXPECT_EQ(slurp(h.settings_path), before);
    EXPECT_EQ(h.app.core->clone_settings().hotkey, "Alt+F9");
    EXPECT_TRUE(h.events().empty());
    // The form asks for autostart, so a count of zero shows that the login item waits for the
    // hotkeys to succeed.
    EXPECT_EQ(h.login->enables, 0);
  }
}

// Autostart is the one part of a save that may fail alone: the rest is still written and
// announced, and the answer reports the entry's real state, false, although the form asked for
// true.
TEST(SaveSettings, LoginItemFailureStillSaves) {
  Harness h;
  h.login->enable_error = "the autostart folder is read-only";
  Answer a = h.call("save_settings", form_json("Alt+F9"));
  ASSERT_TRUE(a.ok) << a.sentence();
  EXPECT_EQ(a["autostart"], json::Value(false));
  EXPECT_TRUE(h.in_file().history);
  EXPECT_EQ(h.events(), std::vector<std::string>{"settings-changed null"});
}

// Runs three writing commands against a folder that can't be written to. Each must fail, keep the
// old settings in memory and send no event.
TEST(SaveSettings, WriteFailureLeavesSettingsAndSendsNothing) {
  Harness h;
  // A file where the settings file's folder should be makes the write fail.
  fs::remove_all(h.settings_path.parent_path());
  // The temporary stream closes at the end of this statement, so the plain file is in place before
  // the first command runs.
  std::ofstream(h.settings_path.parent_path()) << "in the way";
  // Taken from Core, because the settings file was deleted along with its folder.
  const Settings before = h.app.core->clone_settings();

  // One Harness serves all three commands, since a failed one must leave it just as it was. The
  // form keeps the saved hotkeys, so the missing worker plays no part in the failure.
  for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
           {"save_settings", form_json("Alt+F9")},
           {"set_setup_done", R"({"done":true})"},
           {"set_appearance", R"({"theme":"pop","appearance":"dark"})"}}) {
    SCOPED_TRACE(command);
    Answer a = h.call(command, args);
    EXPECT_FALSE(a.ok);
    EXPECT_NE(a.sentence().find("settings"), std::string::npos) << a.sentence();
    EXPECT_EQ(h.app.core->clone_settings(), before);
    EXPECT_TRUE(h.events().empty());
  }
}

// The keys are registered before the file is written, so a failed write leaves the wrong keys
// active. The command then asks the worker a second time with the two sets swapped, to bring the
// keys back in line with the settings that remain.
TEST(SaveSettings, WriteFailureAfterNewHotkeysRegistersTheOldOnesAgain) {
  FakeWorker worker;
  Harness h(worker.hooks());
  // A folder where the temporary file goes makes the write fail after the keys changed.
  fs::create_directory(h.settings_path.parent_path() / "settings.json.tmp");
  const Settings before = h.app.core->clone_settings();

  // Changes the main and the notes hotkey but not the bookmark one, so "Alt+F11" stands in both
  // sets below.
  Answer a = h.call("save_settings", form_json("Ctrl+Space", R"(,"notesHotkey":"Alt+F12")"));

  EXPECT_FALSE(a.ok);
  EXPECT_EQ(h.app.core->clone_settings(), before);
  const HotkeyTexts old{"Alt+F9", "Alt+F10", "Alt+F11"};
  const HotkeyTexts rejected{"Ctrl+Space", "Alt+F12", "Alt+F11"};
  ASSERT_EQ(worker.asked.size(), 2u);
  EXPECT_EQ(worker.asked[0], std::make_pair(rejected, old));
  // The way back: the old keys are now the wanted ones and the rejected keys are the ones to
  // replace.
  EXPECT_EQ(worker.asked[1], std::make_pair(old, rejected));
  EXPECT_TRUE(h.events().empty());
}

// Saving trims blanks at both ends, cuts the vocabulary at 20,000 characters, lowercases the
// language and treats a blank language as none.
TEST(SaveSettings, FormTextsAreCleanedBeforeSaving) {
  // Five characters over the limit, so the last five are cut.
  const std::string long_vocabulary(20005, 'w');
  std::string accented;
  for (int i = 0; i < 20001; ++i) accented += "\xC3\xA9";  // é, two bytes each
  struct Case {
    const char* name;
    std::string vocabulary;
    std::string language;  // JSON
    std::string want_vocabulary;
    std::optional<std::string> want_language;
  };
  // The accented text has 20,001 characters in 40,002 bytes, and keeping 20,000 characters means
  // keeping 40,000 bytes. U+0130 shows that lowercasing can lengthen a text: it becomes an "i"
  // followed by a combining dot, three bytes in all.
  const std::vector<Case> cases = {
      {"cut to 20,000", long_vocabulary, "null", std::string(20000, 'w'), std::nullopt},
      {"characters, not bytes", accented, R"("\u0130")", accented.substr(0, 40000), "i\xCC\x87"},
      {"blank language", "\t x \n", R"("   ")", "x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    // The vocabulary goes through json::write, which quotes it and escapes its tabs and line
    // breaks; the language is pasted in as it stands. `accurate` is true because a language other
    // than English is refused without it.
    const std::string args = R"({"form":{"hotkey":"Alt+F9","beeps":true,"liveCaptions":true,)"
                             R"("keepRecordings":false,"vocabulary":)" +
                             json::write(c.vocabulary) +
                             R"(,"cleanup":false,"accurate":true,"language":)" + c.language +
                             R"(,"autostart":false,"history":false}})";
    ASSERT_TRUE(h.call("save_settings", args).ok);
    const Settings saved = h.in_file();
    EXPECT_EQ(saved.vocabulary, c.want_vocabulary);
    EXPECT_EQ(saved.language, c.want_language);
  }
}

// The Fast model understands English only; French saved with it was transcribed as English.
TEST(SaveSettings, ALanguageOtherThanEnglishNeedsTheAccurateModel) {
  // The language is compared after cleaning, so " EN-GB " counts as English and is saved with
  // Fast. No language at all is accepted as well; of these rows only "fr" with Fast is refused.
  const struct {
    const char* language;
    bool accurate;
    bool saved;
  } cases[] = {
      {R"("fr")", false, false}, {R"("fr")", true, true}, {R"(" EN-GB ")", false, true},
      {R"("en")", false, true},  {"null", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    Harness h;
    const std::string args =
        std::string(R"({"form":{"hotkey":"Alt+F9","beeps":true,"liveCaptions":true,)"
                    R"("keepRecordings":false,"vocabulary":"","cleanup":false,"accurate":)") +
        (c.accurate ? "true" : "false") + R"(,"language":)" + c.language +
        R"(,"autostart":false,"history":false}})";
    const Answer a = h.call("save_settings", args);
    EXPECT_EQ(a.ok, c.saved) << a.sentence();
    if (!c.saved) {
      EXPECT_EQ(a.sentence(),
                "That language needs the Accurate model; Fast understands English only. Choose "
                "Accurate, or English, and save again.");
      // Still the language the default settings started with, so the refused form wrote nothing.
      EXPECT_EQ(h.in_file().language, std::optional<std::string>("en"));
    }
  }
}

// A form that lacks required keys fails while the arguments are read, so the command's own code
// never starts.
TEST(SaveSettings, BadFormIsRefusedBeforeTheBody) {
  Harness h;
  Answer a = h.call("save_settings", R"({"form":{"hotkey":"Alt+F9"}})");
  EXPECT_FALSE(a.ok);
  // rfind with position 0 tests for a prefix. The reason that follows it is left open.
  EXPECT_EQ(a.sentence().rfind("invalid args `form` for command `save_settings`: ", 0), 0u)
      << a.sentence();
  EXPECT_TRUE(h.events().empty());
}

// False is sent after true to the same application, so it has to overwrite a stored value and
// can't pass as a default.
TEST(SetSetupDone, StoresEitherValueAndRepliesTheView) {
  Harness h;
  for (bool done : {true, false}) {
    Answer a =
        h.call("set_setup_done", std::string(R"({"done":)") + (done ? "true" : "false") + "}");
    ASSERT_TRUE(a.ok) << a.sentence();
    EXPECT_EQ(a["setup_done"], json::Value(done));
    EXPECT_EQ(h.in_file().setup_done, done);
  }
}

// Names are matched exactly, capitals included, and the theme is checked before the appearance. A
// refusal must leave the file, the pages and the windows untouched.
TEST(Appearance, SetIsExactAndAnnounced) {
  struct Case {
    std::string theme, appearance;
    std::optional<std::string> refusal;
  };
  const std::vector<Case> cases = {
      {"pop", "dark", std::nullopt},
      {"ink", "Dark", "Unknown appearance: Dark"},
      {"Ink", "light", "Unknown theme: Ink"},
      {"neon", "bright", "Unknown theme: neon"},  // the appearance isn't looked at
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.theme + "/" + c.appearance);
    std::vector<Appearance> applied;
    TestSettingsTarget hooks;
    // Records into a local list, which is declared before the Harness and so outlives the hook.
    hooks.appearance = [&applied](Appearance a) { applied.push_back(a); };
    Harness h(std::move(hooks));
    const std::string before = slurp(h.settings_path);

    Answer a = h.call("set_appearance",
                      R"({"theme":")" + c.theme + R"(","appearance":")" + c.appearance + R"("})");
    if (c.refusal) {
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(a.sentence(), *c.refusal);
      EXPECT_EQ(slurp(h.settings_path), before);
      EXPECT_TRUE(h.events().empty());
      EXPECT_TRUE(applied.empty());
      continue;
    }
    // From here on the expected values are those of the single accepted case, pop and dark.
    // Another accepted row would need expectations of its own.
    ASSERT_TRUE(a.ok) << a.sentence();
    EXPECT_TRUE(a.value.is_null());
    // The windows hear of it on the event loop, posted before the answer.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // Both names travel in one event, and the list holds nothing else.
    EXPECT_EQ(h.events(), std::vector<std::string>{
                              R"(appearance-changed {"theme":"pop","appearance":"dark"})"});
    EXPECT_EQ(applied, std::vector<Appearance>{Appearance::dark});
    EXPECT_EQ(h.tray->take(), (std::vector<std::string>{"status idle", "notes"}))
        << "the tray's picture follows the theme";
    EXPECT_EQ(h.in_file().theme, Theme::pop);
    // Reads the values back the way a page does, through the dispatcher.
    Answer got = h.call("get_appearance");
    EXPECT_EQ(got["theme"], json::Value("pop"));
    EXPECT_EQ(got["appearance"], json::Value("dark"));
  }
}

TEST(Permissions, AllGrantedAndOnlyKnownKindsAccepted) {
  Harness h;
  Answer all = h.call("permissions");
  ASSERT_TRUE(all.ok);
  for (const char* key : {"microphone", "paste", "screen_recording"})
    EXPECT_EQ(all[key], json::Value("granted")) << key;

  // The kind is JSON text with its quotes. The refusal repeats the name in quotes and escaped, so
  // a quote, a backslash or a line break inside it stays readable on one line.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"("paste")", std::nullopt},
      {R"("screen_recording")", std::nullopt},
      {R"("camera")", R"(unknown permission "camera")"},
      {R"("Paste")", R"(unknown permission "Paste")"},
      {R"("a\"b\\c\n")", R"(unknown permission "a\"b\\c\n")"},
  };
  for (const auto& [kind, refusal] : cases) {
    SCOPED_TRACE(kind);
    Answer a = h.call("request_permission", R"({"kind":)" + kind + "}");
    EXPECT_EQ(a.ok, !refusal);
    if (refusal) {
      EXPECT_EQ(a.sentence(), *refusal);
    }
  }
}

// The command waits for the hotkey job and turns its outcome into the answer: success, the job's
// own sentence, or kHotkeysFailedText when the job ended without one.
TEST(PauseHotkey, AnswersTheJobsOutcome) {
  struct Case {
    const char* name;
    std::optional<Status> answer;
    std::optional<std::string> refusal;
  };
  const std::vector<Case> cases = {
      {"registered", Status{}, std::nullopt},
      {"registration failed", Status(err("\"Alt+F9\" is already in use by another application.")),
       "\"Alt+F9\" is already in use by another application."},
      {"job dropped", std::nullopt, std::string(kHotkeysFailedText)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<bool> asked;
    TestSettingsTarget hooks;
    // `answer` is copied into the hook and `asked` is referred to, so the list can be read after
    // the call.
    hooks.pause = [&asked, answer = c.answer](bool paused) -> Task<std::optional<Status>> {
      asked.push_back(paused);
      co_return answer;
    };
    Harness h(std::move(hooks));
    Answer a = h.call("pause_hotkey", R"({"paused":false})");
    // The hook is asked once and gets the flag as the page sent it.
    EXPECT_EQ(asked, std::vector<bool>{false});
    EXPECT_EQ(a.ok, !c.refusal);
    if (c.refusal) {
      EXPECT_EQ(a.sentence(), *c.refusal);
    }
  }
}

// The string "yes" is refused while the arguments are read, before the hook could pause or resume
// anything.
TEST(PauseHotkey, AFlagThatIsNoBooleanAsksNothing) {
  std::vector<bool> asked;
  TestSettingsTarget hooks;
  hooks.pause = [&asked](bool paused) -> Task<std::optional<Status>> {
    asked.push_back(paused);
    co_return Status{};
  };
  Harness h(std::move(hooks));
  EXPECT_FALSE(h.call("pause_hotkey", R"({"paused":"yes"})").ok);
  EXPECT_TRUE(asked.empty());
}

TEST(CopyText, PutsTheTextOnTheClipboardUnchanged) {
  std::vector<std::string> copied;
  std::optional<std::string> failure;
  TestSettingsTarget hooks;
  // Refers to `failure`, so setting it later makes this same hook fail on the second call.
  hooks.copy = [&](const std::string& text) -> Status {
    if (failure) return err(*failure);
    copied.push_back(text);
    return {};
  };
  Harness h(std::move(hooks));

  // The escapes are JSON and are decoded on the way in. The indentation, the tab and the final
  // line break must all survive.
  Answer a = h.call("copy_text", R"({"text":"first line\n  second\tline\n"})");
  ASSERT_TRUE(a.ok) << a.sentence();
  EXPECT_EQ(copied, std::vector<std::string>{"first line\n  second\tline\n"});

  failure = "no clipboard owner";
  a = h.call("copy_text", R"({"text":"x"})");
  EXPECT_FALSE(a.ok);
  // The hook's reason is kept and the command puts "Copying: " in front of it.
  EXPECT_EQ(a.sentence(), "Copying: no clipboard owner");
}

// With no copy hook the command must still fail, so the page doesn't report a copy that never took
// place.
TEST(CopyText, WithoutAClipboardIsAFailureNotASuccess) {
  Harness h;
  Answer a = h.call("copy_text", R"({"text":"x"})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.sentence().rfind("Copying: ", 0), 0u);
}

TEST(SmallCommands, ShowMainAndUiActivity) {
  int activity = 0;
  TestSettingsTarget hooks;
  hooks.activity = [&activity] { ++activity; };
  Harness h(std::move(hooks));
  // A minimized window needs restoring as well as showing, and both are checked below.
  h.main_window->minimized = true;

  ASSERT_TRUE(h.call("show_main").ok);
  EXPECT_TRUE(h.main_window->visible);
  EXPECT_FALSE(h.main_window->minimized);
  // Requires a focus call somewhere in the list and says nothing about its place among the others.
  EXPECT_NE(std::find(h.main_window->calls.begin(), h.main_window->calls.end(), "focus"),
            h.main_window->calls.end());

  ASSERT_TRUE(h.call("ui_active").ok);
  EXPECT_EQ(activity, 1);

  // The dispatcher answers this one itself, with a refusal.
  Answer a = h.call("configure_hotkeys");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.sentence(), "Not on this system.");
}

// Without a tray host the window says where Vesko is and keeps a Quit; a host that comes later
// takes that away again.
TEST(SmallCommands, TrayShownFollowsTheTrayHost) {
  Harness h;
  for (const bool host : {false, true}) {
    // Changed between two calls on one application, so an answer remembered from the first call
    // would fail the second.
    h.tray->host_shows = host;
    Answer a = h.call("tray_shown");
    ASSERT_TRUE(a.ok) << a.sentence();
    EXPECT_EQ(a.value, json::Value(host));
  }
}

}  // namespace
}  // namespace vesko::lib
