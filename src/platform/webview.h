// The web views that show the program's pages.
//
// One WebEngine per process owns the browser context: the app scheme that serves the embedded
// pages, the persistent page data and the page interface; convertFileSrc in the pages names
// files through the asset server. Each window gets one WebView from it, put into the window with
// set_content(view->widget()).
//
// Threads: everything here runs on the main thread, except emit() and emit_to(), which any
// thread may call, and the CommandReply handed to the command handler.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/webview_asset_server.h"
#include "platform/webview_bridge.h"
#include "platform/window.h"

typedef struct _WebKitWebView WebKitWebView;

namespace vesko::platform {

inline constexpr std::string_view kAppScheme = "vesko";
inline constexpr std::string_view kAppOrigin = "vesko://app";

// A request of the app scheme.
struct SchemeRequest {
  std::string uri;
  std::string path;  // as it stands in the address, not yet decoded
  std::string method;
};

struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

using PageServer = std::function<SchemeResponse(const SchemeRequest&)>;

struct WebEngineOptions {
  PageServer pages;                     // answers every request of the app scheme
  std::shared_ptr<AssetServer> assets;  // the recordings the pages play; may be null
  // The page interface script, holding __VESKO_CONFIG__ where each view's settings go.
  std::string interface_script;
  // Page data (local storage and the like) and the page cache; empty keeps them in memory.
  std::string data_dir;
  std::string cache_dir;
  CommandHandler* commands = nullptr;  // must outlive the engine
};

// Where an http(s) address goes that the user asked a page to open: pages never leave the
// program's own origin themselves. Called on the main thread.
class LinkOpener {
 public:
  virtual ~LinkOpener() = default;
  virtual void open_link(const std::string& uri) = 0;
};

class WebView;

class WebEngine {
 public:
  // After gtk_init, before any view exists. `links` outlives the engine.
  WebEngine(WebEngineOptions options, LinkOpener& links);
  ~WebEngine();
  WebEngine(const WebEngine&) = delete;
  WebEngine& operator=(const WebEngine&) = delete;

  // A view for the window labelled `label` ("main", "pill", "overlay"), showing `page` (a
  // path of the app scheme such as "/pill.html"). Transparent views draw no background, for
  // the windows that have none.
  std::unique_ptr<WebView> create_view(std::string label, std::string_view page,
                                       bool transparent = false);
  // The same for a window that most starts never show: its view, labelled as the window, is
  // made and put into it the first time the window is shown or an event is sent to its label
  // alone. Until then it costs no page and no web process. Events that reach it while its
  // first page loads are kept and handed to the page as it starts listening to them, so what
  // was sent just before the show is not lost. The engine owns the view; none is made once
  // the window is gone.
  void create_view_when_shown(Window& window, std::string page, bool transparent = false);

  // Sends an event to the pages of every window, or of the one window labelled `label`.
  // `payload_json` is the JSON text of the payload ("null" for none).
  void emit(std::string event, std::string payload_json);
  void emit_to(std::string label, std::string event, std::string payload_json);

  struct State;
  struct OnDemand;

 private:
  void make_on_demand(OnDemand& entry);

  std::shared_ptr<State> state_;
  std::vector<std::unique_ptr<OnDemand>> on_demand_;
};

class WebView {
 public:
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  GtkWidget* widget() const;
  WebKitWebView* native() const;
  const std::string& label() const;
  // Shows another page of the app scheme ("/index.html").
  void load(std::string_view page);
  // Runs `done` once, on the main thread, when the page loading now has finished loading (its
  // scripts have run); never when no load finishes.
  void after_load(std::function<void()> done);

  struct Impl;

 private:
  friend class WebEngine;
  explicit WebView(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vesko::platform
