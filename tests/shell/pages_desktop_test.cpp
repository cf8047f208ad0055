// The real pages in real web views: commands and their replies through the page interface,
// events routed by window, the security policy, refused frames and navigations, and the asset
// scheme with its folder checks and byte ranges. Needs a display (scripts/desktop-session).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "common/links.h"
#include "pages_fake_commands.h"
#include "platform/media_engine.h"
#include "platform/webview.h"
#include "shell/app_context.h"
#include "shell/pages_engine.h"
#include "webview_driving.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;
using platform::WebView;

using testing::run_js;
using testing::spin_until;

bool loaded(WebView& view) {
  return spin_until([&] {
    const char* uri = webkit_web_view_get_uri(view.native());
    return uri && !webkit_web_view_is_loading(view.native());
  });
}

const char* kWatch =
    "window.violations = [];"
    "document.addEventListener('securitypolicyviolation',"
    "  (e) => window.violations.push(e.effectiveDirective));";

const char* kChild =
    "window.outcome = { iface: typeof window.__VESKO__ };"
    "window.webkit.messageHandlers.vesko"
    "  .postMessage({ token: 'guess', cmd: 'echo', args: '{}' })"
    "  .then((r) => { window.outcome.reply = r; }, (e) => { window.outcome.reply = String(e); });";

class PagesDesktop : public ::testing::Test {
 protected:
  struct TestPage {
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::vector<std::string>>> extra_policy;
  };

  static void SetUpTestSuite() {
    // Everything the program would touch lives in a folder of this test's own.
    home_ = new fs::path(testing::private_home("vesko-pages"));
    // As the program does first.
    platform::prepare_media_engine(std::string(VESKO_BINARY) + "-window");
    ASSERT_TRUE(platform::init_toolkit(nullptr, nullptr));

    auto built = shell::build_app_context();
    ASSERT_TRUE(built.ok()) << built.error();
    context_ = new shell::AppContext(std::move(*built));

    const fs::path notes = shell::notes_folder();
    fs::create_directories(notes / "2024");
    fs::create_directories(*home_ / "data");
    std::ofstream(notes / "2024" / "talk one.wav", std::ios::binary) << testing::tone_wav(1);
    std::ofstream(*home_ / "data" / "secret.wav", std::ios::binary) << testing::tone_wav(1);
    fs::create_symlink(*home_ / "data" / "secret.wav", notes / "escape.wav");

    // A port that listens and never accepts: a frame that reached it would leave a
    // connection waiting.
    trap_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(trap_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(trap_, 4), 0);
    socklen_t len = sizeof addr;
    getsockname(trap_, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string trap_url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";

    const std::string html = "text/html; charset=utf-8";
    const std::string js = "text/javascript; charset=utf-8";
    const std::string watch = "<script src=\"/test/watch.js\"></script>";
    pages_ = new std::map<std::string, TestPage>{
        {"/test/watch.js", {js, kWatch, {}}},
        {"/test/child.js", {js, kChild, {}}},
        {"/test/leave.js",
         {js, "location.href = 'https://example.com/away'; window.tried = true;", {}}},
        {"/test/leave.html",
         {html,
          "<!doctype html><a id=\"out\" href=\"https://example.com/help\">Help</a>"
          "<script src=\"/test/leave.js\"></script>",
          {}}},
        {"/test/plain.html", {html, "<!doctype html><title>plain</title>" + watch, {}}},
        {"/test/unhashed.html",
         {html,
          "<!doctype html><title>unhashed</title>" + watch +
              "<script>document.title = 'ran';</script>",
          {}}},
        // Frames are allowed by this page's policy, so what stops a foreign one is the
        // navigation rule of the web view itself.
        {"/test/frames.html",
         {html,
          "<!doctype html>" + watch + "<iframe id=\"foreign\" src=\"" + trap_url +
              "\"></iframe><iframe id=\"child\" src=\"/test/child.html\"></iframe>",
          {{"frame-src", {"*"}}}}},
        {"/test/child.html", {html, "<!doctype html><script src=\"/test/child.js\"></script>", {}}},
        // Reading bytes with fetch needs connect-src; playing needs only the real media-src.
        {"/test/asset.html", {html, "<!doctype html>" + watch, {}}},
    };

    auto built_options = shell::web_engine_options(*context_, *commands_);
    ASSERT_TRUE(built_options.ok()) << built_options.error();
    platform::WebEngineOptions options = std::move(*built_options);
    const std::string assets = options.assets->origin();
    (*pages_)["/test/asset.html"].extra_policy = {{"connect-src", {assets}}};
    options.pages = [real = options.pages, assets](const platform::SchemeRequest& request) {
      auto it = pages_->find(request.path);
      if (it == pages_->end()) return real(request);
      shell::SecurityPolicy policy = shell::with_asset_origin(context_->policy, assets);
      for (const auto& d : it->second.extra_policy) policy.directives.push_back(d);
      platform::SchemeResponse r;
      r.content_type = it->second.content_type;
      r.body = it->second.body;
      r.headers = {{"Content-Security-Policy", shell::page_policy(policy, {}, "")}};
      return r;
    };
    engine_ = new platform::WebEngine(std::move(options), *links_);
  }

  static void TearDownTestSuite() {
    delete engine_;
    close(trap_);
    fs::remove_all(*home_);
  }

  // A view in a real window, as the program shows its pages.
  std::unique_ptr<WebView> open(const std::string& label, const std::string& page) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 480, 320);
    auto view = engine_->create_view(label, page);
    gtk_container_add(GTK_CONTAINER(window), view->widget());
    gtk_widget_show_all(window);
    windows_.push_back(window);
    EXPECT_TRUE(loaded(*view)) << page;
    return view;
  }

  void TearDown() override {
    for (GtkWidget* w : windows_) gtk_widget_destroy(w);
    windows_.clear();
  }

  static inline fs::path* home_ = nullptr;
  static inline shell::AppContext* context_ = nullptr;
  static inline testing::FakeCommands* commands_ = new testing::FakeCommands;
  static inline testing_support::NotedLinks* links_ = new testing_support::NotedLinks;
  static inline std::map<std::string, TestPage>* pages_ = nullptr;
  static inline platform::WebEngine* engine_ = nullptr;
  static inline int trap_ = -1;
  std::vector<GtkWidget*> windows_;
};

TEST_F(PagesDesktop, CommandsAnswerWithTheirReplyOrTheirExactRejection) {
  commands_->add("echo",
                 [](const auto& call, platform::CommandReply& reply) { reply(true, call.args); });
  commands_->answer("gone", false, "\"That note doesn't exist any more.\"");
  commands_->answer("ask_run", false, R"({"code":"empty","message":"Type a question first."})");
  commands_->answer("nothing", true, "");
  commands_->add("dropped", [](const auto&, platform::CommandReply&) {});

  auto view = open("pill", "/pill.html");
  const std::string call =
      "const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));"
      "const i = window.__VESKO__.core.invoke;"
      "return [await settle(i('echo', { noteId: 7, text: 'ü \"q\"' })),"
      "        await settle(i('gone', { id: 1 })), await settle(i('ask_run')),"
      "        await settle(i('nothing')), await settle(i('dropped')),"
      "        await settle(i('no_such_command')), await settle(i('plugin:dialog|open')),"
      "        await settle(i('plugin:window|set_position', {}))];";
  EXPECT_EQ(run_js(*view, call),
            R"([{"ok":{"noteId":7,"text":"ü \"q\""}},)"
            R"({"err":"That note doesn't exist any more."},)"
            R"({"err":{"code":"empty","message":"Type a question first."}},)"
            R"({"ok":null},{"err":"The command ended without an answer."},)"
            R"({"err":"Command no_such_command not found"},)"
            R"({"err":"Command plugin:dialog|open not allowed by ACL"},)"
            R"({"err":"Command plugin:window|set_position not allowed by ACL"}])");
  auto calls = commands_->calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front().window, "pill");
  EXPECT_EQ(calls.front().command, "echo");
  EXPECT_EQ(calls[2].args, "{}");  // ask_run without arguments
}

TEST_F(PagesDesktop, HeldRepliesAnsweredFromAnotherThreadSettleInTheirOwnOrder) {
  commands_->hold("slow");
  auto view = open("main", "/index.html");
  run_js(*view,
         "window.got = [];"
         "for (const n of [1, 2]) window.__VESKO__.core.invoke('slow', { n })"
         "  .then((v) => window.got.push(v), (e) => window.got.push('rejected ' + e));"
         "return null;");
  std::vector<platform::CommandReply> held;
  ASSERT_TRUE(spin_until([&] {
    for (auto& r : commands_->take_held()) held.push_back(std::move(r));
    return held.size() == 2;
  }));
  std::thread([&] {
    held[1](true, "\"second\"");
    held[0](false, "\"first failed.\"");
  }).join();
  std::string got;
  ASSERT_TRUE(spin_until([&] {
    got = run_js(*view, "return window.got;");
    return got.find(',') != std::string::npos;
  }));
  EXPECT_EQ(got, R"(["second","rejected first failed."])");
}

TEST_F(PagesDesktop, EventsReachTheirWindowsOnlyAndStopAfterUnlisten) {
  auto main = open("main", "/index.html");
  auto pill = open("pill", "/pill.html");
  const std::string subscribe =
      "window.heard = [];"
      "const on = (n) => window.__VESKO__.event.listen(n, (e) => window.heard.push([e.event, "
      "e.payload]));"
      "await on('status'); await on('pill-error');"
      "window.stop = await on('notes-level');"
      "return true;";
  ASSERT_EQ(run_js(*main, subscribe), "true");
  ASSERT_EQ(run_js(*pill, subscribe), "true");

  engine_->emit_to("pill", "pill-error", "\"The microphone stopped.\"");
  engine_->emit("notes-level", R"({"mic":0.5})");
  engine_->emit("status", R"({"status":"idle","text":"</script> \u2028"})");
  // A name read from the system that isn't UTF-8 still lets the event through.
  engine_->emit_to("pill", "pill-error", "\"Mic caf\xE9 stopped.\"");
  auto heard = [&](WebView& v) { return run_js(v, "return window.heard;"); };
  ASSERT_TRUE(spin_until([&] { return heard(*main).find("status") != std::string::npos; }));
  ASSERT_TRUE(spin_until([&] { return heard(*pill).find("Mic caf") != std::string::npos; }));
  EXPECT_EQ(heard(*main),
            R"([["notes-level",{"mic":0.5}],["status",{"status":"idle","text":"</script> )"
            "\u2028\"}]]");
  EXPECT_EQ(heard(*pill),
            R"([["pill-error","The microphone stopped."],["notes-level",{"mic":0.5}],)"
            R"(["status",{"status":"idle","text":"</script> )"
            "\u2028\"}],[\"pill-error\",\"Mic caf\uFFFD stopped.\"]]");

  ASSERT_EQ(run_js(*main, "await window.stop(); window.heard = []; return true;"), "true");
  engine_->emit("notes-level", "null");
  engine_->emit("status", "null");
  ASSERT_TRUE(spin_until([&] { return heard(*main).find("status") != std::string::npos; }));
  EXPECT_EQ(heard(*main), R"([["status",null]])");
}

// The pill and the captions window get their pages only once shown, or once an event is sent to
// them alone; what is sent to a page while it loads reaches it as it starts listening.
TEST_F(PagesDesktop, ViewsMadeOnDemandAppearWhenNeededAndMissNothingSentAsTheyLoad) {
  auto pill = platform::GtkAppWindow::create(platform::pill_window_options());
  auto overlay = platform::GtkAppWindow::create(platform::overlay_window_options());
  ASSERT_TRUE(pill.ok() && overlay.ok());
  engine_->create_view_when_shown(**pill, "/pill.html", true);
  engine_->create_view_when_shown(**overlay, "/overlay.html", true);
  auto page_of = [](platform::Window& w) -> WebKitWebView* {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w.native()));
    return child ? WEBKIT_WEB_VIEW(child) : nullptr;
  };

  engine_->emit("notes-level", R"({"mic":0.5})");
  engine_->emit_to("main", "status", "null");
  EXPECT_EQ(page_of(**pill), nullptr) << "an event for every window makes no page";
  EXPECT_EQ(page_of(**overlay), nullptr);

  (*pill)->show_no_activate();
  WebKitWebView* pill_page = page_of(**pill);
  ASSERT_NE(pill_page, nullptr) << "showing the window makes its page";
  EXPECT_TRUE(spin_until(
      [&] { return run_js(pill_page, "return !!document.getElementById('pill');") == "true"; }));
  EXPECT_EQ(page_of(**overlay), nullptr);

  // The captions' start form comes the moment before their window shows.
  engine_->emit_to("overlay", "overlay", R"({"state":"recording","committed":"hello there"})");
  WebKitWebView* captions = page_of(**overlay);
  ASSERT_NE(captions, nullptr) << "an event for the window alone makes its page";
  const std::string card = "return document.getElementById('card').className;";
  EXPECT_TRUE(spin_until([&] {
    return run_js(captions, card).find("visible") != std::string::npos;
  })) << run_js(captions, card);
  EXPECT_EQ(run_js(captions, "return document.getElementById('text').textContent;"),
            "\"hello there\"");
}

TEST_F(PagesDesktop, OtherWindowsAndForeignFramesAreRefused) {
  commands_->answer("echo", true, "1");
  auto stranger = open("settings", "/test/plain.html");
  EXPECT_EQ(run_js(*stranger,
                   "try { await window.__VESKO__.core.invoke('echo'); return 'answered'; }"
                   "catch (e) { return e; }"),
            "\"Command echo not allowed by ACL\"");

  auto view = open("main", "/test/frames.html");
  // The same-origin child frame has no page interface, and its own messages are refused.
  ASSERT_TRUE(spin_until([&] {
    return run_js(*view, "return document.getElementById('child').contentWindow.outcome")
               .find("reply") != std::string::npos;
  }));
  EXPECT_EQ(run_js(*view, "return document.getElementById('child').contentWindow.outcome;"),
            R"({"iface":"undefined","reply":"[false,\"Command echo not allowed by ACL\"]"})");
  // The foreign frame was never loaded: it stays on its own blank document, and nothing
  // connected to its server.
  EXPECT_EQ(run_js(*view,
                   "const d = document.getElementById('foreign').contentDocument;"
                   "return d ? d.URL : 'cross-origin';"),
            "\"about:blank\"");
  pollfd p{trap_, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0);

  // A page can't take itself elsewhere; a link the user follows opens in the browser.
  auto leaving = open("main", "/test/leave.html");
  ASSERT_TRUE(
      spin_until([&] { return run_js(*leaving, "return window.tried === true;") == "true"; }));
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_STREQ(webkit_web_view_get_uri(leaving->native()), "vesko://app/test/leave.html");
  EXPECT_TRUE(links_->opened.empty());
  run_js(*leaving, "document.getElementById('out').click(); return null;");
  ASSERT_TRUE(spin_until([&] { return !links_->opened.empty(); }));
  EXPECT_EQ(links_->opened, std::vector<std::string>{"https://example.com/help"});
  // Nor does a page open windows of its own.
  EXPECT_EQ(run_js(*leaving, "return window.open('/index.html') === null;"), "true");
  EXPECT_STREQ(webkit_web_view_get_uri(leaving->native()), "vesko://app/test/leave.html");
}

TEST_F(PagesDesktop, TheMainPageRunsItsModulesInOrderAndSharesNoGlobals) {
  // Answered as a command the table doesn't have, as the other tests of this page find them.
  for (const char* name : {"get_state", "whats_new"})
    commands_->answer(name, false, std::string("\"Command ") + name + " not found\"");
  auto view = open("main", "/index.html");
  // The account script asks for the account state and one of the last for the what's-new
  // notice: both calls come from the main window once the modules have loaded.
  auto called = [&](const std::string& name) {
    for (const auto& c : commands_->calls())
      if (c.window == "main" && c.command == name) return true;
    return false;
  };
  ASSERT_TRUE(spin_until([&] { return called("get_state") && called("whats_new"); }));
  // A module imported again is the one the page runs, and nothing it declares is global.
  EXPECT_EQ(run_js(*view,
                   "const main = await import('/main.js');"
                   "const keys = await import('/keys.js');"
                   "return [typeof main.ui, typeof keys.keyText, 'ui' in window, "
                   "'keyText' in window, window.violations || []];"),
            R"(["object","function",false,false,[]])");
}

TEST_F(PagesDesktop, OnlyHashedInlineScriptsRun) {
  auto pill = open("pill", "/pill.html");
  // The pill's inline script has its hash in the policy, and its style element its nonce.
  EXPECT_EQ(run_js(*pill,
                   "document.getElementById('stop').dispatchEvent(new Event('pointerenter'));"
                   "return document.getElementById('open').textContent;"),
            "\"Stop taking notes\"");
  EXPECT_EQ(run_js(*pill, "return getComputedStyle(document.getElementById('pill')).display;"),
            "\"flex\"");

  auto view = open("main", "/test/unhashed.html");
  EXPECT_EQ(run_js(*view, "return [document.title, window.violations];"),
            R"(["unhashed",["script-src-elem"]])");
}

TEST_F(PagesDesktop, AssetsOfTheNotesFolderAreServedWithRangesAndNothingElse) {
  auto view = open("main", "/test/asset.html");
  const std::string notes = shell::notes_folder();
  const std::string wav = testing::tone_wav(1);
  const std::string fetch =
      "const src = window.__VESKO__.core.convertFileSrc;"
      "const get = async (path, range) => {"
      "  try {"
      "    const r = await fetch(src(path), range ? { headers: { Range: range } } : {});"
      "    const b = new Uint8Array(await r.arrayBuffer());"
      "    return [r.status, r.headers.get('Content-Range'), b.length, Array.from(b.slice(0, "
      "4))];"
      "  } catch (e) { return ['failed']; }"
      "};";
  auto bytes = [&](std::size_t at) {
    std::string s;
    for (std::size_t i = 0; i < 4; ++i)
      s += (i ? "," : "") + std::to_string(static_cast<unsigned char>(wav[at + i]));
    return s;
  };
  const std::string file = notes + "/2024/talk one.wav";
  EXPECT_EQ(run_js(*view, fetch + "return await get('" + file + "', 'bytes=40-1039');"),
            "[206,\"bytes 40-1039/" + std::to_string(wav.size()) + "\",1000,[" + bytes(40) + "]]");
  EXPECT_EQ(run_js(*view, fetch + "return await get('" + file + "', 'bytes=32000-');"),
            "[206,\"bytes 32000-" + std::to_string(wav.size() - 1) + "/" +
                std::to_string(wav.size()) + "\"," + std::to_string(wav.size() - 32000) + ",[" +
                bytes(32000) + "]]");
  EXPECT_EQ(run_js(*view, fetch + "return await get('" + file + "');"),
            "[200,null," + std::to_string(wav.size()) + ",[82,73,70,70]]");

  // Out of the folder by "..", by a link, or a file of the same name elsewhere.
  for (const std::string& path :
       {notes + "/../data/secret.wav", notes + "/escape.wav", home_->string() + "/data/secret.wav"})
    EXPECT_EQ(run_js(*view, fetch + "return await get('" + path + "');"), "[403,null,0,[]]")
        << path;
  EXPECT_EQ(run_js(*view, fetch + "return await get('" + notes + "/none.wav');"),
            "[404,null,0,[]]");

  // The player loads and seeks within a recording under the page's real media policy.
  EXPECT_EQ(
      run_js(*view, "const a = new Audio(window.__VESKO__.core.convertFileSrc('" + file +
                        "'));"
                        "await new Promise((ok, no) => { a.onloadedmetadata = ok; "
                        "a.onerror = () => no(a.error && a.error.code + ' ' + a.error.message); });"
                        "a.currentTime = 0.5;"
                        "await new Promise((ok) => { a.onseeked = ok; });"
                        "return [Math.round(a.duration * 10), window.violations];"),
      "[10,[]]");
}

// Whether a file of the engine's local storage under `folder` holds `value`, in the UTF-16 the
// engine keeps its values in or in UTF-8.
bool stored_on_disk(const fs::path& folder, std::string_view value) {
  std::string wide;
  for (char c : value) wide += {c, '\0'};
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->path().string().find("torage") == std::string::npos)
      continue;
    std::ifstream in(it->path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(wide) != std::string::npos || bytes.find(value) != std::string::npos)
      return true;
  }
  return false;
}

TEST_F(PagesDesktop, LocalStorageOutlivesTheEngine) {
  const fs::path data = *home_ / "web-data";
  auto engine_with_data = [&] {
    platform::WebEngineOptions o;
    o.pages = shell::page_server(*context_->pages, context_->policy);
    o.interface_script = context_->page_interface;
    o.data_dir = (data / "data").string();
    o.cache_dir = (data / "cache").string();
    o.commands = commands_;
    return std::make_unique<platform::WebEngine>(std::move(o), *links_);
  };
  {
    auto engine = engine_with_data();
    auto view = engine->create_view("main", "/index.html");
    ASSERT_TRUE(loaded(*view));
    EXPECT_EQ(run_js(*view, "localStorage.setItem('vesko-view', 'notes'); return true;"), "true");
    // The engine writes local storage out a moment later, in its network process; an engine
    // ended before that loses the write, as a busy machine showed. Ending it only once the value
    // is in a file keeps this about what a later engine reads from disk.
    EXPECT_TRUE(spin_until([&] { return stored_on_disk(data / "data", "notes"); }));
  }
  auto engine = engine_with_data();
  auto view = engine->create_view("main", "/index.html");
  ASSERT_TRUE(loaded(*view));
  std::string kept;
  EXPECT_TRUE(spin_until([&] {
    kept = run_js(*view, "return localStorage.getItem('vesko-view');");
    return kept == "\"notes\"";
  })) << kept;
}

}  // namespace
}  // namespace vesko
