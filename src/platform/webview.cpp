// WebKitGTK implementation of the web views.
//
// Every C callback here ends in a reply or a response: a refused call still answers the page,
// a refused request still finishes, so no promise and no load is left hanging.
#include "platform/webview.h"

#include <jsc/jsc.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>

#include "base/handoff.h"
#include "base/log.h"
#include "base/random.h"
#include "base/text.h"

namespace vesko::platform {

namespace {

template <class T>
struct GFree {
  void operator()(T* p) const { g_free(p); }
};
using GString_ = std::unique_ptr<char, GFree<char>>;

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref>;

std::string property_string(JSCValue* object, const char* name) {
  GRef<JSCValue> v(jsc_value_object_get_property(object, name));
  if (!v || !jsc_value_is_string(v.get())) return {};
  GString_ s(jsc_value_to_string(v.get()));
  return s ? std::string(s.get()) : std::string();
}

bool starts_with(std::string_view s, std::string_view head) {
  return s.substr(0, head.size()) == head;
}

void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type,
            GInputStream* stream, gint64 length,
            const std::vector<std::pair<std::string, std::string>>& headers) {
  GRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream, length));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  if (!content_type.empty())
    webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers)
    soup_message_headers_append(h, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), h);  // takes h
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_bytes(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                  std::string body,
                  const std::vector<std::pair<std::string, std::string>>& headers) {
  const gint64 length = static_cast<gint64>(body.size());
  auto* heap = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      heap->data(), heap->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
  GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  finish(request, status, content_type, stream.get(), length, headers);
}

}  // namespace

struct WebView::Impl {
  std::shared_ptr<WebEngine::State> engine;
  std::string label;
  std::string token;
  WebKitWebView* view = nullptr;  // our own reference
  WebKitUserContentManager* content = nullptr;
  std::map<std::string, std::set<std::int64_t>> listeners;  // event name -> handler ids
  std::vector<gulong> view_signals;
  gulong message_signal = 0;
  bool called = false;  // the page has made a call since the view was made
  // Events that found no listener while the first page of a view made on demand loads, in the
  // order they came; handed over as the page starts listening, dropped once it has loaded.
  bool keeps_early = false;
  std::vector<std::pair<std::string, std::string>> early;  // event name, payload
  std::vector<std::function<void()>> after_load;           // run once the loading page has finished

  ~Impl();
  void keep_early(const std::string& event, const std::string& payload);
  void replay_early(const std::string& event);
};

namespace {

// A page that never finishes loading must not gather events without end.
constexpr std::size_t kMaxEarlyEvents = 512;

// One function body for every event, its name and payload passed as arguments: a script
// whose text changes with each payload is compiled anew and kept in the engine's code cache,
// and at ten level events a second that cache held tens of megabytes by the end of a long
// recording.
constexpr const char* kDeliverBody = "window.__VESKO__&&window.__VESKO__.event.__deliver(e,p)";

// A script string of `text`. The argument must be UTF-8: bytes that aren't (a file or device
// name) become U+FFFD.
GVariant* script_text(const std::string& text) {
  if (valid_utf8(text)) return g_variant_new_string(text.c_str());
  return g_variant_new_string(decode_utf8_lossy(text).c_str());
}

void deliver_event(WebKitWebView* view, const std::string& event, const std::string& payload) {
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert_value(&args, "e", script_text(event));
  g_variant_dict_insert_value(&args, "p", script_text(payload));
  // The engine takes its own reference to the arguments and never sinks the floating one a
  // builder hands out: left floating, every event's arguments stayed in memory for good.
  GVariant* arguments = g_variant_ref_sink(g_variant_dict_end(&args));
  webkit_web_view_call_async_javascript_function(view, kDeliverBody, -1, arguments, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
  g_variant_unref(arguments);
}

}  // namespace

void WebView::Impl::keep_early(const std::string& event, const std::string& payload) {
  if (keeps_early && early.size() < kMaxEarlyEvents) early.emplace_back(event, payload);
}

void WebView::Impl::replay_early(const std::string& event) {
  std::erase_if(early, [&](const std::pair<std::string, std::string>& kept) {
    if (kept.first != event) return false;
    deliver_event(view, kept.first, kept.second);
    return true;
  });
}

struct WebEngine::OnDemand {
  WebEngine* engine = nullptr;
  Window* window = nullptr;  // only used while `native` is set
  std::string label;
  std::string page;
  bool transparent = false;
  GtkWindow* native = nullptr;  // null once the toolkit window is gone
  gulong shown = 0;
  std::unique_ptr<WebView> view;
};

struct WebEngine::State {
  explicit State(LinkOpener& l) : links(l) {}
  WebEngineOptions options;
  LinkOpener& links;
  WebKitWebContext* context = nullptr;
  std::vector<WebView::Impl*> views;  // main thread only
  WebEngine* owner = nullptr;         // null once the engine is gone

  ~State() {
    if (context) g_object_unref(context);
  }

  void deliver(const std::string& label, const std::string& event, const std::string& payload) {
    // An event for one window alone is what shows it next; its page has to be there for it.
    if (!label.empty() && owner) {
      for (auto& entry : owner->on_demand_)
        if (!entry->view && entry->label == label) owner->make_on_demand(*entry);
    }
    for (auto* v : views) {
      if (!label.empty() && v->label != label) continue;
      auto it = v->listeners.find(event);
      if (it == v->listeners.end() || it->second.empty()) {
        v->keep_early(event, payload);
        continue;
      }
      deliver_event(v->view, event, payload);
    }
  }
};

WebView::Impl::~Impl() {
  if (engine) std::erase(engine->views, this);
  // A view whose window was destroyed has lost its handlers with it.
  for (gulong id : view_signals)
    if (g_signal_handler_is_connected(view, id)) g_signal_handler_disconnect(view, id);
  if (message_signal) g_signal_handler_disconnect(content, message_signal);
  if (content) {
    webkit_user_content_manager_unregister_script_message_handler(content, "vesko");
    g_object_unref(content);
  }
  if (view) g_object_unref(view);
}

namespace {

// One pending answer to a page. The last copy of the CommandReply holding it going away
// without an answer still answers, so the page's promise always settles. The WebKit objects
// are only touched on the main thread.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::atomic<bool> answered{false};

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}

  ~PendingReply() {
    struct Last {
      WebKitScriptMessageReply* reply;
      JSCContext* context;
      bool answered;
    };
    auto* last = new Last{reply, context, answered.load()};
    handed_over(last);
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          taken_over(p);
          auto* l = static_cast<Last*>(p);
          if (!l->answered) {
            GRef<JSCValue> v(jsc_value_new_string(
                l->context, "[false,\"The command ended without an answer.\"]"));
            webkit_script_message_reply_return_value(l->reply, v.get());
          }
          webkit_script_message_reply_unref(l->reply);
          g_object_unref(l->context);
          delete l;
          return G_SOURCE_REMOVE;
        },
        last, nullptr);
  }

  // On the main thread.
  void answer(bool ok, const std::string& json) {
    if (answered.exchange(true)) return;
    std::string text =
        std::string(ok ? "[true," : "[false,") + (json.empty() ? "null" : json) + "]";
    GRef<JSCValue> v(jsc_value_new_string(context, text.c_str()));
    webkit_script_message_reply_return_value(reply, v.get());
  }
};

void answer_now(JSCValue* message, WebKitScriptMessageReply* reply, bool ok,
                const std::string& json) {
  PendingReply(reply, jsc_value_get_context(message)).answer(ok, json);
}

void on_message(WebView::Impl* self, JSCValue* message, WebKitScriptMessageReply* reply) {
  if (!self->called) {
    // The moment a page's scripts first run, which is what a start is measured by.
    self->called = true;
    log::debug("vesko_lib::pages", "{} page: first call", self->label);
  }
  const std::string cmd = jsc_value_is_object(message) ? property_string(message, "cmd") : "";
  if (!jsc_value_is_object(message) || property_string(message, "token") != self->token) {
    // Not from the page interface of this view's top frame.
    answer_now(message, reply, false, js_string(not_allowed_text(cmd)));
    return;
  }
  std::string args = property_string(message, "args");
  if (args.empty()) args = "{}";
  const char* uri = webkit_web_view_get_uri(self->view);
  switch (admit(self->label, uri ? uri : "", kAppOrigin, cmd)) {
    case Admission::refused:
      answer_now(message, reply, false, js_string(not_allowed_text(cmd)));
      return;
    case Admission::listen:
    case Admission::unlisten: {
      const bool listen = cmd == "plugin:event|listen";
      GRef<JSCValue> parsed(jsc_value_new_from_json(jsc_value_get_context(message), args.c_str()));
      std::string event;
      GRef<JSCValue> id;
      if (parsed && jsc_value_is_object(parsed.get())) {
        event = property_string(parsed.get(), "event");
        id.reset(jsc_value_object_get_property(parsed.get(), listen ? "handler" : "eventId"));
      }
      if (event.empty() || !id || !jsc_value_is_number(id.get())) {
        answer_now(message, reply, false,
                   js_string("An event listener needs an event name and a handler."));
        return;
      }
      const auto handler = static_cast<std::int64_t>(jsc_value_to_double(id.get()));
      if (listen) {
        self->listeners[event].insert(handler);
      } else if (auto it = self->listeners.find(event); it != self->listeners.end()) {
        it->second.erase(handler);
        if (it->second.empty()) self->listeners.erase(it);
      }
      answer_now(message, reply, true, listen ? std::to_string(handler) : "null");
      if (listen) self->replay_early(event);
      return;
    }
    case Admission::command:
      break;
  }
  CommandHandler* commands = self->engine->options.commands;
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  CommandReply done = [pending](bool ok, std::string json) {
    struct Answer {
      std::shared_ptr<PendingReply> pending;
      bool ok;
      std::string json;
    };
    auto* answer = new Answer{pending, ok, std::move(json)};
    handed_over(answer);
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          taken_over(p);
          auto* a = static_cast<Answer*>(p);
          a->pending->answer(a->ok, a->json);
          return G_SOURCE_REMOVE;
        },
        answer, [](gpointer p) { delete static_cast<Answer*>(p); });
  };
  if (!commands || !commands->invoke(self->label, cmd, args, std::move(done)))
    pending->answer(false, js_string(not_found_text(cmd)));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<WebView::Impl*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Nothing is ever downloaded through a page.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw ? raw : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(uri, kAppOrigin)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Links out of the program open in the user's browser, and only when the user followed one.
  const bool web = starts_with(uri, "https://") || starts_with(uri, "http://");
  if (web && webkit_navigation_action_is_user_gesture(action)) self->engine->links.open_link(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  // Pages never need the camera, the microphone, the location or notifications: the program
  // does those itself.
  webkit_permission_request_deny(request);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<WebView::Impl*>(data);
  // A new document starts without listeners; the old one's are gone with it.
  if (event == WEBKIT_LOAD_COMMITTED) self->listeners.clear();
  if (event == WEBKIT_LOAD_FINISHED) {
    // What the page didn't listen to while it loaded, it never will.
    self->keeps_early = false;
    self->early.clear();
    for (auto& done : std::exchange(self->after_load, {})) done();
  }
}

void serve_app(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<WebEngine::State*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !is_own_page(uri, kAppOrigin)) {
    finish_bytes(request, 404, "text/plain; charset=utf-8", "", {});
    return;
  }
  SchemeRequest req;
  req.uri = uri;
  const char* path = webkit_uri_scheme_request_get_path(request);
  req.path = path ? path : "/";
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  req.method = method ? method : "GET";
  SchemeResponse res = state->options.pages(req);
  finish_bytes(request, res.status, res.content_type, std::move(res.body), res.headers);
}

std::string replace_config(std::string script, const std::string& config) {
  static constexpr std::string_view kMarker = "__VESKO_CONFIG__";
  if (auto at = script.find(kMarker); at != std::string::npos)
    script.replace(at, kMarker.size(), config);
  return script;
}

}  // namespace

WebEngine::WebEngine(WebEngineOptions options, LinkOpener& links)
    : state_(std::make_shared<State>(links)) {
  state_->options = std::move(options);
  WebKitWebsiteDataManager* data = nullptr;
  if (state_->options.data_dir.empty()) {
    data = webkit_website_data_manager_new_ephemeral();
  } else {
    data = webkit_website_data_manager_new(
        "base-data-directory", state_->options.data_dir.c_str(), "base-cache-directory",
        state_->options.cache_dir.empty() ? nullptr : state_->options.cache_dir.c_str(), nullptr);
  }
  state_->owner = this;
  state_->context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(state_->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme.data());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme.data());
  webkit_web_context_register_uri_scheme(state_->context, kAppScheme.data(), serve_app,
                                         state_.get(), nullptr);
}

namespace {

// The toolkit window of a view made on demand went: so does the view, and none is made later.
void on_window_gone(gpointer data, GObject*) {
  auto* entry = static_cast<WebEngine::OnDemand*>(data);
  entry->native = nullptr;
  entry->shown = 0;  // gone with the window
  entry->view.reset();
}

}  // namespace

WebEngine::~WebEngine() {
  state_->owner = nullptr;
  for (auto& entry : on_demand_) {
    if (!entry->native) continue;
    if (entry->shown) g_signal_handler_disconnect(entry->native, entry->shown);
    g_object_weak_unref(G_OBJECT(entry->native), on_window_gone, entry.get());
  }
}

void WebEngine::create_view_when_shown(Window& window, std::string page, bool transparent) {
  auto entry = std::make_unique<OnDemand>();
  entry->engine = this;
  entry->window = &window;
  entry->label = window.label();
  entry->page = std::move(page);
  entry->transparent = transparent;
  entry->native = window.native();
  if (entry->native) {
    g_object_weak_ref(G_OBJECT(entry->native), on_window_gone, entry.get());
    // After the toolkit's own handler: the window is on screen when its page is asked for.
    entry->shown =
        g_signal_connect(entry->native, "show", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                           auto* e = static_cast<OnDemand*>(data);
                           e->engine->make_on_demand(*e);
                         }),
                         entry.get());
  }
  on_demand_.push_back(std::move(entry));
}

void WebEngine::make_on_demand(OnDemand& entry) {
  if (entry.view || !entry.native) return;
  if (entry.shown) {
    g_signal_handler_disconnect(entry.native, entry.shown);
    entry.shown = 0;
  }
  entry.view = create_view(entry.label, entry.page, entry.transparent);
  entry.view->impl_->keeps_early = true;
  entry.window->set_content(entry.view->widget());
}

std::unique_ptr<WebView> WebEngine::create_view(std::string label, std::string_view page,
                                                bool transparent) {
  auto impl = std::make_unique<WebView::Impl>();
  impl->engine = state_;
  impl->label = std::move(label);
  impl->token = random_hex(16);
  impl->content = webkit_user_content_manager_new();

  const std::string config =
      "{\"label\":" + js_string(impl->label) + ",\"token\":" + js_string(impl->token) +
      ",\"asset\":" + js_string(state_->options.assets ? state_->options.assets->base() : "") + "}";
  const std::string source = replace_config(state_->options.interface_script, config);
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(impl->content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(impl->content, "vesko",
                                                                         nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // The pages' console on standard output, for measuring them in the real window; off unless
  // VESKO_PAGE_CONSOLE=1.
  if (const char* console = std::getenv("VESKO_PAGE_CONSOLE");
      console && std::string_view(console) == "1")
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  // With accelerated compositing, layers that appear after a click (sheets, banners, toasts)
  // are only painted at the next input on some X servers; the pages are light enough to draw
  // without it. A see-through page can't do without it: the software drawing blends every
  // repaint of a half-transparent pixel over the one before, so a soft shadow that moves or
  // grows turns into a solid black block within a few frames.
  webkit_settings_set_hardware_acceleration_policy(
      settings, transparent ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                            : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  GtkWidget* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state_->context,
                                              "user-content-manager", impl->content, "settings",
                                              settings, nullptr));
  g_object_unref(settings);
  impl->view = WEBKIT_WEB_VIEW(g_object_ref_sink(widget));
  // Dropped files belong to the window, which hands them to the program's import.
  gtk_drag_dest_unset(widget);
  if (transparent) {
    GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(impl->view, &clear);
  }

  WebView::Impl* self = impl.get();
  impl->message_signal =
      g_signal_connect(impl->content, "script-message-with-reply-received::vesko",
                       G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
                         on_message(static_cast<WebView::Impl*>(data), value, reply);
                         return TRUE;
                       }),
                       self);
  impl->view_signals = {
      g_signal_connect(impl->view, "decide-policy", G_CALLBACK(on_decide_policy), self),
      g_signal_connect(impl->view, "create", G_CALLBACK(on_create), self),
      g_signal_connect(impl->view, "permission-request", G_CALLBACK(on_permission), self),
      g_signal_connect(impl->view, "load-changed", G_CALLBACK(on_load_changed), self),
  };
  state_->views.push_back(self);
  auto view = std::unique_ptr<WebView>(new WebView(std::move(impl)));
  view->load(page);
  return view;
}

namespace {
struct PostedEvent {
  std::weak_ptr<WebEngine::State> state;
  std::string label;
  std::string event;
  std::string payload;
};

void post_event(PostedEvent* e) {
  handed_over(e);
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        taken_over(p);
        auto* e = static_cast<PostedEvent*>(p);
        if (auto state = e->state.lock()) state->deliver(e->label, e->event, e->payload);
        return G_SOURCE_REMOVE;
      },
      e, [](gpointer p) { delete static_cast<PostedEvent*>(p); });
}
}  // namespace

void WebEngine::emit(std::string event, std::string payload_json) {
  if (payload_json.empty()) payload_json = "null";
  post_event(new PostedEvent{state_, {}, std::move(event), std::move(payload_json)});
}

void WebEngine::emit_to(std::string label, std::string event, std::string payload_json) {
  if (label.empty()) return;
  if (payload_json.empty()) payload_json = "null";
  post_event(new PostedEvent{state_, std::move(label), std::move(event), std::move(payload_json)});
}

WebView::WebView(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebView::~WebView() = default;

GtkWidget* WebView::widget() const {
  return GTK_WIDGET(impl_->view);
}
WebKitWebView* WebView::native() const {
  return impl_->view;
}
const std::string& WebView::label() const {
  return impl_->label;
}

void WebView::load(std::string_view page) {
  std::string uri(kAppOrigin);
  if (page.empty() || page.front() != '/') uri += '/';
  uri += page;
  webkit_web_view_load_uri(impl_->view, uri.c_str());
}

void WebView::after_load(std::function<void()> done) {
  impl_->after_load.push_back(std::move(done));
}

}  // namespace vesko::platform
