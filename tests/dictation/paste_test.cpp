#include "dictation/paste.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace vesko {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(PasteRules, TerminalsAreTheWindowClassesTheSettingsName) {
  const auto defaults = default_terminal_classes();
  struct Case {
    const char* instance;
    const char* klass;
    std::vector<std::string> classes;
    bool terminal;
  };
  const Case cases[] = {
      {"xterm", "XTerm", defaults, true},
      {"gnome-terminal-server", "Gnome-terminal", defaults, true},
      {"Alacritty", "Alacritty", defaults, true},
      // Seen to type a ^V for Ctrl+V and to paste with Ctrl+Shift+V.
      {"sakura", "Sakura", defaults, true},
      {"qterminal", "qterminal", defaults, true},
      {"main", "terminology", defaults, true},
      {"guake", "Guake", defaults, true},
      {"konsole", "konsole", defaults, true},
      {"Navigator", "firefox", defaults, false},
      {"gnome-terminal-server", "Gnome-terminal-x", defaults, false},
      {"xterm", "XTerm", {}, false},
      {"emacs", "Emacs", {"EMACS"}, true},
      {"", "", {""}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_terminal(platform::FrontApp{0, "", c.instance, c.klass}, c.classes), c.terminal)
        << c.instance << " / " << c.klass;
  }
  EXPECT_FALSE(is_terminal(std::nullopt, defaults));
}

TEST(PasteRules, ClipboardTextEndsLinesWithLineFeedsOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"one\r\ntwo\nthree\r\n", "one\ntwo\nthree\n"},
      {"no line end", "no line end"},
      {"\r\n\r\n", "\n\n"},
      {"lone\rreturn", "lone\rreturn"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(clipboard_form(in), out);
}

// A desktop in memory. The clock moves only when something sleeps on it.
class FakeDesktop final : public platform::PasteDesktop {
 public:
  Result<std::optional<std::string>> clipboard_text(platform::Selection which) override {
    std::lock_guard lock(mu);
    ++reads;
    if (read_error) return err(*read_error);
    return which == platform::Selection::primary ? primary : clipboard;
  }
  Status set_clipboard_text(std::string text, platform::Offered offered,
                            platform::Selection which) override {
    std::lock_guard lock(mu);
    if (refuse) return err("the clipboard refused the text");
    if (which == platform::Selection::primary) {
      primary = std::move(text);
      return {};
    }
    sets.push_back({text, offered});
    storable.reset();
    if (offered != platform::Offered::passing) storable = text;
    clipboard = std::move(text);
    return {};
  }
  Status keep_clipboard_text(std::string text) override {
    std::lock_guard lock(mu);
    if (clipboard == text) storable = std::move(text);
    return {};
  }
  Status hand_over_clipboard() override {
    std::lock_guard lock(mu);
    // A copy made elsewhere since (a new clipboard) is the other program's to hand over.
    handed_over = clipboard && storable == clipboard ? clipboard : std::nullopt;
    return {};
  }
  Result<bool> clipboard_empty(platform::Selection which) override {
    std::lock_guard lock(mu);
    if (which == platform::Selection::primary) return !primary;
    return !clipboard && !picture;
  }
  Status clear_clipboard(platform::Selection which) override {
    std::lock_guard lock(mu);
    (which == platform::Selection::primary ? primary : clipboard).reset();
    return {};
  }
  bool modifiers_down() override {
    std::lock_guard lock(mu);
    if (held_polls == 0) return false;
    if (held_polls > 0) --held_polls;
    return true;
  }
  Status send_paste_keys(platform::PasteKeys pressed) override {
    static constexpr const char* names[] = {"ctrl+v", "ctrl+shift+v", "shift+insert"};
    std::lock_guard lock(mu);
    keys.push_back(names[static_cast<int>(pressed)]);
    keys_at = now.load();
    if (key_error) return err(*key_error);
    if (takes_text) {
      pasted_from = pressed == platform::PasteKeys::shift_insert ? primary : clipboard;
      ++taken;
    }
    if (copy_on_paste) clipboard = copy_on_paste;
    return {};
  }
  std::uint64_t texts_taken() override {
    std::lock_guard lock(mu);
    return taken;
  }
  std::optional<platform::FrontApp> front_app() override {
    std::lock_guard lock(mu);
    if (front_after_keys_wait && now.load() > Clock::duration{}) return *front_after_keys_wait;
    return front;
  }

  // The paster's clock: it reads `now`, and a sleep moves it on.
  struct StepClock final : PasteClock {
    explicit StepClock(std::atomic<Clock::duration>& at) : at(at) {}
    Clock::time_point now() override { return Clock::time_point(at.load()); }
    void sleep(Clock::duration d) override { at = at.load() + d; }
    std::atomic<Clock::duration>& at;
  };

  std::mutex mu;
  std::optional<std::string> clipboard;
  std::optional<std::string> read_error;
  bool refuse = false;
  int held_polls = 0;  // -1: held for good
  std::optional<std::string> key_error;
  std::optional<std::string> copy_on_paste;  // what "the user" copies right after the paste
  std::optional<platform::FrontApp> front;
  bool takes_text = true;  // the application in front asks for the text on the keystroke
  std::optional<std::string> primary;
  bool picture = false;  // the clipboard holds a picture, which has no text
  // The window in front once the clock has moved (the user clicked elsewhere while the paste
  // waited for the modifiers).
  std::optional<std::optional<platform::FrontApp>> front_after_keys_wait;

  int reads = 0;
  std::uint64_t taken = 0;
  std::optional<std::string> pasted_from;          // what the application in front took
  std::vector<std::pair<std::string, platform::Offered>> sets;
  std::optional<std::string> storable;     // this program's clipboard text, offered to be kept
  std::optional<std::string> handed_over;  // what the clipboard manager was given at the end
  std::vector<std::string> keys;
  Clock::duration keys_at{};
  std::atomic<Clock::duration> now{Clock::duration{}};
  StepClock clock{now};
};

class PasteTest : public ::testing::Test {
 protected:
  // The restore thread holds the desktop until it ends.
  void wait_for_restore() {
    const auto limit = Clock::now() + 10s;
    while (desktop_.use_count() > 2 && Clock::now() < limit) std::this_thread::yield();
    ASSERT_EQ(desktop_.use_count(), 2) << "the restore thread didn't end";
    std::lock_guard settled(desktop_->mu);  // what the thread wrote is seen from here on
  }

  std::shared_ptr<FakeDesktop> desktop_ = std::make_shared<FakeDesktop>();
  Paster paster_{desktop_, desktop_->clock};
  PasteOptions options_{default_terminal_classes(), 150ms, 600ms};
};

TEST_F(PasteTest, PastesThenPutsTheUsersTextBack) {
  desktop_->clipboard = "user's own";
  auto outcome = paster_.paste_keystroke("one\r\ntwo\n", options_);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_FALSE(outcome->copied_only);
  wait_for_restore();
  using Set = std::pair<std::string, platform::Offered>;
  EXPECT_EQ(desktop_->sets, (std::vector<Set>{{"one\ntwo\n", platform::Offered::passing},
                                              {"user's own", platform::Offered::given_back}}));
  EXPECT_EQ(desktop_->keys, std::vector<std::string>{"ctrl+v"});
  EXPECT_EQ(desktop_->clipboard, "user's own");
}

// Each terminal gets the text the way it pastes: xterm's Ctrl+Shift+V would type a literal ^V,
// its Shift+Insert takes the primary selection. Both selections are put back afterwards.
TEST_F(PasteTest, TerminalsGetTheirOwnPasteKey) {
  struct Case {
    platform::FrontApp app;
    const char* keys;
  } cases[] = {
      {{1, "/usr/bin/xterm", "xterm", "XTerm"}, "shift+insert"},
      {{1, "/usr/bin/urxvt", "urxvt", "URxvt"}, "shift+insert"},
      {{1, "/usr/libexec/gnome-terminal-server", "gnome-terminal-server", "Gnome-terminal"},
       "ctrl+shift+v"},
      {{1, "/usr/bin/gedit", "gedit", "Gedit"}, "ctrl+v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.app.wm_class);
    {
      std::lock_guard lock(desktop_->mu);
      desktop_->front = c.app;
      desktop_->keys.clear();
      desktop_->clipboard = "user's clipboard";
      desktop_->primary = "user's selection";
    }
    auto outcome = paster_.paste_keystroke("ls -l", options_);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_FALSE(outcome->copied_only);
    wait_for_restore();
    EXPECT_EQ(desktop_->keys, std::vector<std::string>{c.keys});
    EXPECT_EQ(desktop_->pasted_from, "ls -l");
    EXPECT_EQ(desktop_->clipboard, "user's clipboard");
    EXPECT_EQ(desktop_->primary, "user's selection");
  }
}

// A window that never asks for the text didn't paste it (a terminal typed a ^V, an Athena
// field paged down): the text stays on the clipboard for the user, with the keys to paste it.
TEST_F(PasteTest, APasteThatIsNeverTakenLeavesTheTextOnTheClipboard) {
  struct Case {
    platform::FrontApp app;
    platform::PasteKeys keys;
  } cases[] = {
      {{1, "/usr/bin/xterm", "xterm", "XTerm"}, platform::PasteKeys::shift_insert},
      {{1, "/usr/bin/lxterminal", "lxterminal", "Lxterminal"}, platform::PasteKeys::ctrl_shift_v},
      {{1, "/usr/bin/xedit", "xedit", "Xedit"}, platform::PasteKeys::ctrl_v},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.app.wm_class);
    desktop_->front = c.app;
    desktop_->clipboard = "user's own";
    desktop_->takes_text = false;
    auto outcome = paster_.paste_keystroke("dictated", options_);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_TRUE(outcome->copied_only);
    EXPECT_FALSE(outcome->target_left);
    EXPECT_EQ(outcome->keys, c.keys);
    EXPECT_EQ(desktop_.use_count(), 2);  // no restore
    EXPECT_EQ(desktop_->clipboard, "dictated");
  }
  EXPECT_EQ(desktop_->primary, "dictated");
}

// The text is meant for the window in front at the key's release: when another one is in front
// by the time it is ready, or comes to the front during the waits, nothing is typed and the
// text stays on the clipboard with the target's own keys.
TEST_F(PasteTest, NothingIsTypedWhenTheTargetIsNoLongerInFront) {
  const platform::FrontApp target{1, "/usr/bin/lxterminal", "lxterminal", "Lxterminal", 0x600001};
  const platform::FrontApp other{2, "/usr/bin/gedit", "gedit", "Gedit", 0x800001};
  struct Case {
    const char* name;
    std::optional<platform::FrontApp> front;
    std::optional<std::optional<platform::FrontApp>> after_wait;
    bool typed;
  } cases[] = {
      {"still in front", target, std::nullopt, true},
      {"another in front", other, std::nullopt, false},
      {"no window in front", std::nullopt, std::nullopt, false},
      {"clicked away during the wait", target, std::optional<platform::FrontApp>(other), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(desktop_->mu);
      desktop_->front = c.front;
      desktop_->front_after_keys_wait = c.after_wait;
      desktop_->keys.clear();
      desktop_->clipboard = "user's own";
      desktop_->now = Clock::duration{};
    }
    PasteOptions options = options_;
    options.target = PasteTarget{target};
    auto outcome = paster_.paste_keystroke("dictated", options);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->copied_only, !c.typed);
    EXPECT_EQ(outcome->target_left, !c.typed);
    EXPECT_EQ(outcome->keys, platform::PasteKeys::ctrl_shift_v);
    EXPECT_EQ(desktop_->keys.empty(), !c.typed);
    wait_for_restore();
    EXPECT_EQ(desktop_->clipboard, c.typed ? "user's own" : "dictated");
  }
}

TEST_F(PasteTest, TheRestoreLeavesAnythingNewOrNonTextAlone) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // nothing: a picture or an empty clipboard
    bool picture;
    std::optional<std::string> copied_after;  // copied by the user within the restore delay
    std::optional<std::string> read_error;
    std::optional<std::string> after;
  };
  const Case cases[] = {
      {"picture before", std::nullopt, true, std::nullopt, std::nullopt, "dictated"},
      {"empty before", std::nullopt, false, std::nullopt, std::nullopt, std::nullopt},
      {"copied since", "user's own", false, "copied meanwhile", std::nullopt, "copied meanwhile"},
      {"unreadable", std::nullopt, false, std::nullopt, "the clipboard is busy", "dictated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(desktop_->mu);
      desktop_->clipboard = c.before;
      desktop_->picture = c.picture;
      desktop_->copy_on_paste = c.copied_after;
      desktop_->read_error = c.read_error;
    }
    auto outcome = paster_.paste_keystroke("dictated", options_);
    ASSERT_TRUE(outcome) << outcome.error();
    wait_for_restore();
    EXPECT_EQ(desktop_->clipboard, c.after);
  }
}

TEST_F(PasteTest, KeystrokeGoesOutOnceTheModifiersAreUpOr1500msHavePassed) {
  struct Case {
    int held_polls;
    std::chrono::milliseconds paste_delay;
    std::chrono::milliseconds sent_after;
  };
  const Case cases[] = {
      {0, 150ms, 150ms},           {3, 150ms, 45ms + 150ms}, {0, 0ms, 0ms},
      {-1, 150ms, 1500ms + 150ms}, {-1, 0ms, 1500ms},
  };
  for (const auto& c : cases) {
    desktop_->held_polls = c.held_polls;
    const auto start = desktop_->now.load();
    ASSERT_TRUE(paster_.paste_keystroke("x", {{}, c.paste_delay, 0ms}));
    EXPECT_EQ(desktop_->keys_at - start, c.sent_after)
        << c.held_polls << " " << c.paste_delay.count();
    wait_for_restore();
  }
}

TEST_F(PasteTest, ARefusedClipboardIsAnErrorAndNothingIsTyped) {
  desktop_->clipboard = "user's own";
  desktop_->refuse = true;
  auto outcome = paster_.paste_keystroke("dictated", options_);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "the clipboard refused the text");
  EXPECT_TRUE(desktop_->keys.empty());
  EXPECT_EQ(desktop_.use_count(), 2);  // no restore
}

TEST_F(PasteTest, AFailedKeystrokeLeavesTheTextForTheUserToPaste) {
  desktop_->clipboard = "user's own";
  desktop_->key_error = "the X server has no XTest extension";
  auto outcome = paster_.paste_keystroke("dictated", options_);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->copied_only);
  EXPECT_EQ(desktop_.use_count(), 2);
  EXPECT_EQ(desktop_->clipboard, "dictated");
}

TEST_F(PasteTest, CopyingATextKeepsItAsItIsAndInTheHistory) {
  ASSERT_TRUE(paster_.clipboard_set("a\r\nb\nc"));
  using Set = std::pair<std::string, platform::Offered>;
  EXPECT_EQ(desktop_->sets, (std::vector<Set>{{"a\r\nb\nc", platform::Offered::for_user}}));
}

// At the program's end the clipboard manager gets what the user may still want there: their own
// text given back after a paste (at once when its restore still waits), a dictation that was
// only copied, a copy; never a paste's passing text, nor what another program holds now.
TEST(PasteEnd, TheManagerGetsWhatTheUserMayStillWant) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // the user's clipboard before the paste
    bool taken;                         // the window in front takes the paste
    std::optional<std::string> copied;  // what another program copies right after the keystroke
    bool restore_waits;                 // the end comes before the restore's delay has passed
    std::optional<std::string> handed;
  };
  const Case cases[] = {
      {"restored", "user's own", true, {}, false, "user's own"},
      {"restore still waiting", "user's own", true, {}, true, "user's own"},
      {"nothing to give back", {}, true, {}, true, {}},
      {"only copied", "user's own", false, {}, false, "dictated"},
      {"copied over elsewhere", "user's own", false, "elsewhere", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto desktop = std::make_shared<FakeDesktop>();
    desktop->clipboard = c.before;
    desktop->takes_text = c.taken;
    desktop->copy_on_paste = c.copied;
    // The restore's delay ends only when the test says so.
    struct GatedClock final : PasteClock {
      GatedClock(std::atomic<Clock::duration>& at, bool waits) : at(at), waits(waits) {}
      Clock::time_point now() override { return Clock::time_point(at.load()); }
      void sleep(Clock::duration d) override {
        if (waits && d == 600ms) gate.wait();
        at = at.load() + d;
      }
      std::atomic<Clock::duration>& at;
      bool waits;
      std::shared_future<void> gate;
    } clock(desktop->now, c.restore_waits);
    std::promise<void> delay_over;
    clock.gate = delay_over.get_future().share();
    {
      Paster paster(desktop, clock);
      auto outcome = paster.paste_keystroke("dictated", {default_terminal_classes(), 0ms, 600ms});
      ASSERT_TRUE(outcome) << outcome.error();
      EXPECT_EQ(outcome->copied_only, !c.taken);
      if (c.taken && !c.restore_waits) {
        while (desktop.use_count() > 2) std::this_thread::yield();
      }
      paster.hand_over_clipboard();
      std::lock_guard lock(desktop->mu);
      EXPECT_EQ(desktop->handed_over, c.handed);
      EXPECT_EQ(desktop->clipboard, c.copied ? c.copied : c.taken ? c.before : "dictated");
      delay_over.set_value();
    }
    // The paster's end waited for the restore's thread, which found nothing more to do.
    EXPECT_EQ(desktop->sets.size(), c.taken && c.before ? 2u : 1u);
  }
}

}  // namespace
}  // namespace vesko
