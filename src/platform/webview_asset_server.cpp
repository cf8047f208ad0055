#include "platform/webview_asset_server.h"

#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "base/log.h"
#include "base/random.h"
#include "base/runtime.h"
#include "platform/webview_asset.h"

namespace vesko::platform {

namespace {

namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

constexpr std::string_view kTarget = "vesko_lib::assets";
// How much of a file one read on the blocking pool takes.
constexpr std::size_t kChunkBytes = 64 * 1024;

long long ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// What opening a file on the blocking pool gives back.
struct Opened {
  Result<AssetFile, AssetRefusal> file;
};

}  // namespace

struct Connection;

// The acceptor and the books of which connections are open, waiting for their head or being
// answered: all of it is touched only on `strand`.
struct AssetServer::Server : std::enable_shared_from_this<AssetServer::Server> {
  Server(Executors executors, std::vector<std::string> roots, std::string page_origin,
         Limits limits)
      : io(executors.io),
        files(executors.files),
        strand(asio::make_strand(executors.io)),
        acceptor(strand),
        roots(std::move(roots)),
        page_origin(std::move(page_origin)),
        limits(limits) {}

  const asio::io_context::executor_type io;
  const asio::thread_pool::executor_type files;
  const Strand strand;
  tcp::acceptor acceptor;
  // Fixed before the first connection is taken.
  const std::vector<std::string> roots;
  const std::string page_origin;
  const Limits limits;
  std::string host;    // "127.0.0.1:PORT", the only Host header answered
  std::string secret;  // "/<hex>/"

  std::uint64_t next_id = 0;
  std::map<std::uint64_t, std::weak_ptr<Connection>> open;
  std::set<std::uint64_t> waiting;  // ids grow, so the first is the one waiting longest
  std::set<std::uint64_t> answering;
  bool stopped = false;

  Task<void> accept_loop();
  // Whether connection `id`, whose head has come whole, may be answered now.
  bool admit(std::uint64_t id);
  // Closes connection `id` on its own strand; `done` is released once it is closed.
  void close(std::uint64_t id, std::shared_ptr<void> done = {});
  void forget(std::uint64_t id);
  void stop(std::shared_ptr<void> done);
};

// One connection, one request: everything it does runs on its stream's strand, but for the
// file operations, which go to the blocking pool and come back.
struct Connection {
  using Server = AssetServer::Server;
  Connection(tcp::socket socket, std::uint64_t id, std::shared_ptr<Server> server)
      : stream(std::move(socket)), id(id), server(std::move(server)) {}
  ~Connection() {
    asio::post(server->strand, [server = server, id = id] { server->forget(id); });
  }

  Task<void> run();
  Task<void> respond(const http::request<http::empty_body>& request);
  Task<void> send_status(http::response<http::empty_body>& response, http::status status);

  beast::tcp_stream stream;
  const std::uint64_t id;
  const std::shared_ptr<Server> server;
  const std::chrono::steady_clock::time_point accepted = std::chrono::steady_clock::now();
};

Task<void> serve(std::shared_ptr<Connection> connection) {
  co_await connection->run();
}

Task<void> Connection::run() {
  beast::flat_buffer buffer;
  http::request_parser<http::empty_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(server->limits.head_bytes));
  // Counted from the accept, which was a moment ago.
  stream.expires_after(server->limits.head_time);
  auto [read, bytes] = co_await http::async_read_header(stream, buffer, parser, kTuple);
  if (read) {
    if (read == beast::error::timeout)
      log::debug(kTarget, "a connection sent no whole request head in time");
    co_return;
  }
  // Sending has no limit: a paused player stops reading and must find its connection there.
  stream.expires_never();
  auto admitted =
      co_await run_on(server->strand, [s = server.get(), id = id] { return s->admit(id); });
  if (!admitted || !*admitted) co_return;
  co_await respond(parser.get());
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

Task<void> Connection::send_status(http::response<http::empty_body>& response,
                                   http::status status) {
  response.result(status);
  response.content_length(0);
  co_await http::async_write(stream, response, kTuple);
}

Task<void> Connection::respond(const http::request<http::empty_body>& request) {
  http::response<http::empty_body> response;
  response.version(11);
  response.keep_alive(false);
  response.set(http::field::access_control_allow_origin, server->page_origin);
  response.set(http::field::access_control_expose_headers, "Content-Range, Accept-Ranges");
  response.set(http::field::accept_ranges, "bytes");
  response.set(http::field::cache_control, "no-store");

  const bool head = request.method() == http::verb::head;
  if (request.method() != http::verb::get && !head)
    co_return co_await send_status(response, http::status::method_not_allowed);
  // The secret keeps other users out; the Host check keeps pages of other sites that learned
  // an address from reaching it through a name of their own.
  if (request[http::field::host] != server->host)
    co_return co_await send_status(response, http::status::forbidden);
  const std::string_view target = request.target();
  const std::string& secret = server->secret;
  if (target.substr(0, secret.size()) != secret)
    co_return co_await send_status(response, http::status::not_found);
  auto path = asset_path(target.substr(secret.size() - 1));
  if (!path) co_return co_await send_status(response, http::status::not_found);
  // Named, not a temporary of the co_await: g++ 12 would destroy the path twice.
  auto open = [s = server.get(), path = *path] { return Opened{open_asset(path, s->roots)}; };
  auto opened = co_await run_on(server->files, std::move(open));
  if (!opened) {
    log::warn(kTarget, "opening a recording: {}", opened.error());
    co_return;
  }
  auto& file = opened->file;
  if (!file) {
    const auto status =
        file.error() == AssetRefusal::not_found ? http::status::not_found : http::status::forbidden;
    co_await send_status(response, status);
    co_return;
  }

  const std::uint64_t size = file->size;
  // Open ranges are sent to the end a piece at a time, so no range is ever held in memory.
  const ByteRange range = parse_range(request[http::field::range], size, UINT64_MAX);
  if (range.kind == ByteRange::unsatisfiable) {
    response.set(http::field::content_range, "bytes */" + std::to_string(size));
    co_return co_await send_status(response, http::status::range_not_satisfiable);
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
  auto [wrote, header_bytes] = co_await http::async_write_header(stream, serializer, kTuple);
  if (wrote) co_return;
  log::debug(kTarget, "{} {} range '{}': {} {} bytes, answered {} ms after the connection came",
             std::string(request.method_string()), std::string(target.substr(secret.size())),
             std::string(request[http::field::range]), static_cast<int>(response.result()), length,
             ms_since(accepted));
  if (head) co_return;

  // The pool reads into the connection's own buffer and the strand writes it: the socket is
  // only ever touched here, so a close from the strand can't meet a write on another thread.
  std::vector<char> chunk(std::min<std::uint64_t>(kChunkBytes, length));
  const int fd = file->fd.get();
  off_t offset = static_cast<off_t>(range.first);
  std::uint64_t left = length;
  while (left > 0) {
    const std::size_t want = std::min<std::uint64_t>(left, chunk.size());
    auto got = co_await run_on(server->files, [fd, data = chunk.data(), want, offset] {
      ssize_t n;
      do n = ::pread(fd, data, want, offset);
      while (n < 0 && errno == EINTR);
      return n;
    });
    if (!got || *got <= 0) co_return;  // the file shrank, or can't be read
    const auto n = static_cast<std::size_t>(*got);
    auto [sent, sent_bytes] =
        co_await asio::async_write(stream, asio::buffer(chunk.data(), n), kTuple);
    if (sent) co_return;  // the player went away, or the server stopped
    offset += static_cast<off_t>(n);
    left -= n;
  }
}

Task<void> AssetServer::Server::accept_loop() {
  auto self = shared_from_this();
  for (;;) {
    tcp::socket socket(asio::make_strand(io));
    auto [accepted] = co_await acceptor.async_accept(socket, kTuple);
    if (stopped) co_return;
    if (accepted) {
      log::warn(kTarget, "waiting for connections: {}", accepted.message());
      // Out of descriptors, say: a short pause keeps the loop from spinning while it lasts.
      asio::steady_timer pause(strand, std::chrono::milliseconds(50));
      co_await pause.async_wait(kTuple);
      if (stopped) co_return;
      continue;
    }
    const std::uint64_t id = next_id++;
    auto connection = std::make_shared<Connection>(std::move(socket), id, self);
    open.emplace(id, connection);
    waiting.insert(id);
    if (waiting.size() > limits.waiting) {
      log::debug(kTarget, "{} connections wait for their request head; the oldest goes",
                 limits.waiting);
      const std::uint64_t oldest = *waiting.begin();
      waiting.erase(oldest);
      close(oldest);
    }
    auto executor = connection->stream.get_executor();
    asio::co_spawn(executor, serve(std::move(connection)), [](std::exception_ptr e) {
      if (e) log::warn(kTarget, "answering a request: {}", describe_exception(e));
    });
  }
}

bool AssetServer::Server::admit(std::uint64_t id) {
  if (waiting.erase(id) == 0) return false;  // let go already, or the server stopped
  if (answering.size() >= limits.answering) {
    log::warn(kTarget, "{} requests already being answered; one more is refused", limits.answering);
    return false;
  }
  answering.insert(id);
  return true;
}

void AssetServer::Server::close(std::uint64_t id, std::shared_ptr<void> done) {
  auto found = open.find(id);
  if (found == open.end()) return;
  if (auto connection = found->second.lock()) {
    auto executor = connection->stream.get_executor();
    asio::post(executor, [connection = std::move(connection), done = std::move(done)] {
      connection->stream.close();
    });
  }
}

void AssetServer::Server::forget(std::uint64_t id) {
  open.erase(id);
  waiting.erase(id);
  answering.erase(id);
}

void AssetServer::Server::stop(std::shared_ptr<void> done) {
  stopped = true;
  boost::system::error_code ignored;
  acceptor.close(ignored);
  waiting.clear();
  answering.clear();
  for (const auto& [id, connection] : open) close(id, done);
}

Result<std::unique_ptr<AssetServer>> AssetServer::start(Executors executors,
                                                        std::vector<std::string> roots,
                                                        std::string page_origin, Limits limits) {
  auto server =
      std::make_shared<Server>(executors, std::move(roots), std::move(page_origin), limits);
  boost::system::error_code ec;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  server->acceptor.open(endpoint.protocol(), ec);
  if (!ec) server->acceptor.bind(endpoint, ec);
  if (!ec) server->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return err("The recordings can't be served to the pages: " + ec.message() + ".");
  const auto port = server->acceptor.local_endpoint().port();
  server->host = "127.0.0.1:" + std::to_string(port);
  server->secret = "/" + random_hex(16) + "/";

  std::unique_ptr<AssetServer> handle(new AssetServer);
  handle->origin_ = "http://" + server->host;
  handle->base_ = handle->origin_ + server->secret;
  handle->server_ = server;
  asio::co_spawn(server->strand, server->accept_loop(), [](std::exception_ptr e) {
    if (e) log::error(kTarget, "taking connections: {}", describe_exception(e));
  });
  log::debug(kTarget, "serving recordings on {}", handle->origin_);
  return handle;
}

AssetServer::~AssetServer() {
  // Released by the stop and by every connection's close, once each has run.
  struct Latch {
    std::promise<void> stopped;
    ~Latch() { stopped.set_value(); }
  };
  auto latch = std::make_shared<Latch>();
  auto stopped = latch->stopped.get_future();
  asio::post(server_->strand,
             [server = server_, latch = std::move(latch)]() mutable { server->stop(latch); });
  stopped.wait();
}

}  // namespace vesko::platform
