// The asset server: files of the allowed folders for the pages' audio players, over HTTP on
// the loopback interface.
//
// The web view's media player only loads http(s) and blob addresses, so recordings can't be
// served through a custom scheme; this server stands in for one. Every address carries a
// random secret of this process in its path, so no other user of the machine can read through
// it, and each request goes through the same checks as before: the path decoded once, made
// canonical, and served only from below one of the allowed folders.
//
// The server has no thread of its own: its acceptor and its books run on one strand of the
// program's io_context, each connection on a strand of its own, and every file operation that
// may wait for the disk on the blocking pool.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace vesko::platform {

// What the recordings server holds at most, and for how long.
struct AssetServerLimits {
  // A connection gets this long from its accept to send its whole request head; an idle one
  // (a browser's spare, or anyone's) goes then, and never holds a player's request back.
  std::chrono::steady_clock::duration head_time = std::chrono::seconds(2);
  std::size_t head_bytes = 16 * 1024;
  // Connections waiting for their head at once; past it the one waiting longest goes.
  std::size_t waiting = 256;
  // Requests being answered at once; past it a request is refused. A player holds one or
  // two, a seek may open another, and a paused player keeps its own, so this is generous.
  std::size_t answering = 64;
};

class AssetServer {
 public:
  struct Executors {
    boost::asio::io_context::executor_type io;      // the acceptor's and connections' strands
    boost::asio::thread_pool::executor_type files;  // opening and reading the files
  };

  using Limits = AssetServerLimits;

  // Listens on 127.0.0.1, on a port the system picks. `page_origin` is the origin whose pages
  // may read responses with fetch ("vesko://app").
  static Result<std::unique_ptr<AssetServer>> start(Executors executors,
                                                    std::vector<std::string> roots,
                                                    std::string page_origin, Limits limits = {});
  // Stops listening and closes every connection, waiting or being answered, before it
  // returns. Call it while the io_context runs, from a thread that is not one of its own.
  ~AssetServer();
  AssetServer(const AssetServer&) = delete;
  AssetServer& operator=(const AssetServer&) = delete;

  // "http://127.0.0.1:PORT": the origin the security policy's media-src names.
  const std::string& origin() const { return origin_; }
  // The origin and the secret path: a file's address is this and its path, percent-encoded
  // as one component.
  const std::string& base() const { return base_; }

  struct Server;

 private:
  AssetServer() = default;
  std::shared_ptr<Server> server_;
  std::string origin_;
  std::string base_;
};

}  // namespace vesko::platform
