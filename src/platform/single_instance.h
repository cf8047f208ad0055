// One running copy per user. The first start holds a lock file and listens on a Unix socket
// beside it; a later start connects, hands its arguments and working folder over and ends,
// and the first copy reacts to them on its event-loop thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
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

// What a later start asks of the first copy. Called on the thread that runs the default main
// loop.
class SecondStartTarget {
 public:
  virtual ~SecondStartTarget() = default;
  virtual void on_second_instance(Handover handover) = 0;
};

// The guard as the program holds it: SingleInstance, or NoInstanceGuard where no copy can be
// claimed.
class InstanceGuard {
 public:
  virtual ~InstanceGuard() = default;
  // Starts answering later starts.
  virtual void listen() = 0;
};

// Where the guard couldn't be had (no private runtime folder, a folder others can write to, a
// running copy that doesn't answer): a second start opens a second copy. Says so once, when
// made.
class NoInstanceGuard final : public InstanceGuard {
 public:
  explicit NoInstanceGuard(std::string_view reason);
  void listen() override {}
};

class SingleInstance final : public InstanceGuard {
 public:
  struct Claim {
    // Set when this process is the first; empty when `mine` went to the running copy, and
    // the process is then meant to end with exit code 0.
    std::unique_ptr<SingleInstance> first;
  };

  // Creates `folder` (mode 0700) when missing and refuses one that another user could write
  // to. Waits a few seconds at most for a running copy that is still starting up. `answer`
  // hears of later starts once listen() was called, and outlives the first copy's guard.
  static Result<Claim> claim(const std::filesystem::path& folder, const Handover& mine,
                             SecondStartTarget& answer);

  ~SingleInstance() override;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // The watch is attached to the default GLib main context. Connections from another user are
  // refused without reading them.
  void listen() override;

  struct Connection;

 private:
  SingleInstance(UniqueFd lock, UniqueFd listener, std::filesystem::path socket_path,
                 SecondStartTarget& answer);
  void accept_all();
  void drop(Connection* connection);
  bool receive(Connection* connection);  // false when the connection is done

  UniqueFd lock_;
  UniqueFd listener_;
  std::filesystem::path socket_path_;
  SecondStartTarget& answer_;
  unsigned watch_ = 0;
  std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace vesko::platform
