/*
 * Runs a HotkeyRegistry against fake shortcuts and a Core on a temporary settings file. Hotkey
 * texts go into the registry, and the tests compare what comes out in three places: the returned
 * outcome, the ids held by the fake, and the ids, pause flag and last error kept by Core. Pausing
 * takes two steps, a request whose result is later handed to finish_pause, so the tests can
 * interleave requests and completions. Queued work answers through a callback, which the tests
 * wait for with a promise.
 */
#include "dictation/hotkeys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <vector>

#include "common/tray_lines.h"
#include "dictation/core.h"
#include "platform/fakes.h"
#include "shell/emitter.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;

// A text that doesn't parse is recorded as a failure, but the test goes on with id 0 instead of
// reading an empty result.
std::uint32_t id_of(std::string_view text) {
  auto parsed = platform::parse_hotkey(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? parsed->id : 0;
}

// A Core on a settings file of its own, fake shortcuts and the registry under test.
class HotkeysTest : public ::testing::Test {
 protected:
  // The process id and the test name together keep tests that run at the same time out of each
  // other's settings.
  HotkeysTest()
      : dir_(fs::temp_directory_path() /
             ("vesko-hotkeys-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        core_(Core::create(read_core_start(dir_ / "settings.json", keyring_), keyring_, emitter_,
                           tray_)),
        registry_(*core_, shortcuts_) {}
  ~HotkeysTest() override { fs::remove_all(dir_); }

  shell::HotkeyIds ids() const { return core_->registered_hotkey_ids(); }

  // The order of these members matters: core_ is built from dir_, keyring_, emitter_ and tray_,
  // and registry_ from *core_ and shortcuts_. Destruction runs in reverse, so the registry goes
  // before the objects it was given.
  fs::path dir_;
  platform::FakeCredentialStore keyring_;
  shell::RecordingEmitter emitter_;
  testing_support::RecordingTray tray_;
  std::unique_ptr<Core> core_;
  platform::FakeShortcuts shortcuts_;
  HotkeyRegistry registry_;
};

TEST_F(HotkeysTest, RefusesWrongOrEqualTextsAndChangesNothing) {
  struct Case {
    const char* dictation;
    const char* notes;
    const char* bookmark;
    std::string sentence;
  };
  // Takes the reason from the parser itself, so the cases fix only the sentence around it. The
  // text passed here is the one expected in the message, without outer blanks.
  auto invalid = [](std::string_view text) {
    auto parsed = platform::parse_hotkey(text);
    EXPECT_FALSE(parsed);
    return "\"" + std::string(text) + "\" isn't a valid hotkey: " + parsed.error();
  };
  const Case cases[] = {
      {"", "Alt+F10", "", invalid("")},
      {"Alt+Nope", "", "", invalid("Alt+Nope")},
      // the notes text is trimmed before the parser sees it
      {"Alt+F9", "  Ctrl+Wat ", "", invalid("Ctrl+Wat")},
      {"Alt+F9", "", "Hyper+Q", invalid("Hyper+Q")},
      // a different spelling of the same combination
      {"Alt+F9", " alt + f9 ", "", "The dictation and notes hotkeys must be different."},
      {"Alt+F9", "Alt+F10", "ALT+F9",
       "The bookmark hotkey must differ from the dictation and notes hotkeys."},
      {"Alt+F9", "Alt+F10", "Alt+F10",
       "The bookmark hotkey must differ from the dictation and notes hotkeys."},
  };
  // A working registration comes first, so a refused call has something to lose. If it released
  // the old hotkeys before checking the new texts, the comparison with this snapshot would fail.
  ASSERT_TRUE(registry_.register_hotkeys("Ctrl+F1", "Ctrl+F2", ""));
  const auto before = shortcuts_.registered;
  for (const auto& c : cases) {
    auto outcome = registry_.register_hotkeys(c.dictation, c.notes, c.bookmark);
    ASSERT_FALSE(outcome) << c.dictation << " / " << c.notes << " / " << c.bookmark;
    EXPECT_EQ(outcome.error(), c.sentence);
    EXPECT_EQ(shortcuts_.registered, before);
    EXPECT_EQ(ids().dictation, id_of("Ctrl+F1"));
  }
}

TEST_F(HotkeysTest, RegistersFromScratchAndBlankNotesMeansNone) {
  // Three texts give two registered ids, because the bookmark text is accepted here but not
  // registered yet.
  ASSERT_TRUE(registry_.register_hotkeys("Alt+F9", "  Alt+F10\t", "Alt+F11"));
  EXPECT_EQ(shortcuts_.registered, (std::set{id_of("Alt+F9"), id_of("Alt+F10")}));
  EXPECT_EQ(ids().dictation, id_of("Alt+F9"));
  EXPECT_EQ(ids().notes, id_of("Alt+F10"));
  EXPECT_EQ(ids().bookmark, std::nullopt);  // only while a note session runs

  // The set must hold exactly one id, which also shows that Alt+F9 and Alt+F10 from the call
  // before were released.
  ASSERT_TRUE(registry_.register_hotkeys("Ctrl+Space", "   ", ""));
  EXPECT_EQ(shortcuts_.registered, std::set{id_of("Ctrl+Space")});
  EXPECT_EQ(ids().notes, std::nullopt);

  registry_.unregister_hotkeys();
  EXPECT_TRUE(shortcuts_.registered.empty());
  EXPECT_EQ(ids().dictation, std::nullopt);
}

TEST_F(HotkeysTest, TakenHotkeysAreReportedButTheOthersStillRegister) {
  struct Case {
    std::set<std::string> taken;
    std::string sentence;
    bool dictation_registered, notes_registered;
  };
  const Case cases[] = {
      {{"Alt+F9"},
       "Alt+F9: is already taken by another app. Pick a different hotkey.",
       false,
       true},
      {{"Alt+F9", "Alt+F10"},
       "Alt+F9: is already taken by another app. Pick a different hotkey. "
       "Alt+F10: is already taken by another app. Pick a different hotkey.",
       false,
       false},
  };
  // The registry is shared by the cases. The first leaves Alt+F10 registered, and the second
  // expects it gone once it is taken, so a new call can't simply keep the old registration.
  for (const auto& c : cases) {
    shortcuts_.taken.clear();
    for (const auto& t : c.taken) shortcuts_.taken.insert(id_of(t));
    auto outcome = registry_.register_hotkeys("Alt+F9", " Alt+F10 ", "");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), c.sentence);
    EXPECT_EQ(ids().dictation.has_value(), c.dictation_registered);
    EXPECT_EQ(ids().notes.has_value(), c.notes_registered);
    EXPECT_EQ(shortcuts_.registered.count(id_of("Alt+F10")), c.notes_registered ? 1u : 0u);
  }
}

TEST_F(HotkeysTest, APauseThatComesBeforeTheResumeJobKeepsHotkeysPaused) {
  // The settings and the registration get the same texts, so the resume at the end has a single
  // possible result, Alt+F9 alone.
  ASSERT_TRUE(core_->update_settings([](Settings& s) {
    s.hotkey = "Alt+F9";
    s.notes_hotkey = "";
  }));
  ASSERT_TRUE(registry_.register_hotkeys("Alt+F9", "", ""));

  // A pause request sets the flag right away, while the shortcuts are released by finish_pause. A
  // resume request leaves the flag set until its own finish.
  auto pause = registry_.pause_hotkeys(true);
  EXPECT_TRUE(core_->hotkeys_paused());  // at once, before the job
  ASSERT_TRUE(registry_.finish_pause(pause));
  EXPECT_TRUE(shortcuts_.registered.empty());

  // The resume is requested first and finished after a newer pause request. Finishing it must
  // succeed without clearing the flag or registering Alt+F9, since the later request wins.
  auto resume = registry_.pause_hotkeys(false);
  EXPECT_TRUE(core_->hotkeys_paused());
  auto second_pause = registry_.pause_hotkeys(true);
  ASSERT_TRUE(registry_.finish_pause(resume));
  EXPECT_TRUE(core_->hotkeys_paused());
  ASSERT_TRUE(registry_.finish_pause(second_pause));
  EXPECT_TRUE(shortcuts_.registered.empty());

  ASSERT_TRUE(registry_.finish_pause(registry_.pause_hotkeys(false)));
  EXPECT_FALSE(core_->hotkeys_paused());
  EXPECT_EQ(shortcuts_.registered, std::set{id_of("Alt+F9")});
}

TEST_F(HotkeysTest, AFailedReRegistrationFallsBackToTheOldTexts) {
  ASSERT_TRUE(registry_.register_hotkeys("Alt+F9", "Alt+F10", ""));
  shortcuts_.taken.insert(id_of("Ctrl+F9"));
  std::promise<Status> answer;
  // The first three texts are the wanted ones, the second three the fallback. Ctrl+F9 is taken, so
  // the old pair returns, yet the answer is still the error for Ctrl+F9.
  registry_.queue_reregister({"Ctrl+F9", "Alt+F10", ""}, {"Alt+F9", "Alt+F10", ""},
                             [&](Status s) { answer.set_value(std::move(s)); });
  auto outcome = answer.get_future().get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "Ctrl+F9: is already taken by another app. Pick a different hotkey.");
  EXPECT_EQ(ids().dictation, id_of("Alt+F9"));
  EXPECT_EQ(shortcuts_.registered, (std::set{id_of("Alt+F9"), id_of("Alt+F10")}));
}

// Without global shortcuts a pause is only Core's flag, and a change of the hotkeys is refused
// with the reason, so the settings keep the texts the user had.
TEST_F(HotkeysTest, WithoutShortcutsAPauseIsKeptAndAChangeIsRefusedWithTheReason) {
  NoHotkeys none(*core_, "no X display");
  // Registering reports success although nothing is registered; only the change further down is
  // refused.
  EXPECT_TRUE(none.register_hotkeys("Alt+F9", "Alt+F10", ""));
  std::promise<Status> paused;
  none.queue_pause(true, [&](Status s) { paused.set_value(std::move(s)); });
  EXPECT_TRUE(paused.get_future().get());
  EXPECT_TRUE(core_->hotkeys_paused());

  std::promise<Status> changed;
  none.queue_reregister({"Ctrl+F9", "Alt+F10", ""}, {"Alt+F9", "Alt+F10", ""},
                        [&](Status s) { changed.set_value(std::move(s)); });
  auto outcome = changed.get_future().get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), no_hotkeys_text("no X display"));
  // The line above compares with the helper's own output, so this one checks separately that the
  // reason is in the text.
  EXPECT_NE(outcome.error().find("no X display"), std::string::npos);
  EXPECT_TRUE(shortcuts_.registered.empty());
}

TEST(HotkeyTakenMessage, OnlyTheWordAlreadyMeansTaken) {
  // The match ignores case and replaces the system's wording; any other error is passed on after
  // the hotkey's name.
  EXPECT_EQ(hotkey_taken_message("Alt+F9", "Key ALREADY grabbed"),
            "Alt+F9: is already taken by another app. Pick a different hotkey.");
  EXPECT_EQ(hotkey_taken_message("Alt+F9", "the X server went away"),
            "Couldn't register Alt+F9: the X server went away");
}

TEST_F(HotkeysTest, StartUpErrorIsTakenBackOnlyWhileTheErrorLineStillShowsIt) {
  shortcuts_.taken.insert(id_of("Alt+F9"));
  auto failed = registry_.register_hotkeys("Alt+F9", "", "");
  ASSERT_FALSE(failed);
  registry_.report_hotkey_error(failed.error());
  EXPECT_EQ(core_->last_error(), failed.error());
  shortcuts_.taken.clear();
  ASSERT_TRUE(registry_.register_hotkeys("Alt+F9", "", ""));
  EXPECT_EQ(core_->last_error(), std::nullopt);

  // Here another error has replaced the reported one, so the successful registration must leave
  // the line alone.
  registry_.report_hotkey_error("first");
  core_->set_error("Something else went wrong.");
  ASSERT_TRUE(registry_.register_hotkeys("Alt+F9", "", ""));
  EXPECT_EQ(core_->last_error(), "Something else went wrong.");
}

TEST_F(HotkeysTest, BookmarkHotkeyFollowsTheNoteSession) {
  ASSERT_TRUE(registry_.register_hotkeys("Alt+F9", "Alt+F10", " Alt+F11 "));
  registry_.set_bookmark_hotkey_active(true);
  EXPECT_EQ(ids().bookmark, id_of("Alt+F11"));
  EXPECT_TRUE(shortcuts_.registered.count(id_of("Alt+F11")));

  // a re-registration during the session registers it again
  ASSERT_TRUE(registry_.register_hotkeys("Alt+F9", "Alt+F10", "Ctrl+B"));
  EXPECT_EQ(ids().bookmark, id_of("Ctrl+B"));
  EXPECT_FALSE(shortcuts_.registered.count(id_of("Alt+F11")));

  registry_.set_bookmark_hotkey_active(false);
  EXPECT_EQ(ids().bookmark, std::nullopt);
  EXPECT_EQ(shortcuts_.registered, (std::set{id_of("Alt+F9"), id_of("Alt+F10")}));
}

TEST_F(HotkeysTest, TakenBookmarkHotkeyShowsWhileTheSessionRuns) {
  ASSERT_TRUE(registry_.register_hotkeys("Alt+F9", "", "Alt+F11"));
  // Registering succeeded because the bookmark isn't tried until the session starts. The conflict
  // therefore shows up as Core's last error, and ending the session removes it.
  shortcuts_.taken.insert(id_of("Alt+F11"));
  registry_.set_bookmark_hotkey_active(true);
  EXPECT_EQ(core_->last_error(),
            "Alt+F11: is already taken by another app. Pick a different hotkey.");
  EXPECT_EQ(ids().bookmark, std::nullopt);
  registry_.set_bookmark_hotkey_active(false);
  EXPECT_EQ(core_->last_error(), std::nullopt);
}

TEST(HotkeyWorker, RunsJobsInOrderAndSurvivesOneThatThrows) {
  // Written on the worker and read here without a lock. That works because the last job fulfils
  // the promise after both pushes, and the test reads the vector after getting the value.
  std::vector<int> order;
  std::promise<std::string> done;
  queue_hotkey_job([&] { order.push_back(1); });
  queue_hotkey_job([] { throw std::runtime_error("boom"); });
  queue_hotkey_job([&] { order.push_back(2); });
  queue_hotkey_job([&] {
    // Linux limits thread names to 16 bytes with the terminator, so the 13 characters of the
    // expected name fit.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    done.set_value(name);
  });
  auto future = done.get_future();
  // The bounded wait turns a worker that died on the exception into a failed test instead of a
  // hang.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(future.get(), "hotkey-worker");
  EXPECT_EQ(order, (std::vector{1, 2}));
}

}  // namespace
}  // namespace vesko
