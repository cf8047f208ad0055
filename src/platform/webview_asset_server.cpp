#include "platform/webview_asset_server.h"

#include <poll.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <mutex>

#include "base/log.h"
#include "base/runtime.h"
#include "platform/webview_asset.h"

namespace vesko::platform {

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

constexpr std::string_view kTarget = "vesko_lib::assets";
// Connections at once; a player holds one or two, a seek may open another.
constexpr int kMaxConnections = 16;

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

struct AssetServer::State {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::vector<std::string> roots;
  std::string page_origin;
  std::string host;    // "127.0.0.1:PORT", the only Host header answered
  std::string secret;  // "/<hex>/"
  std::atomic<bool> stopping{false};
  std::atomic<int> connections{0};

  void serve(tcp::socket socket);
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

void AssetServer::State::serve(tcp::socket socket) {
  // The request head must arrive whole within the time limit, so a connection that sends
  // nothing gives its place back. Sending has no limit: a paused player stops reading and
  // must find its connection still there.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0 || head.size() > 16 * 1024) return;
    pollfd p{socket.native_handle(), POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) return;
    char buf[4096];
    ssize_t n = ::recv(socket.native_handle(), buf, sizeof buf, 0);
    if (n <= 0) return;
    head.append(buf, static_cast<std::size_t>(n));
  }
  boost::system::error_code ec;
  http::request_parser<http::empty_body> parser;
  parser.put(asio::buffer(head), ec);
  if (!ec && parser.is_header_done()) respond(socket, parser.get());
  socket.shutdown(tcp::socket::shutdown_both, ec);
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
  server->acceptor_ = spawn_thread("vesko-assets", [state] {
    while (!state->stopping) {
      boost::system::error_code error;
      tcp::socket socket(state->io);
      state->acceptor.accept(socket, error);
      if (state->stopping) break;
      if (error) continue;
      if (state->connections >= kMaxConnections) continue;  // closed as it goes
      ++state->connections;
      auto shared = std::make_shared<tcp::socket>(std::move(socket));
      spawn_thread("vesko-asset-io", [state, shared] {
        state->serve(std::move(*shared));
        --state->connections;
      }).detach();
    }
  });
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
