// The asset server: files of the allowed folders for the pages' audio players, over HTTP on
// the loopback interface.
//
// The web view's media player only loads http(s) and blob addresses, so recordings can't be
// served through a custom scheme; this server stands in for one. Every address carries a
// random secret of this process in its path, so no other user of the machine can read through
// it, and each request goes through the same checks as before: the path decoded once, made
// canonical, and served only from below one of the allowed folders.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"

namespace vesko::platform {

class AssetServer {
 public:
  // Listens on 127.0.0.1, on a port the system picks. `page_origin` is the origin whose pages
  // may read responses with fetch ("vesko://app").
  static Result<std::unique_ptr<AssetServer>> start(std::vector<std::string> roots,
                                                    std::string page_origin);
  ~AssetServer();
  AssetServer(const AssetServer&) = delete;
  AssetServer& operator=(const AssetServer&) = delete;

  // "http://127.0.0.1:PORT": the origin the security policy's media-src names.
  const std::string& origin() const { return origin_; }
  // The origin and the secret path: a file's address is this and its path, percent-encoded
  // as one component.
  const std::string& base() const { return base_; }

  struct State;

 private:
  AssetServer() = default;
  std::shared_ptr<State> state_;
  std::string origin_;
  std::string base_;
  std::thread acceptor_;
};

}  // namespace vesko::platform
