// The stand-in's network side: one io_context on its own thread, one coroutine per
// connection, scripted replies before the service's own, and the request log.
#include "standin.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <sstream>
#include <thread>

#include "service.h"
#include "wire.h"

namespace vesko::standin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
// A coroutine of this type does nothing until it is awaited or handed to co_spawn.
template <class T>
using Task = asio::awaitable<T>;

namespace {

// The "expected" member is added only when a number is given, so clients can tell its absence from
// 0.
std::string error_json(std::string_view code, std::string_view message,
                       std::optional<std::int64_t> expected) {
  json::Value v(
      json::Value::Object{{"error", json::Value(code)}, {"message", json::Value(message)}});
  if (expected) v.set("expected", *expected);
  return json::write(v);
}

}  // namespace

// ---- replies and the log --------------------------------------------------------------------

Reply Reply::json(int status, std::string body) {
  // The other fields keep their defaults: no delay, no drop, a plain body with its length.
  // error(), html() and redirect() build on this.
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Reply Reply::error(int status, std::string_view code, std::string_view message,
                   std::optional<std::int64_t> expected) {
  return json(status, error_json(code, message, expected));
}

Reply Reply::html(int status, std::string body) {
  Reply r = json(status, std::move(body));
  r.content_type = "text/html; charset=utf-8";
  return r;
}

Reply Reply::dropped(std::chrono::milliseconds after) {
  // Status and body keep their defaults and are never sent, since serve() checks `drop` before it
  // writes anything.
  Reply r;
  r.drop = true;
  r.delay = after;
  return r;
}

Reply Reply::late(std::chrono::milliseconds delay) {
  // Only the delay and the flag count: after sleeping, serve() replaces this whole reply with what
  // from_service() returns.
  Reply r;
  r.from_service = true;
  r.delay = delay;
  return r;
}

Reply Reply::redirect(int status, std::string location) {
  // The empty body isn't valid JSON, so the content type is changed from the default.
  Reply r = json(status, "");
  r.content_type = "text/plain";
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

// Looks the name up in lower case because serve() stores the names that way. A header sent with an
// empty value also gives "".
std::string Logged::header(std::string_view name) const {
  auto it = headers.find(wire::lower(name));
  return it == headers.end() ? std::string() : it->second;
}

// The loop runs to the end on purpose: of a repeated parameter the last value wins, so "?a=1&a=2"
// gives "2" for "a".
std::optional<std::string> Logged::query(std::string_view name) const {
  auto q = target.find('?');
  if (q == std::string::npos) return std::nullopt;
  std::optional<std::string> found;
  for (auto& [n, v] : wire::parse_query(std::string_view(target).substr(q + 1)))
    if (n == name) found = v;
  return found;
}

// The pointer goes into `parts` and is valid only as long as this Logged. requests() returns
// copies, so keep the copy while using the part.
const FormPart* Logged::part(std::string_view name) const {
  for (const auto& p : parts)
    if (p.name == name) return &p;
  return nullptr;
}

// A body that is the JSON literal null can't be told from one that fails to parse.
json::Value Logged::json() const {
  auto v = json::parse<json::Value>(body);
  return v ? std::move(v).value() : json::Value();
}

// ---- the server -----------------------------------------------------------------------------

struct Route {
  std::string method;
  std::string path;
  // Used from the front and removed one by one. Once it is empty, `standing` answers; without
  // that, the search for a reply goes on.
  std::deque<Reply> queued;
  std::optional<Reply> standing;
};

namespace {
// StreamScript has `service` off by default, so the start state needs it set. A test that passes a
// plain StreamScript to Standin::stream() therefore leaves service mode.
StreamScript service_stream() {
  StreamScript s;
  s.service = true;
  return s;
}
}  // namespace

// Shared by two sides: the io thread runs all the coroutines, while test threads call the Standin
// methods. `mu` guards the scripts, the logs and the service. No coroutine may hold it across a
// co_await: the others run on the same thread and would block it for good.
struct Standin::Impl {
  asio::io_context context;
  tcp::acceptor acceptor{context};
  std::thread thread;

  mutable std::mutex mu;
  // Notified after each change to `log` or `streams`; the waiting methods recheck their condition
  // then.
  mutable std::condition_variable cv;
  std::vector<Route> routes;  // exact paths and patterns, in the order first scripted
  StreamScript script = service_stream();
  std::vector<Logged> log;
  // Entries are only appended, so an index stays good for the life of a connection, while a
  // reference could dangle when the vector grows.
  std::vector<StreamLog> streams;
  // Made late, in the Standin constructor, because it needs the URL and so the port actually
  // bound.
  std::unique_ptr<Service> service;

  // A scripted reply, else nullopt. Exact paths win over patterns.
  std::optional<Reply> scripted(const std::string& method, const std::string& path) {
    // Gives nullopt when the route has neither a queued nor a standing reply, which lets the loops
    // below go on. A route whose queue is used up thus hides nothing.
    auto take = [](Route& r) -> std::optional<Reply> {
      if (!r.queued.empty()) {
        Reply reply = std::move(r.queued.front());
        r.queued.pop_front();
        return reply;
      }
      return r.standing;
    };
    // The caller holds `mu`, since taking a queued reply changes the route.
    for (auto& r : routes)
      if (r.method == method && r.path == path)
        if (auto reply = take(r)) return reply;
    // Skips the route with the identical path, which the first loop has tried. Among several
    // matching patterns the one scripted first wins, as long as it still has a reply.
    for (auto& r : routes)
      if (r.method == method && r.path != path && wire::path_matches(r.path, path))
        if (auto reply = take(r)) return reply;
    return std::nullopt;
  }

  // Locks `mu` itself, so the caller must not hold it; std::mutex can't be locked twice by one
  // thread.
  Reply from_service(const Logged& request) {
    std::lock_guard lock(mu);
    if (auto reply = service->answer(request)) return *reply;
    return Reply::error(404, "not_found",
                        "Nothing is scripted for " + request.method + " " + request.path + ".");
  }

  // Finds or creates the one route for this method and path, so on() and queue() calls for the
  // same pair share it. Call it with `mu` held and use the reference at once: the next push_back
  // may move the routes.
  Route& route(std::string method, std::string path) {
    for (auto& r : routes)
      if (r.method == method && r.path == path) return r;
    routes.push_back(Route{std::move(method), std::move(path), {}, {}});
    return routes.back();
  }

  // The lock is released before notifying, so a woken waiter can take it straight away.
  void record(Logged entry) {
    {
      std::lock_guard lock(mu);
      log.push_back(std::move(entry));
    }
    cv.notify_all();
  }

  Task<void> sleep(std::chrono::milliseconds d) {
    // With no delay there is no timer and no suspension.
    if (d.count() <= 0) co_return;
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }

  // ---- /v1/stream

  Task<void> serve_stream(beast::tcp_stream stream, http::request<http::string_body> request) {
    StreamScript s;
    std::size_t index;
    std::string transcript;
    std::optional<Reply> refusal;
    {
      std::lock_guard lock(mu);
      // Script and transcript are copied once here. Changes a test makes later apply to the next
      // connection, not to this one.
      s = script;
      // Logged before the token is checked, so refused upgrades appear in streams() too.
      streams.push_back(StreamLog{std::string(request[http::field::authorization]), {}});
      index = streams.size() - 1;
      transcript = service->transcript();
      if (s.service) {
        auto who = service->account_of(streams[index].authorization);
        if (!who) refusal = who.error();
      }
    }
    cv.notify_all();
    co_await sleep(s.handshake_delay);
    boost::system::error_code ec;
    // The service's own refusal comes first; the scripted status is used only when there is none.
    if (s.refuse_status && !refusal)
      refusal = Reply::error(*s.refuse_status, "unauthorized", "Sign in again.");
    if (refusal) {
      http::response<http::string_body> res{static_cast<http::status>(refusal->status), 11};
      res.set(http::field::content_type, refusal->content_type);
      res.body() = refusal->body;
      res.prepare_payload();
      co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
      stream.socket().shutdown(tcp::socket::shutdown_both, ec);
      co_return;
    }
    websocket::stream<beast::tcp_stream> ws(std::move(stream));
    // The upgrade request was already read by serve(), so it is passed in; the websocket stream
    // would otherwise wait for one on the socket.
    co_await ws.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    // Sends the frames one after the other, each write awaited before the next, as a Beast stream
    // allows only one write at a time. False means a write failed and the connection is finished.
    auto send_all = [&](const std::vector<std::string>& frames) -> Task<bool> {
      for (const auto& f : frames) {
        ws.text(true);
        boost::system::error_code wec;
        co_await ws.async_write(asio::buffer(f), asio::redirect_error(asio::use_awaitable, wec));
        if (wec) co_return false;
      }
      co_return true;
    };
    bool seen_text = false;
    bool seen_binary = false;
    std::size_t samples = 0;  // of the audio received, at 16 kHz
    for (;;) {
      beast::flat_buffer buffer;
      co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
      // An orderly close by the program arrives here as an error as well, so both kinds of end are
      // marked.
      if (ec) {
        mark_ended(index);
        co_return;
      }
      StreamFrame frame{ws.got_text(), beast::buffers_to_string(buffer.data())};
      {
        std::lock_guard lock(mu);
        // Logged before it is answered: a program that has seen the answer can count on its frame
        // being in streams().
        streams[index].frames.push_back(frame);
      }
      cv.notify_all();
      // Compared byte for byte. A stop message with other spacing, such as {"type": "stop"},
      // counts as an ordinary text frame.
      bool stop = frame.text && frame.data == "{\"type\":\"stop\"}";
      if (s.service) {
        std::vector<std::string> out;
        if (stop) {
          out.push_back(json::write(json::Value(json::Value::Object{
              {"type", json::Value("final")}, {"transcript", json::Value(transcript)}})));
        } else if (frame.text && !seen_text) {
          // Only the first text frame is checked. After the error frame the stream stays open and
          // later audio is still answered.
          auto start = json::parse<json::Value>(frame.data);
          const json::Value* type = start ? start->find("type") : nullptr;
          if (!type || !type->as_string() || *type->as_string() != "start") {
            out.push_back(
                R"({"type":"error","message":"The stream must begin with a start message."})");
          }
        } else if (!frame.text) {
          // Two bytes per 16-bit sample: a frame of 32000 bytes adds 16000 samples, one second.
          samples += frame.data.size() / 2;
          out.push_back(partial_of(transcript, samples));
        }
        seen_text = seen_text || frame.text;
        if (!co_await send_all(out)) co_return;
        continue;
      }
      // Tested before the first-text case, so a stop sent as the very first frame gets `on_stop`
      // and not `on_start`. Without `close_after_stop` the loop keeps reading.
      if (stop) {
        if (!co_await send_all(s.on_stop)) co_return;
        if (s.close_after_stop) {
          co_await ws.async_close(websocket::close_code::normal,
                                  asio::redirect_error(asio::use_awaitable, ec));
          co_return;
        }
      } else if (frame.text && !seen_text) {
        // Set before sending; later text frames other than stop are logged and get no answer.
        seen_text = true;
        if (!co_await send_all(s.on_start)) co_return;
        if (s.stop_reading_after_start) {
          // Without reads only an error on the socket (the program resetting it) tells of its
          // end.
          auto& socket = ws.next_layer().socket();
          socket.set_option(asio::socket_base::receive_buffer_size(4096), ec);
          co_await socket.async_wait(tcp::socket::wait_error,
                                     asio::redirect_error(asio::use_awaitable, ec));
          mark_ended(index);
          co_return;
        }
      } else if (!frame.text && !seen_binary) {
        seen_binary = true;
        if (!co_await send_all(s.on_audio)) co_return;
      }
    }
  }

  // Locks `mu`, so call it without the lock.
  void mark_ended(std::size_t index) {
    {
      std::lock_guard lock(mu);
      streams[index].ended = true;
    }
    cv.notify_all();
  }

  // A word of the transcript for every second of audio: the words so far are committed, the
  // next one is tentative.
  static std::string partial_of(const std::string& transcript, std::size_t samples) {
    // Splits at any white space, and the words are joined again with single spaces, so the
    // committed text may differ from the transcript in its spacing.
    std::istringstream in(transcript);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    // Whole seconds only, capped at the word count. With the default transcript, 40000 samples
    // give n = 2: "This is" is committed and "what" is tentative. Once the words run out, the
    // tentative text is empty.
    std::size_t n = std::min(words.size(), samples / 16000);
    std::string committed;
    for (std::size_t i = 0; i < n; ++i) committed += (i ? " " : "") + words[i];
    std::string tentative = n < words.size() ? words[n] : "";
    return json::write(json::Value(json::Value::Object{{"type", json::Value("partial")},
                                                       {"committed", json::Value(committed)},
                                                       {"tentative", json::Value(tentative)}}));
  }

  // ---- HTTP

  Task<bool> write_reply(beast::tcp_stream& stream, const Reply& reply, unsigned version,
                         bool keep_alive) {
    boost::system::error_code ec;
    // Written by hand to the socket, because Beast would send a body that agrees with its length.
    // A body of 10 bytes is announced as 10 and 5 are sent; the false result makes serve() shut
    // the connection, so the client sees it end early.
    if (reply.cut_body) {
      std::string head =
          "HTTP/1.1 " + std::to_string(reply.status) + " " +
          std::string(http::obsolete_reason(static_cast<http::status>(reply.status))) +
          "\r\nContent-Type: " + reply.content_type +
          "\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" +
          reply.body.substr(0, reply.body.size() / 2);
      co_await asio::async_write(stream.socket(), asio::buffer(head),
                                 asio::redirect_error(asio::use_awaitable, ec));
      co_return false;
    }
    http::response<http::string_body> res{static_cast<http::status>(reply.status), version};
    res.set(http::field::content_type, reply.content_type);
    // set() replaces a field of the same name, so a Content-Type given here overrides the one
    // above, and of two equal names the last is sent.
    for (const auto& [name, value] : reply.headers) res.set(name, value);
    res.keep_alive(keep_alive);
    res.body() = reply.body;
    if (reply.chunked) {
      res.chunked(true);
    } else {
      // Takes Content-Length from the body, so the body has to be set first.
      res.prepare_payload();
    }
    co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
    // True when the connection can carry another request: the write succeeded and neither side
    // asked to close.
    co_return !ec && res.keep_alive();
  }

  Task<void> serve(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    // Lives outside the loop, as a read may take in the start of the next request, which the
    // following round then needs.
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      // 256 MiB, in place of Beast's much smaller default for requests. A larger body makes the
      // read fail and ends the connection.
      parser.body_limit(256 * 1024 * 1024);
      boost::system::error_code ec;
      co_await http::async_read(stream, buffer, parser,
                                asio::redirect_error(asio::use_awaitable, ec));
      // Also the normal way out, when the client closes a kept-alive connection.
      if (ec) co_return;
      auto request = parser.release();
      std::string target(request.target());
      std::string path = target.substr(0, target.find('?'));
      std::string method(request.method_string());
      Logged entry{method, target, path, {}, request.body(), {}};
      // A header sent more than once keeps its last value. The map must be filled before the next
      // step, which looks up the content type in it.
      for (const auto& field : request)
        entry.headers[wire::lower(field.name_string())] = field.value();
      entry.parts = wire::parse_multipart(entry.header("content-type"), entry.body);
      // Upgrades skip the scripted replies: on() and queue() don't affect them, stream() does. The
      // connection is moved away and never returns to HTTP.
      if (websocket::is_upgrade(request) && path == "/v1/stream") {
        record(std::move(entry));
        co_await serve_stream(std::move(stream), std::move(request));
        co_return;
      }
      std::optional<Reply> reply;
      {
        std::lock_guard lock(mu);
        // The reply is chosen before the request is logged. A test that waits for the request and
        // then scripts a reply changes only the requests after it.
        reply = scripted(method, path);
      }
      // `entry` is moved into the log, while the service may need the request after the delay.
      Logged copy = entry;
      record(std::move(entry));
      // Without a script the request takes the same path as a late reply, with no delay.
      if (!reply) reply = Reply::late(std::chrono::milliseconds(0));
      co_await sleep(reply->delay);
      if (reply->drop) {
        stream.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream.socket().close(ec);
        co_return;
      }
      // Asked only now, after the delay, so a token revoked or a quota changed in the meantime
      // counts.
      if (reply->from_service) reply = from_service(copy);
      if (!co_await write_reply(stream, *reply, request.version(), request.keep_alive())) {
        stream.socket().shutdown(tcp::socket::shutdown_both, ec);
        co_return;
      }
    }
  }

  Task<void> accept_loop() {
    for (;;) {
      tcp::socket socket(context);
      boost::system::error_code ec;
      co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
      // Closing the acceptor ends the loop this way.
      if (ec) co_return;
      // Each connection runs on its own, so a delayed reply on one doesn't hold up the others.
      asio::co_spawn(context, serve(std::move(socket)), asio::detached);
    }
  }
};

// The order matters. The port is known only after bind, and url() needs it; the service must exist
// before the thread can run a connection. A port that can't be bound throws before the thread
// starts.
Standin::Standin(std::uint16_t port) : impl_(std::make_unique<Impl>()) {
  tcp::endpoint where(asio::ip::make_address_v4("127.0.0.1"), port);
  impl_->acceptor.open(where.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(where);
  impl_->acceptor.listen();
  impl_->service = std::make_unique<Service>(url());
  // Spawned before run(), which would return at once if it had no work.
  asio::co_spawn(impl_->context, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->context.run(); });
}

// stop() makes run() return without waiting for open connections or pending delays. The join must
// come before `impl_` is destroyed, because the thread uses it until then; so don't destroy a
// Standin from its own thread.
Standin::~Standin() {
  asio::post(impl_->context, [this] {
    boost::system::error_code ec;
    impl_->acceptor.close(ec);
  });
  impl_->context.stop();
  impl_->thread.join();
}

std::uint16_t Standin::port() const {
  // Asks the socket, so the port the system chose is given when the constructor got 0.
  return impl_->acceptor.local_endpoint().port();
}

std::string Standin::url() const {
  return "http://127.0.0.1:" + std::to_string(port());
}

void Standin::on(std::string method, std::string path, Reply reply) {
  std::lock_guard lock(impl_->mu);
  // Replaces an earlier standing reply; queued ones stay and are still used first.
  impl_->route(std::move(method), std::move(path)).standing = std::move(reply);
}

void Standin::queue(std::string method, std::string path, Reply reply) {
  std::lock_guard lock(impl_->mu);
  impl_->route(std::move(method), std::move(path)).queued.push_back(std::move(reply));
}

void Standin::clear_scripts() {
  std::lock_guard lock(impl_->mu);
  // The stream script, the log and the state of the service remain as they are.
  impl_->routes.clear();
}

void Standin::stream(StreamScript script) {
  std::lock_guard lock(impl_->mu);
  // Used from the next upgrade on; an open stream keeps the script it began with.
  impl_->script = std::move(script);
}

std::vector<Logged> Standin::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

std::vector<Logged> Standin::requests(std::string_view method, std::string_view path) const {
  std::lock_guard lock(impl_->mu);
  std::vector<Logged> out;
  for (const auto& r : impl_->log)
    if (r.method == method && wire::path_matches(path, r.path)) out.push_back(r);
  return out;
}

std::vector<StreamLog> Standin::streams() const {
  std::lock_guard lock(impl_->mu);
  return impl_->streams;
}

bool Standin::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  // Counts from the start of the log: after two requests, waiting for one more takes a count of 3.
  // The wait gives up `mu` while it sleeps, so the io thread can log.
  return impl_->cv.wait_for(lock, limit, [&] { return impl_->log.size() >= count; });
}

bool Standin::wait_for(std::string_view method, std::string_view path, std::size_t count,
                       std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  // Stream upgrades are in the log too, so "GET" with "/v1/stream" can be waited for.
  return impl_->cv.wait_for(lock, limit, [&] {
    std::size_t n = 0;
    for (const auto& r : impl_->log)
      if (r.method == method && wire::path_matches(path, r.path)) ++n;
    return n >= count;
  });
}

// This and the methods below take `mu` because the service does no locking of its own and the io
// thread calls it too.
void Standin::add_account(std::string username, std::string password) {
  std::lock_guard lock(impl_->mu);
  impl_->service->add_account(std::move(username), std::move(password));
}

std::string Standin::issue_token(std::string username) {
  std::lock_guard lock(impl_->mu);
  return impl_->service->issue_token(std::move(username));
}

void Standin::revoke_token(std::string token) {
  std::lock_guard lock(impl_->mu);
  // A stream checks its token only at the upgrade, so one already open goes on.
  impl_->service->revoke_token(std::move(token));
}

void Standin::google(GoogleScript script) {
  std::lock_guard lock(impl_->mu);
  impl_->service->google(std::move(script));
}

Result<std::string> Standin::google_consent(std::string_view consent_url, bool allow) {
  std::lock_guard lock(impl_->mu);
  // Calls the service directly, not over HTTP, so the consent step leaves no entry in requests().
  return impl_->service->google_consent(consent_url, allow);
}

void Standin::usage(Usage usage) {
  std::lock_guard lock(impl_->mu);
  impl_->service->usage(usage);
}

Usage Standin::usage() const {
  std::lock_guard lock(impl_->mu);
  return impl_->service->usage();
}

void Standin::transcript(std::string text) {
  std::lock_guard lock(impl_->mu);
  // Open streams still answer with the text they copied when they began.
  impl_->service->transcript(std::move(text));
}

void Standin::notes(NoteScript script) {
  std::lock_guard lock(impl_->mu);
  impl_->service->notes(std::move(script));
}

std::vector<NoteSession> Standin::note_sessions() const {
  std::lock_guard lock(impl_->mu);
  // A copy as of now; sessions that move on later don't change it.
  return impl_->service->note_sessions();
}

void Standin::publish(Release release) {
  std::lock_guard lock(impl_->mu);
  impl_->service->publish(std::move(release));
}

}  // namespace vesko::standin
