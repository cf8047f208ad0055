// The web processes' memory over a long note, many times faster than real time: the real main
// page and pill in the real engine, each in its own web process, get the events of a recording
// through the program's own emitter and payloads (ten `notes-level` a second, `notes-clock`
// every second, a `notes-chunk` of about 60 words and the two `notes-state` of its piece going
// out every 30 s), at SPEED times real time. Beside them a bare page in a third web process
// takes the same events and does the least a page can with them (a clock, a level bar, the
// transcript's lines appended): the floor. The private memory of each web process (the pages
// it has written, see private_kib) is read from /proc as the recording goes, at the end, and
// 30 s later, once the collector's and the caches' timers have run; so is this process's own,
// which holds the engine's side of every event the pages were given (goal: at most 5 MiB over
// the note). --events keeps only some kinds of event, and --main-js runs a script in the main
// page before the recording (to take a part of the page out and see what it costs), to find
// where memory goes.
//
//   long_note_pages [--hours H] [--speed S] [--events level,clock,chunk,state] [--main-js JS]
//
// Needs a display (bench/long_note_pages.sh runs it inside scripts/desktop-session).
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/common/links.h"
#include "pages_fake_commands.h"
#include "platform/media_engine.h"
#include "platform/webview.h"
#include "platform/window.h"
#include "shell/app_context.h"
#include "shell/emitter.h"
#include "shell/pages_engine.h"
#include "webview_driving.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The bare page: the clock and a level bar written in place, each chunk appended as a line.
constexpr const char* kFloorPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>floor</title></head>
<body><b id="time">0:00</b><div id="bar" style="width:200px;height:4px;background:#888"></div>
<div id="lines"></div>
<script>
  const listen = window.__VESKO__.event.listen;
  const time = document.getElementById("time");
  const bar = document.getElementById("bar");
  const lines = document.getElementById("lines");
  const clock = (t) => `${Math.floor(t / 60)}:${String(Math.floor(t % 60)).padStart(2, "0")}`;
  const level = (p) => { bar.style.transform = `scaleX(${Math.sqrt(Number(p.mic) || 0).toFixed(2)})`; };
  Promise.all([
    listen("notes-level", (e) => level(e.payload || {})),
    listen("notes-clock", (e) => { time.textContent = clock(e.payload.seconds); level(e.payload); }),
    listen("notes-chunk", (e) => {
      const line = document.createElement("div");
      line.textContent = `${clock(e.payload.offset)} ${e.payload.text}`;
      lines.append(line);
    }),
    listen("notes-state", () => {}),
  ]).then(() => { window.listening = true; });
</script></body></html>)";

std::string state_view() {
  return R"({"username":"dana","server_url":"https://vesko.example","hotkey":"Ctrl+Super+Space",)"
         R"("notes_hotkey":"Ctrl+Alt+N","bookmark_hotkey":"","beeps":true,"live_captions":false,)"
         R"("keep_recordings":false,"vocabulary":"","cleanup":true,"accurate":false,)"
         R"("language":"en","autostart":false,"status":"idle","last_error":null,)"
         R"("version":"0.9.0","os":"linux","wayland":false,"hotkey_by_desktop":false,)"
         R"("hold_to_talk":true,"permissions":{"microphone":"granted","paste":"granted",)"
         R"("screen_recording":"granted"},"history":true,"mcp_enabled":false,)"
         R"("show_notes_pill":true,"pill_remembered":true,"theme":"counsel",)"
         R"("appearance":"light","signed_in":true,"setup_done":true})";
}

// What the main window asks for as it starts: signed in, a small library, nothing pending.
void answer_start(testing::FakeCommands& c) {
  testing::answer_main_window_start(c);
  c.answer("get_state", true, state_view());
  c.answer("get_appearance", true, R"({"theme":"counsel","appearance":"light"})");
  std::string rows = "[";
  for (int id = 1; id <= 20; ++id) {
    if (id > 1) rows += ",";
    rows += R"({"id":)" + std::to_string(id) + R"(,"created_ms":)" +
            std::to_string(1766100000000 - id * 3600000LL) + R"(,"title":"Meeting )" +
            std::to_string(id) +
            R"(","seconds":1500,"speakers":["Ana","Ben"],"snippet":"Travel gets cut",)"
            R"("tags":[],"has_audio":false,"state":"done","imported":null})";
  }
  c.answer("library_list", true, rows + "]");
  c.answer("library_get", true,
           R"({"id":1,"created_ms":1766096400000,"title":"Meeting 1","seconds":1500,)"
           R"("segments":[{"speaker":"Ana","start":0,"end":40,"text":"Travel gets cut."}],)"
           R"("my_notes":"","tags":[],"audio_path":null,"transcript_path":null,"error":null,)"
           R"("summary":null,"summary_pending":false,"todos":[],"bookmarks":[],"state":"done",)"
           R"("imported":null,"voices":[]})");
  c.answer("summary_state", true, "null");
}

// The private memory a process has written to, in KiB: the dirty and the anonymous pages.
// Clean pages of the libraries it maps are left out: they count as private or shared as other
// processes on the machine (other web processes) map the same libraries or let them go, and
// the kernel drops and rereads them under load, so they moved by several MiB between samples
// whatever the page did. So is the shared memory the page draws into, which the program maps
// too and which comes and goes with each frame (a shared mapping).
long private_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::string line, key;
  long value = 0, sum = 0;
  bool own = false, anonymous = false;  // of the current mapping
  while (std::getline(in, line)) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
        line.find('-') < line.find(' ')) {
      // "start-end perms offset dev inode [name]": anonymous when the inode is 0 and the name
      // is empty or a bracketed one ([heap], [stack]).
      std::istringstream words(line);
      std::string range, perms, offset, dev, inode, name;
      words >> range >> perms >> offset >> dev >> inode >> name;
      own = perms.size() > 3 && perms[3] == 'p';
      anonymous = inode == "0" && (name.empty() || name.front() == '[');
      continue;
    }
    std::istringstream words(line);
    if (!(words >> key >> value)) continue;
    if (own && (key == "Private_Dirty:" || (anonymous && key == "Private_Clean:"))) sum += value;
  }
  return sum;
}

// This process's web processes.
std::set<pid_t> web_processes() {
  std::set<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string all((std::istreambuf_iterator<char>(stat)), {});
    const auto close = all.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(all.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent != getpid()) continue;
    std::ifstream comm(e.path() / "comm");
    std::string command;
    std::getline(comm, command);
    if (command.starts_with("WebKitWebProces")) out.insert(std::stoi(name));
  }
  return out;
}

// Sixty words or so of plain speech, different for every piece.
std::string piece_text(int n) {
  static const char* words[] = {"the",    "budget",  "for",  "travel", "gets",   "cut",
                                "next",   "quarter", "and",  "we",     "should", "ask",
                                "Ana",    "about",   "the",  "vendor", "list",   "before",
                                "Friday", "because", "Ben",  "thinks", "it",     "is",
                                "ten",    "percent", "over", "what",   "we",     "planned"};
  std::string out;
  unsigned x = 2654435761u * static_cast<unsigned>(n + 1);
  for (int i = 0; i < 60; ++i) {
    x = x * 1103515245u + 12345u;
    if (i) out += ' ';
    out += words[(x >> 16) % (sizeof words / sizeof *words)];
  }
  return out + ".";
}

struct Page {
  std::string name;
  platform::WebView* view = nullptr;
  pid_t pid = 0;
  long first = 0;  // KiB, as the recording starts
};

int run(int argc, char** argv) {
  double hours = 3, speed = 60;
  std::string events = "level,clock,chunk,state";
  std::string main_js;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--hours")
      hours = std::atof(argv[i + 1]);
    else if (a == "--speed")
      speed = std::atof(argv[i + 1]);
    else if (a == "--events")
      events = argv[i + 1];
    else if (a == "--main-js")
      main_js = argv[i + 1];
  }
  const bool with_level = events.find("level") != std::string::npos;
  const bool with_clock = events.find("clock") != std::string::npos;
  const bool with_chunk = events.find("chunk") != std::string::npos;
  const bool with_state = events.find("state") != std::string::npos;

  const fs::path home = testing::private_home("vesko-long-pages");
  platform::prepare_media_engine(VESKO_WINDOW_PART);
  gtk_init(&argc, &argv);
  auto built = shell::build_app_context();
  if (!built.ok()) {
    std::fprintf(stderr, "long_note_pages: %s\n", built.error().c_str());
    return 1;
  }
  shell::AppContext context(std::move(*built));
  testing::FakeCommands commands;
  answer_start(commands);
  auto options = shell::web_engine_options(context, commands);
  if (!options.ok()) {
    std::fprintf(stderr, "long_note_pages: %s\n", options.error().c_str());
    return 1;
  }
  platform::PageServer pages = std::move(options->pages);
  options->pages = [pages](const platform::SchemeRequest& r) {
    if (r.path == "/floor.html") return platform::SchemeResponse{200, "text/html", kFloorPage, {}};
    return pages(r);
  };
  testing_support::NotedLinks links;
  platform::WebEngine engine(std::move(*options), links);
  shell::EngineEmitter emitter(engine);

  std::vector<std::unique_ptr<platform::GtkAppWindow>> windows;
  std::vector<std::unique_ptr<platform::WebView>> views;
  std::vector<Page> shown;
  // Each page in a window of its own kind, in a web process of its own; the floor takes the
  // main window's label, so the events for that window alone reach it too.
  auto open = [&](const std::string& name, platform::WindowOptions wo, const std::string& page,
                  bool transparent, const std::string& ready) {
    const auto before = web_processes();
    auto window = platform::GtkAppWindow::create(wo);
    if (!window.ok()) return false;
    auto view = engine.create_view(wo.label, page, transparent);
    (*window)->set_content(view->widget());
    (*window)->show_no_activate();
    auto& v = *view;
    windows.push_back(std::move(*window));
    views.push_back(std::move(view));
    if (!testing::spin_until(
            [&] { return testing::run_js(v.native(), "return !!(" + ready + ");") == "true"; }, 60))
      return false;
    for (pid_t p : web_processes())
      if (!before.count(p)) shown.push_back({name, &v, p, 0});
    return !shown.empty() && shown.back().view == &v;
  };
  if (!open("main", platform::main_window_options(), "/index.html", false,
            "document.querySelector('#items .item')") ||
      !open("pill", platform::pill_window_options(), "/pill.html", true,
            "document.readyState === 'complete'") ||
      !open("floor", platform::main_window_options(), "/floor.html", false, "window.listening")) {
    std::fprintf(stderr, "long_note_pages: a page didn't load in its own web process\n");
    return 1;
  }
  testing::spin_until([] { return false; }, 5);
  if (!main_js.empty())
    std::printf("main page: %s\n", testing::run_js(views[0]->native(), main_js).c_str());

  const double total = hours * 3600;
  NotesState state;
  state.phase = RecordingPhase::recording;
  state.title = "";
  state.started_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  state.max_seconds = 14400;
  state.keep_audio = true;
  emitter.emit(events::notes_state, state);
  const auto live = [&] {
    return testing::run_js(views[0]->native(),
                           "return !!document.querySelector('#doc .live-lines');") == "true";
  };
  if (!testing::spin_until(live, 30)) {
    std::fprintf(stderr, "long_note_pages: the main page didn't show the recording\n");
    return 1;
  }
  testing::spin_until([] { return false; }, 3);
  for (auto& p : shown) p.first = private_kib(p.pid);
  // This process: the emitter and the engine's side of the views, as in the program.
  Page self{"program", nullptr, getpid(), private_kib(getpid())};

  std::printf("long note pages: %.1f h of recording at %.0fx real time (events: %s)\n", hours,
              speed, events.c_str());
  std::printf("  %-8s", "at");
  for (auto& p : shown) std::printf(" %10s", p.name.c_str());
  std::printf(" %10s   MiB private\n", self.name.c_str());
  auto report = [&](const std::string& at) {
    std::printf("  %-8s", at.c_str());
    for (auto& p : shown) std::printf(" %10.1f", private_kib(p.pid) / 1024.0);
    std::printf(" %10.1f\n", private_kib(self.pid) / 1024.0);
    std::fflush(stdout);
  };
  report("0:00");

  // Samples of the second half, for the fitted growth past the first minutes.
  std::map<std::string, std::vector<std::pair<double, double>>> late;
  const auto t0 = Clock::now();
  long block = 0;  // 100 ms blocks sent so far
  int piece = 0;
  const long blocks = static_cast<long>(total * 10);
  while (block < blocks) {
    const double sim =
        std::chrono::duration<double>(Clock::now() - t0).count() * speed;  // seconds of audio
    const long due = std::min(blocks, static_cast<long>(sim * 10));
    while (block < due) {
      const double at = (block + 1) / 10.0;
      const float mic = static_cast<float>(0.02 + 0.3 * std::fabs(std::sin(block * 0.37)));
      const float computer = static_cast<float>(0.01 + 0.2 * std::fabs(std::cos(block * 0.23)));
      if (with_level) emitter.emit(events::notes_level, NotesLevels{mic, computer});
      if (block % 10 == 0 && with_clock)
        emitter.emit(events::notes_clock, NotesClock{at, mic, computer});
      // A piece goes out every 30 s of audio and its transcript comes back.
      if (block % 300 == 299) {
        if (with_state) {
          state.seconds = at;
          state.waiting = 1;
          emitter.emit(events::notes_state, state);
          state.waiting = 0;
          emitter.emit(events::notes_state, state);
        }
        if (with_chunk)
          emitter.emit(events::notes_chunk, NotesChunk{piece, at - 30, piece_text(piece)});
        ++piece;
      }
      ++block;
      // Now and then the pages are let to catch up, as they do at real speed.
      if (block % 600 == 0) {
        g_main_context_iteration(nullptr, FALSE);
        for (auto& p : shown) testing::run_js(p.view->native(), "return 1;");
        if (block % 9000 == 0) {
          const int minutes = static_cast<int>(block / 600);
          report(std::to_string(minutes / 60) + ":" + (minutes % 60 < 10 ? "0" : "") +
                 std::to_string(minutes % 60));
        }
        if (block * 2 >= blocks) {
          for (auto& p : shown)
            late[p.name].push_back({block / 36000.0, private_kib(p.pid) / 1024.0});
          late[self.name].push_back({block / 36000.0, private_kib(self.pid) / 1024.0});
        }
      }
    }
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (auto& p : shown) testing::run_js(p.view->native(), "return 1;");
  testing::spin_until([] { return false; }, 3);
  std::printf("  main page: %s of %d transcript lines drawn\n",
              testing::run_js(views[0]->native(),
                              "return document.querySelectorAll('#doc .live-lines "
                              ".line:not(.last)').length;")
                  .c_str(),
              piece);
  std::map<std::string, long> end;
  for (auto& p : shown) end[p.name] = private_kib(p.pid);
  end[self.name] = private_kib(self.pid);
  // The collector and the engine's caches give memory back on timers of their own.
  testing::spin_until([] { return false; }, 30);

  const double floor_growth = (end["floor"] - shown.back().first) / 1024.0;
  std::printf("  %.1f h in %.0f s\n", hours,
              std::chrono::duration<double>(Clock::now() - t0).count());
  auto second_half_slope = [&](const std::string& name) {
    auto& s = late[name];
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (auto [x, y] : s) sx += x, sy += y, sxx += x * x, sxy += x * y;
    const double n = static_cast<double>(s.size());
    const double d = n * sxx - sx * sx;
    return d > 0 ? (n * sxy - sx * sy) / d : 0;
  };
  for (auto& p : shown) {
    const double slope = second_half_slope(p.name);
    const double growth = (end[p.name] - p.first) / 1024.0;
    std::printf(
        "%-6s %6d: %6.1f -> %6.1f MiB private (%+.1f; 30 s later %+.1f), second half "
        "%+.2f MiB/h; beyond the floor %+.1f (goal <= 10)\n",
        p.name.c_str(), p.pid, p.first / 1024.0, end[p.name] / 1024.0, growth,
        (private_kib(p.pid) - p.first) / 1024.0, slope,
        p.name == "floor" ? 0.0 : growth - floor_growth);
  }
  std::printf(
      "%-6s %6d: %6.1f -> %6.1f MiB private (%+.1f; 30 s later %+.1f), second half "
      "%+.2f MiB/h (goal <= 5 over the note)\n",
      self.name.c_str(), self.pid, self.first / 1024.0, end[self.name] / 1024.0,
      (end[self.name] - self.first) / 1024.0, (private_kib(self.pid) - self.first) / 1024.0,
      second_half_slope(self.name));
  views.clear();
  windows.clear();
  fs::remove_all(home);
  return 0;
}

}  // namespace
}  // namespace vesko

int main(int argc, char** argv) {
  return vesko::run(argc, argv);
}
