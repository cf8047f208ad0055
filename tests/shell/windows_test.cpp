/*
 * Checks the functions that answer window events, global hotkeys, second starts and requests to
 * open something, with fakes in place of the desktop. The fakes for windows, shortcuts and the
 * opener record what was done to them, and a test compares that record with the expected one. The
 * two table tests build new fakes for each row, so no row sees what another left behind. Other
 * tests call a function several times on the same fakes, and there the expected list grows from
 * call to call.
 */
#include "shell/windows.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "platform/fakes.h"

namespace vesko::shell {
namespace {

using platform::FakeWindow;
using platform::ShortcutState;
using platform::WindowEvent;
using Kind = WindowEvent::Kind;
using Calls = std::vector<std::string>;

// Keeps drags as a list in order of arrival, so a drag passed on twice or as another kind fails
// the comparison. A pill move carries no data, so a count is enough.
struct Recorder final : WindowEventTargets {
  std::vector<Kind> drags;
  int pill_moves = 0;
  void on_import_drag(const WindowEvent& e) override { drags.push_back(e.kind); }
  void note_pill_moved() override { ++pill_moves; }
};

// Closing hides whichever window it came from, drags count only from "main" and moves only from
// "pill". The rows with three false values hold the other half of the rule: a drop on "overlay"
// must reach nobody.
TEST(OnWindowEvent, RoutesEachEventOfEachWindow) {
  struct Case {
    const char* label;
    Kind kind;
    bool hidden;
    bool to_import;
    bool to_pill;
  };
  const Case cases[] = {
      {"main", Kind::CloseRequested, true, false, false},
      {"pill", Kind::CloseRequested, true, false, false},
      {"overlay", Kind::CloseRequested, true, false, false},
      {"main", Kind::DragEntered, false, true, false},
      {"main", Kind::DragOver, false, true, false},
      {"main", Kind::Dropped, false, true, false},
      {"main", Kind::DragLeft, false, true, false},
      {"pill", Kind::DragEntered, false, false, false},
      {"overlay", Kind::Dropped, false, false, false},
      {"pill", Kind::Moved, false, false, true},
      {"main", Kind::Moved, false, false, false},
      {"overlay", Kind::Moved, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + std::to_string(int(c.kind)));
    FakeWindow window(c.label);
    // Shown first, so that a hidden window after the call can only be the handler's doing.
    window.visible = true;
    Recorder r;
    // The position and the path are the same for every kind, and no check reads them; only the
    // label and the kind decide the route.
    on_window_event(window, {c.kind, 1, 2, {"/tmp/a.wav"}}, r);
    EXPECT_EQ(!window.visible, c.hidden);
    EXPECT_EQ(r.drags, c.to_import ? std::vector<Kind>{c.kind} : std::vector<Kind>{});
    EXPECT_EQ(r.pill_moves, c.to_pill ? 1 : 0);
  }
}

// Answers from its fields and keeps queued jobs as words. Dictation needs two words because both
// its press and its release queue a job, while notes and bookmark queue one on the press alone.
class FakeTarget : public ShortcutTarget {
 public:
  bool hotkeys_paused() override { return paused; }
  HotkeyIds registered_hotkey_ids() override { return ids; }
  void queue_dictation_job(bool pressed) override {
    jobs.push_back(pressed ? "dictation down" : "dictation up");
  }
  void queue_notes_toggle_job() override { jobs.push_back("notes"); }
  void queue_bookmark_job() override { jobs.push_back("bookmark"); }

  bool paused = false;
  // In the order dictation, notes, bookmark; the ids in the table below rely on it.
  HotkeyIds ids{1, 2, 3};
  Calls jobs;
};

// The last rows fix the order of steps: the menu key is masked before the pause and the id are
// looked at, so a paused press with Alt held queues nothing yet still sends one key. A release
// with Alt held sends none.
TEST(OnGlobalShortcut, QueuesTheJobOfTheMatchingHotkey) {
  struct Case {
    const char* name;
    std::uint32_t id;
    ShortcutState state;
    bool paused;
    bool alt_held;
    Calls jobs;
    int menu_keys;
  };
  const auto down = ShortcutState::Pressed;
  const auto up = ShortcutState::Released;
  const Case cases[] = {
      {"dictation press", 1, down, false, false, {"dictation down"}, 0},
      {"dictation release", 1, up, false, false, {"dictation up"}, 0},
      {"notes press", 2, down, false, false, {"notes"}, 0},
      {"notes release", 2, up, false, false, {}, 0},
      {"bookmark press", 3, down, false, false, {"bookmark"}, 0},
      {"bookmark release", 3, up, false, false, {}, 0},
      {"unknown id", 9, down, false, false, {}, 0},
      {"alt held on press", 1, down, false, true, {"dictation down"}, 1},
      {"alt held on release", 1, up, false, true, {"dictation up"}, 0},
      {"paused", 1, down, true, false, {}, 0},
      {"paused, alt still masked", 1, down, true, true, {}, 1},
      {"paused, unknown id, alt still masked", 9, down, true, true, {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTarget target;
    target.paused = c.paused;
    platform::FakeShortcuts shortcuts;
    shortcuts.menu_modifier_held = c.alt_held;
    on_global_shortcut(target, shortcuts, c.id, c.state);
    EXPECT_EQ(target.jobs, c.jobs);
    EXPECT_EQ(shortcuts.menu_keys_sent, c.menu_keys);
  }
}

// Each call takes away the previous winner. With 7, 7, 7 notes wins; without the notes id bookmark
// does; with only the first id left it is dictation. An empty id must match nothing.
TEST(OnGlobalShortcut, ComparesNotesThenBookmarkThenDictation) {
  // Two hotkeys with one identifier can't be registered, but the order decides if they were.
  FakeTarget target;
  platform::FakeShortcuts shortcuts;
  target.ids = {7, 7, 7};
  on_global_shortcut(target, shortcuts, 7, ShortcutState::Pressed);
  target.ids = {7, std::nullopt, 7};
  on_global_shortcut(target, shortcuts, 7, ShortcutState::Pressed);
  target.ids = {7, std::nullopt, std::nullopt};
  on_global_shortcut(target, shortcuts, 7, ShortcutState::Pressed);
  EXPECT_EQ(target.jobs, (Calls{"notes", "bookmark", "dictation down"}));
}

// The error text makes the fake's send fail. The capture has to exist before the call, and asking
// for exactly one record also rules out a second, louder line about the same failure.
TEST(MaskMenuKey, AFailedSendIsOnlyADebugLine) {
  platform::FakeShortcuts shortcuts;
  shortcuts.menu_modifier_held = true;
  shortcuts.mask_error = "sent 1 of 2 key events";
  log::Capture capture;
  mask_menu_key(shortcuts);
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::Debug);
  EXPECT_EQ(records[0].target, "vesko_lib::windows");
  EXPECT_EQ(records[0].message, "masking the menu key: sent 1 of 2 key events");
}

// The registry takes ownership of both fakes, and the plain pointers are kept to read their
// records, valid as long as the registry holds the windows. The downcasts hold because each object
// was made as a FakeWindow in the same expression.
struct Windows {
  Windows() {
    main = static_cast<FakeWindow*>(&registry.add(std::make_unique<FakeWindow>("main")));
    pill = static_cast<FakeWindow*>(&registry.add(std::make_unique<FakeWindow>("pill")));
  }
  platform::WindowRegistry registry;
  FakeWindow* main;
  FakeWindow* pill;
};

TEST(ShowMainWindow, ShowsRestoresAndFocusesInThatOrder) {
  Windows w;
  w.main->minimized = true;
  show_main_window(w.registry);
  EXPECT_EQ(w.main->calls, (Calls{"show", "unminimize", "focus"}));
  EXPECT_TRUE(w.pill->calls.empty());
  platform::WindowRegistry empty;
  show_main_window(empty);  // no main window: nothing to do, nothing breaks
}

// The fake starts hidden, so the first call shows it and the second must add nothing. Comparing
// the whole list also proves that no "focus" slipped in.
TEST(ShowMainNoActivate, ShowsOnlyAHiddenMainWindowWithoutFocus) {
  Windows w;
  show_main_no_activate(w.registry);
  EXPECT_EQ(w.main->calls, (Calls{"show_no_activate"}));
  show_main_no_activate(w.registry);  // visible now
  EXPECT_EQ(w.main->calls, (Calls{"show_no_activate"}));
}

// The empty list is checked before the second start, so the three calls found at the end belong to
// "--hotkey" alone.
TEST(OnSecondInstance, AStartAtLoginOnlyLogsAnyOtherShowsTheWindow) {
  Windows w;
  {
    log::Capture capture;
    on_second_instance(w.registry, {"--autostart"}, "/");
    EXPECT_TRUE(w.main->calls.empty());
    EXPECT_TRUE(capture.contains("started again at login; already running"));
  }
  on_second_instance(w.registry, {"--hotkey"}, "/");
  EXPECT_EQ(w.main->calls, (Calls{"show", "unminimize", "focus"}));
}

// open_external puts "Opening <target>: " before the error, while open_on_thread hands the same
// error on unchanged. The opener's list has three entries because failed attempts are recorded
// too.
TEST(OpenExternal, PrefixesTheTargetToTheSystemsError) {
  platform::FakeOpener opener;
  EXPECT_TRUE(open_external(opener, "https://example.com"));
  opener.error = "The system couldn't open it (error 1: no handler)";
  auto opened = open_external(opener, "/home/a/x.md");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(),
            "Opening /home/a/x.md: The system couldn't open it (error 1: no handler)");
  auto plain = open_on_thread(opener, "/home/a/x.md");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "The system couldn't open it (error 1: no handler)");
  EXPECT_EQ(opener.opened, (Calls{"https://example.com", "/home/a/x.md", "/home/a/x.md"}));
}

// No window in front and a window whose executable is unknown both give no name; the filled
// "xterm" fields aren't used as a substitute. A known path loses its folders and its ".bin".
TEST(ForegroundAppPath, NamesTheExecutableOfTheWindowInFront) {
  platform::FakeFrontApp probe;
  EXPECT_EQ(foreground_app_path(probe), std::nullopt);
  probe.app = platform::FrontApp{42, "", "xterm", "XTerm"};  // a process of another user
  EXPECT_EQ(foreground_app_path(probe), std::nullopt);
  probe.app->executable = "/usr/share/code/code.bin";
  EXPECT_EQ(foreground_app_path(probe), "code");
  EXPECT_FALSE(foreground_is_elevated());
}

}  // namespace
}  // namespace vesko::shell
