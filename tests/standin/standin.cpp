#include "standin.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vesko::standin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
template <class T>
using Task = asio::awaitable<T>;

namespace {

std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

Reply Reply::json(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Reply Reply::error(int status, std::string_view code, std::string_view message) {
  return json(status,
              "{\"error\":" + json_string(code) + ",\"message\":" + json_string(message) + "}");
}

Reply Reply::dropped() {
  Reply r;
  r.drop = true;
  return r;
}

std::string Logged::header(std::string_view name) const {
  auto it = headers.find(lower(name));
  return it == headers.end() ? std::string() : it->second;
}

struct Route {
  std::deque<Reply> queued;
  std::optional<Reply> standing;
};

struct Standin::Impl {
  asio::io_context context;
  tcp::acceptor acceptor{context};
  std::thread thread;

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::map<std::pair<std::string, std::string>, Route> routes;
  StreamScript script;
  std::vector<Logged> log;
  std::vector<StreamLog> streams;

  Reply reply_for(const std::string& method, const std::string& path) {
    std::lock_guard lock(mu);
    auto it = routes.find({method, path});
    if (it != routes.end()) {
      if (!it->second.queued.empty()) {
        Reply r = std::move(it->second.queued.front());
        it->second.queued.pop_front();
        return r;
      }
      if (it->second.standing) return *it->second.standing;
    }
    return Reply::error(404, "not_found", "Nothing is scripted for " + method + " " + path + ".");
  }

  Task<void> sleep(std::chrono::milliseconds d) {
    if (d.count() <= 0) co_return;
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }

  Task<void> serve_stream(beast::tcp_stream stream, http::request<http::string_body> request) {
    StreamScript s;
    std::size_t index;
    {
      std::lock_guard lock(mu);
      s = script;
      streams.push_back(StreamLog{std::string(request[http::field::authorization]), {}});
      index = streams.size() - 1;
    }
    cv.notify_all();
    co_await sleep(s.handshake_delay);
    boost::system::error_code ec;
    if (s.refuse_status) {
      http::response<http::string_body> res{static_cast<http::status>(*s.refuse_status), 11};
      res.set(http::field::content_type, "application/json");
      res.body() = "{\"error\":\"unauthorized\",\"message\":\"Sign in again.\"}";
      res.prepare_payload();
      co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
      stream.socket().shutdown(tcp::socket::shutdown_both, ec);
      co_return;
    }
    websocket::stream<beast::tcp_stream> ws(std::move(stream));
    co_await ws.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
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
    for (;;) {
      beast::flat_buffer buffer;
      co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      StreamFrame frame{ws.got_text(), beast::buffers_to_string(buffer.data())};
      {
        std::lock_guard lock(mu);
        streams[index].frames.push_back(frame);
      }
      cv.notify_all();
      if (frame.text && frame.data == "{\"type\":\"stop\"}") {
        if (!co_await send_all(s.on_stop)) co_return;
        if (s.close_after_stop) {
          co_await ws.async_close(websocket::close_code::normal,
                                  asio::redirect_error(asio::use_awaitable, ec));
          co_return;
        }
      } else if (frame.text && !seen_text) {
        seen_text = true;
        if (!co_await send_all(s.on_start)) co_return;
      } else if (!frame.text && !seen_binary) {
        seen_binary = true;
        if (!co_await send_all(s.on_audio)) co_return;
      }
    }
  }

  Task<void> serve(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(64 * 1024 * 1024);
      boost::system::error_code ec;
      co_await http::async_read(stream, buffer, parser,
                                asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      auto request = parser.release();
      std::string target(request.target());
      std::string path = target.substr(0, target.find('?'));
      std::string method(request.method_string());
      Logged entry{method, target, path, {}, request.body()};
      for (const auto& field : request) entry.headers[lower(field.name_string())] = field.value();
      if (websocket::is_upgrade(request) && path == "/v1/stream") {
        {
          std::lock_guard lock(mu);
          log.push_back(std::move(entry));
        }
        cv.notify_all();
        co_await serve_stream(std::move(stream), std::move(request));
        co_return;
      }
      Reply reply = reply_for(method, path);
      {
        std::lock_guard lock(mu);
        log.push_back(std::move(entry));
      }
      cv.notify_all();
      co_await sleep(reply.delay);
      if (reply.drop) {
        stream.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream.socket().close(ec);
        co_return;
      }
      http::response<http::string_body> res{static_cast<http::status>(reply.status),
                                            request.version()};
      res.set(http::field::content_type, reply.content_type);
      res.keep_alive(request.keep_alive());
      res.body() = reply.body;
      res.prepare_payload();
      co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
      if (ec || !res.keep_alive()) {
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
      if (ec) co_return;
      asio::co_spawn(context, serve(std::move(socket)), asio::detached);
    }
  }
};

Standin::Standin(std::uint16_t port) : impl_(std::make_unique<Impl>()) {
  tcp::endpoint where(asio::ip::make_address_v4("127.0.0.1"), port);
  impl_->acceptor.open(where.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(where);
  impl_->acceptor.listen();
  asio::co_spawn(impl_->context, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->context.run(); });
}

Standin::~Standin() {
  asio::post(impl_->context, [this] {
    boost::system::error_code ec;
    impl_->acceptor.close(ec);
  });
  impl_->context.stop();
  impl_->thread.join();
}

std::uint16_t Standin::port() const {
  return impl_->acceptor.local_endpoint().port();
}

std::string Standin::url() const {
  return "http://127.0.0.1:" + std::to_string(port());
}

void Standin::on(std::string method, std::string path, Reply reply) {
  std::lock_guard lock(impl_->mu);
  impl_->routes[{std::move(method), std::move(path)}].standing = std::move(reply);
}

void Standin::queue(std::string method, std::string path, Reply reply) {
  std::lock_guard lock(impl_->mu);
  impl_->routes[{std::move(method), std::move(path)}].queued.push_back(std::move(reply));
}

void Standin::stream(StreamScript script) {
  std::lock_guard lock(impl_->mu);
  impl_->script = std::move(script);
}

std::vector<Logged> Standin::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

std::vector<StreamLog> Standin::streams() const {
  std::lock_guard lock(impl_->mu);
  return impl_->streams;
}

bool Standin::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, limit, [&] { return impl_->log.size() >= count; });
}

}  // namespace vesko::standin
