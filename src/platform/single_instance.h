// One running copy per user. The first start holds a lock file and listens on a Unix socket
// beside it; a later start connects, hands its arguments and working folder over and ends,
// and the first copy reacts to them on its event-loop thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"

namespace vesko::platform {

struct Handover {
  std::vector<std::string> args;  // the second start's arguments, without the program name
  std::string cwd;                // its working folder
  bool operator==(const Handover&) const = default;
};

// Framing on the socket: a 32-bit little-endian length of the body, then the body: a 32-bit
// count of texts, and each text as a 32-bit length and its bytes; the working folder is the
// first text and the arguments follow.
std::string encode_handover(const Handover& handover);
// Nothing while `bytes` holds less than one whole message; an error when it can never be one
// (too long, malformed, bytes after the end).
std::optional<Result<Handover>> decode_handover(std::string_view bytes);

// True when the process at the other end of the connected Unix socket runs as `uid`.
bool peer_has_uid(int socket_fd, uid_t uid);

// com.korvenal.vesko in the runtime folder; nothing when there is no private runtime folder.
std::optional<std::filesystem::path> default_instance_folder();

class SingleInstance {
 public:
  struct Claim {
    // Set when this process is the first; empty when `mine` went to the running copy, and
    // the process is then meant to end with exit code 0.
    std::unique_ptr<SingleInstance> first;
  };

  // Creates `folder` (mode 0700) when missing and refuses one that another user could write
  // to. Waits a few seconds at most for a running copy that is still starting up.
  static Result<Claim> claim(const std::filesystem::path& folder, const Handover& mine);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Starts answering later starts. The watch is attached to the default GLib main context, so
  // `on_second_instance` runs on the thread that runs the default main loop. Connections from
  // another user are refused without reading them.
  void listen(std::function<void(Handover)> on_second_instance);

  struct Connection;

 private:
  SingleInstance(UniqueFd lock, UniqueFd listener, std::filesystem::path socket_path);
  void accept_all();
  void drop(Connection* connection);
  bool receive(Connection* connection);  // false when the connection is done

  UniqueFd lock_;
  UniqueFd listener_;
  std::filesystem::path socket_path_;
  unsigned watch_ = 0;
  std::function<void(Handover)> on_second_instance_;
  std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace vesko::platform
