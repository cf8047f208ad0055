// One dictation on a real desktop: the hotkey is grabbed on the X server and held down with
// XTest while a tone plays into the virtual microphone; the recorder, the live captions, the
// upload to the stand-in, the paste into a text entry and the history row are all the
// program's own. Runs inside scripts/desktop-session (display, sound server).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cmath>

#include "audio/recorder.h"
#include "desktop_support.h"
#include "dictation/core.h"
#include "dictation/dictation.h"
#include "dictation/hotkeys.h"
#include "dictation/overlay.h"
#include "dictation/paste.h"
#include "dictation/ports.h"
#include "dictation/transcribe.h"
#include "dictation_fixture.h"
#include "platform/front_app.h"
#include "platform/paste_x11.h"
#include "platform/shortcuts.h"
#include "shell/windows.h"
#include "standin.h"
#include "store/entries.h"

// The key names.
#include <X11/keysym.h>

namespace vesko {
namespace {

using namespace std::chrono_literals;
using testing::Keyboard;
using testing::microphone_open;
using testing::play_tone_into_microphone;
using testing::spin_until;

// The application in front as the program tells it; the test has no main window to show.
struct ProbedDesktop final : DictationDesktop {
  explicit ProbedDesktop(std::unique_ptr<platform::FrontAppProbe> probe)
      : front(std::move(probe)) {}
  void show_main_window() override {}
  std::optional<std::string> foreground_app() override {
    return shell::foreground_app_path(*front);
  }
  std::optional<platform::FrontApp> front_window() override { return front->front_app(); }
  std::unique_ptr<platform::FrontAppProbe> front;
};

// The largest sample of a 16-bit WAV file's data.
int peak_of_wav(const std::string& bytes) {
  int peak = 0;
  for (std::size_t i = 44; i + 1 < bytes.size(); i += 2) {
    const auto v = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[i]) |
                                             (static_cast<unsigned char>(bytes[i + 1]) << 8));
    peak = std::max(peak, std::abs(static_cast<int>(v)));
  }
  return peak;
}

std::string audio_part(const std::string& body) {
  const auto start = body.find("RIFF");
  const auto end = body.find("\r\n--", start);
  if (start == std::string::npos || end == std::string::npos) return {};
  return body.substr(start, end - start);
}

class DictationDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_set_prgname("vesko-dictation-test");
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    if (!keyboard_) GTEST_SKIP() << "no display for XTest";

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    entry_ = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(window_), entry_);
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
    ASSERT_TRUE(spin_until([&] { return gtk_window_is_active(GTK_WINDOW(window_)); }))
        << "the test window never came to the front";
    gtk_widget_grab_focus(entry_);

    auto overlay_window = platform::GtkAppWindow::create(platform::overlay_window_options());
    ASSERT_TRUE(overlay_window) << overlay_window.error();
    overlay_window_ = &windows_.add(std::move(*overlay_window));
  }
  void TearDown() override {
    if (window_) gtk_widget_destroy(window_);
    spin_until([] { return false; }, 50ms);
  }

  Keyboard keyboard_;
  platform::WindowRegistry windows_;
  platform::Window* overlay_window_ = nullptr;
  GtkWidget* window_ = nullptr;
  GtkWidget* entry_ = nullptr;
};

TEST_F(DictationDesktopTest, HeldHotkeyRecordsTheMicrophoneAndPastesTheServicesText) {
  testing_support::TempDir dir("vesko-dictation-desktop");
  standin::Standin standin;
  standin::StreamScript stream;
  stream.close_after_stop = true;  // no final transcript: the clip is uploaded
  standin.stream(stream);
  standin.on("POST", "/v1/transcribe",
             standin::Reply::json(200, R"({"transcript":"Dictated into the entry."})"));

  Settings settings;
  settings.server_url = standin.url();
  settings.hotkey = "Ctrl+F9";
  settings.history = true;
  settings.paste_delay_ms = 0;
  testing::CoreHarness core(settings);

  auto paste_desktop = platform::open_x11_paste();
  ASSERT_TRUE(paste_desktop) << paste_desktop.error();
  Paster paster(std::shared_ptr<platform::PasteDesktop>(std::move(*paste_desktop)));
  store::History history((dir / "history.db").string());
  auto http = service::HttpClient::create();
  ASSERT_TRUE(http) << http.error();

  auto desk = make_gdk_desk(windows_);
  Overlay overlay(*desk, core.events);
  auto front = platform::open_x11_front_app();
  ASSERT_TRUE(front) << front.error();
  ProbedDesktop desktop{std::move(*front)};
  AudioThreadRecorder recorder(audio::spawn_audio_thread());
  audio::TonePlayer tones;
  ServiceLiveCaptions live;
  HistoryRecords records(history);
  Dictation dictation(core.core, overlay, core.events, paster,
                      {recorder, tones, live, **http, desktop, records, real_clock()});

  // As the shell wires it: every event of the dictation hotkey becomes a job on the worker.
  struct DictationKey final : platform::ShortcutEvents {
    DictationKey(Core& core, Dictation& dictation) : core(core), dictation(dictation) {}
    void on_shortcut(std::uint32_t id, platform::ShortcutState state) override {
      if (core.registered_hotkey_ids().dictation != id) return;
      const bool pressed = state == platform::ShortcutState::Pressed;
      queue_hotkey_job([this, pressed] { dictation.on_hotkey(pressed); });
    }
    Core& core;
    Dictation& dictation;
  } events(core.core, dictation);
  auto shortcuts = platform::open_x11_shortcuts(events);
  ASSERT_TRUE(shortcuts) << shortcuts.error();
  HotkeyRegistry registry(core.core, **shortcuts);
  ASSERT_TRUE(registry.register_hotkeys(settings.hotkey, "", ""));

  keyboard_.key(XK_Control_L, true);
  keyboard_.key(XK_F9, true);
  ASSERT_TRUE(spin_until([&] { return core.core.read_status() == DictationStatus::recording; }));
  ASSERT_TRUE(spin_until([&] { return overlay_window_->is_visible(); }))
      << "the captions window didn't show";
  // The recorder opens the microphone on a worker: the sound starts once it is open.
  ASSERT_TRUE(spin_until(microphone_open, 20s)) << "the microphone never opened";
  ASSERT_TRUE(play_tone_into_microphone(dir.path())) << "paplay failed";
  spin_until([] { return false; }, 200ms);
  keyboard_.key(XK_F9, false);
  keyboard_.key(XK_Control_L, false);

  ASSERT_TRUE(spin_until(
      [&] {
        return std::string(gtk_entry_get_text(GTK_ENTRY(entry_))) == "Dictated into the entry.";
      },
      20s))
      << "entry holds \"" << gtk_entry_get_text(GTK_ENTRY(entry_))
      << "\", error line: " << core.core.last_error().value_or("");
  EXPECT_TRUE(spin_until([&] { return core.core.read_status() == DictationStatus::idle; }));

  // What went to the service is what the microphone heard: the tone, not silence.
  const auto streams = standin.streams();
  ASSERT_EQ(streams.size(), 1u);
  bool streamed_audio = false;
  for (const auto& f : streams[0].frames) streamed_audio = streamed_audio || !f.text;
  EXPECT_TRUE(streamed_audio);
  std::string uploaded;
  for (const auto& r : standin.requests())
    if (r.path == "/v1/transcribe") uploaded = audio_part(r.body);
  ASSERT_GT(uploaded.size(), 44u + 2 * 16000) << "less than a second was uploaded";
  EXPECT_GT(peak_of_wav(uploaded), 8000);

  ASSERT_TRUE(spin_until([&] { return core.events.count("history-changed") == 1; }));
  auto rows = store::search_entries(history, Query{});
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().text, "Dictated into the entry.");
  EXPECT_GT(rows->front().seconds.value_or(0), 1.0);

  // The card fades out after the text was shown.
  EXPECT_TRUE(spin_until([&] { return !overlay_window_->is_visible(); }));
  registry.unregister_hotkeys();
}

}  // namespace
}  // namespace vesko
