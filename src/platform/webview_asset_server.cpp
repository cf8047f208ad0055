#include "platform/webview_asset_server.h"

#include <poll.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/runtime.h"
#include "platform/webview_asset.h"

namespace vesko::platform {

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

constexpr std::string_view kTarget = "vesko_lib::assets";
// Connections still sending their request head wait in the accept thread's own poll, never in
// a thread of their own, and only this long: an idle one (a browser's spare, or anyone's) can
// never keep a player's request from being read.
constexpr auto kHeadLimit = std::chrono::seconds(2);
constexpr std::size_t kMaxHeadBytes = 16 * 1024;
// Connections waiting for their head at once; past it the one waiting longest goes.
constexpr std::size_t kMaxWaiting = 256;
// Requests being answered at once, each on its own thread; a player holds one or two, a seek
// may open another. A paused player keeps its thread, so this is generous.
constexpr int kMaxAnswering = 64;

std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  std::size_t got = 0;
  while (got < bytes) {
    ssize_t n = getrandom(raw.data() + got, bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) std::abort();  // only kernels before 3.17 lack getrandom
    got += static_cast<std::size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : raw) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

}  // namespace

struct AssetServer::State : std::enable_shared_from_this<AssetServer::State> {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::vector<std::string> roots;
  std::string page_origin;
  std::string host;    // "127.0.0.1:PORT", the only Host header answered
  std::string secret;  // "/<hex>/"
  std::atomic<bool> stopping{false};
  std::atomic<int> connections{0};

  // The accept thread's loop: takes connections and reads their request heads.
  void accept_loop();
  // Hands a connection whose head came whole to a thread of its own.
  void answer(tcp::socket socket, std::string head);
  void serve(tcp::socket socket, const std::string& head);
  void respond(tcp::socket& socket, const http::request<http::empty_body>& request);
};

void AssetServer::State::respond(tcp::socket& socket,
                                 const http::request<http::empty_body>& request) {
  http::response<http::empty_body> response;
  response.version(11);
  response.keep_alive(false);
  response.set(http::field::access_control_allow_origin, page_origin);
  response.set(http::field::access_control_expose_headers, "Content-Range, Accept-Ranges");
  response.set(http::field::accept_ranges, "bytes");
  response.set(http::field::cache_control, "no-store");
  auto send_status = [&](http::status status) {
    response.result(status);
    response.content_length(0);
    http::write(socket, response);
  };

  const bool head = request.method() == http::verb::head;
  if (request.method() != http::verb::get && !head)
    return send_status(http::status::method_not_allowed);
  // The secret keeps other users out; the Host check keeps pages of other sites that learned
  // an address from reaching it through a name of their own.
  if (request[http::field::host] != host) return send_status(http::status::forbidden);
  const std::string_view target = request.target();
  if (target.substr(0, secret.size()) != secret) return send_status(http::status::not_found);
  auto path = asset_path(target.substr(secret.size() - 1));
  if (!path) return send_status(http::status::not_found);
  auto file = open_asset(*path, roots);
  if (!file) {
    return send_status(file.error() == AssetRefusal::not_found ? http::status::not_found
                                                               : http::status::forbidden);
  }

  const std::uint64_t size = file->size;
  // Open ranges are sent to the end with sendfile, so no range is ever held in memory.
  const ByteRange range = parse_range(request[http::field::range], size, UINT64_MAX);
  if (range.kind == ByteRange::unsatisfiable) {
    response.set(http::field::content_range, "bytes */" + std::to_string(size));
    return send_status(http::status::range_not_satisfiable);
  }
  const std::uint64_t length = size ? range.last - range.first + 1 : 0;
  response.result(range.kind == ByteRange::partial ? http::status::partial_content
                                                   : http::status::ok);
  if (range.kind == ByteRange::partial) {
    response.set(http::field::content_range, "bytes " + std::to_string(range.first) + "-" +
                                                 std::to_string(range.last) + "/" +
                                                 std::to_string(size));
  }
  response.set(http::field::content_type, asset_content_type(file->path));
  response.content_length(length);
  http::response_serializer<http::empty_body> serializer(response);
  http::write_header(socket, serializer);
  log::debug(kTarget, "{} {} range '{}': {} {} bytes", std::string(request.method_string()),
             std::string(target.substr(secret.size())), std::string(request[http::field::range]),
             static_cast<int>(response.result()), length);
  if (head) return;
  off_t offset = static_cast<off_t>(range.first);
  std::uint64_t left = length;
  while (left > 0) {
    ssize_t n = sendfile(socket.native_handle(), file->fd.get(), &offset, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the player went away, or the file shrank
    left -= static_cast<std::uint64_t>(n);
  }
}

void AssetServer::State::serve(tcp::socket socket, const std::string& head) {
  // Sending has no limit: a paused player stops reading and must find its connection there.
  boost::system::error_code ec;
  socket.non_blocking(false, ec);
  http::request_parser<http::empty_body> parser;
  parser.put(asio::buffer(head), ec);
  if (!ec && parser.is_header_done()) respond(socket, parser.get());
  socket.shutdown(tcp::socket::shutdown_both, ec);
}

void AssetServer::State::answer(tcp::socket socket, std::string head) {
  if (connections >= kMaxAnswering) {
    log::warn(kTarget, "{} requests already being answered; one more is refused", kMaxAnswering);
    return;  // closed as it goes
  }
  ++connections;
  auto shared = std::make_shared<tcp::socket>(std::move(socket));
  auto request = std::make_shared<std::string>(std::move(head));
  spawn_thread("vesko-asset-io", [this, keep = shared_from_this(), shared, request] {
    serve(std::move(*shared), *request);
    --connections;
  }).detach();
}

void AssetServer::State::accept_loop() {
  struct Waiting {
    tcp::socket socket;
    std::string head;
    std::chrono::steady_clock::time_point deadline;
  };
  std::deque<Waiting> waiting;
  boost::system::error_code ec;
  acceptor.non_blocking(true, ec);
  while (!stopping) {
    const auto now = std::chrono::steady_clock::now();
    std::vector<pollfd> fds;
    fds.push_back({acceptor.native_handle(), POLLIN, 0});
    int timeout = -1;
    for (auto& w : waiting) {
      fds.push_back({w.socket.native_handle(), POLLIN, 0});
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(w.deadline - now).count() + 1;
      timeout = timeout < 0 ? static_cast<int>(std::max<long>(left, 0))
                            : std::min(timeout, static_cast<int>(std::max<long>(left, 0)));
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
      log::warn(kTarget, "waiting for connections: {}", std::strerror(errno));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    if (stopping) break;

    // Heads first, by the index poll saw them at; new connections are added after.
    std::vector<bool> keep(waiting.size(), true);
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      Waiting& w = waiting[i];
      if (fds[i + 1].revents == 0) {
        keep[i] = std::chrono::steady_clock::now() < w.deadline;
        if (!keep[i]) log::debug(kTarget, "a connection sent no whole request head in time");
        continue;
      }
      char buf[4096];
      const ssize_t n = ::recv(w.socket.native_handle(), buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      keep[i] = false;
      if (n <= 0) continue;
      w.head.append(buf, static_cast<std::size_t>(n));
      if (w.head.find("\r\n\r\n") != std::string::npos)
        answer(std::move(w.socket), std::move(w.head));
      else if (w.head.size() <= kMaxHeadBytes)
        keep[i] = std::chrono::steady_clock::now() < w.deadline;
    }
    std::deque<Waiting> still;
    for (std::size_t i = 0; i < waiting.size(); ++i)
      if (keep[i]) still.push_back(std::move(waiting[i]));
    waiting = std::move(still);

    if (fds[0].revents != 0) {
      for (;;) {
        tcp::socket socket(io);
        acceptor.accept(socket, ec);
        if (ec) break;
        if (stopping) return;
        socket.non_blocking(true, ec);
        waiting.push_back({std::move(socket), {}, std::chrono::steady_clock::now() + kHeadLimit});
        if (waiting.size() > kMaxWaiting) waiting.pop_front();
      }
    }
  }
}

Result<std::unique_ptr<AssetServer>> AssetServer::start(std::vector<std::string> roots,
                                                        std::string page_origin) {
  std::unique_ptr<AssetServer> server(new AssetServer);
  auto state = std::make_shared<State>();
  state->roots = std::move(roots);
  state->page_origin = std::move(page_origin);
  boost::system::error_code ec;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  state->acceptor.open(endpoint.protocol(), ec);
  if (!ec) state->acceptor.bind(endpoint, ec);
  if (!ec) state->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return err("The recordings can't be served to the pages: " + ec.message() + ".");
  const auto port = state->acceptor.local_endpoint().port();
  state->host = "127.0.0.1:" + std::to_string(port);
  state->secret = "/" + random_hex(16) + "/";
  server->origin_ = "http://" + state->host;
  server->base_ = server->origin_ + state->secret;
  server->state_ = state;
  server->acceptor_ = spawn_thread("vesko-assets", [state] { state->accept_loop(); });
  log::debug(kTarget, "serving recordings on {}", server->origin_);
  return server;
}

AssetServer::~AssetServer() {
  state_->stopping = true;
  boost::system::error_code ec;
  // Wakes the blocked accept; open connections end with their players.
  state_->acceptor.cancel(ec);
  {
    // A connection to ourselves makes sure accept returns even where cancel doesn't reach it.
    tcp::socket poke(state_->io);
    poke.connect(state_->acceptor.local_endpoint(ec), ec);
  }
  if (acceptor_.joinable()) acceptor_.join();
  state_->acceptor.close(ec);
}

}  // namespace vesko::platform
