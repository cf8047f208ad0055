// A stand-in for the maker's service, for tests: it speaks the service's HTTP and WebSocket API
// on 127.0.0.1 and answers from a script (status, body, delay, dropped connection), keeping a
// log of every request and stream. It runs on a thread of its own, so tests may block.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesko::standin {

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};
  bool drop = false;  // close the connection without answering, after the delay

  static Reply json(int status, std::string body);
  // {"error": code, "message": message}
  static Reply error(int status, std::string_view code, std::string_view message);
  static Reply dropped();
};

struct Logged {
  std::string method;
  std::string target;                          // path and query as sent
  std::string path;                            // without the query
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;

  // The value of a header, or "" when it was not sent.
  std::string header(std::string_view name) const;
};

// How /v1/stream behaves. Frames are sent as text.
struct StreamScript {
  std::optional<int> refuse_status;   // answer the upgrade with this HTTP status instead
  std::vector<std::string> on_start;  // after the first text frame
  std::vector<std::string> on_audio;  // after the first binary frame
  std::vector<std::string> on_stop;   // after {"type":"stop"}
  bool close_after_stop = false;      // then close the stream
  std::chrono::milliseconds handshake_delay{0};
};

struct StreamFrame {
  bool text = false;
  std::string data;
};

struct StreamLog {
  std::string authorization;
  std::vector<StreamFrame> frames;
};

class Standin {
 public:
  // Listens on 127.0.0.1:`port`; port 0 lets the system choose.
  explicit Standin(std::uint16_t port = 0);
  ~Standin();
  Standin(const Standin&) = delete;
  Standin& operator=(const Standin&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:{port}"
  std::string url() const;

  // The reply to every request for `path` (query ignored) with `method`, after any queued ones.
  void on(std::string method, std::string path, Reply reply);
  // A reply used once, in the order queued, before the standing one.
  void queue(std::string method, std::string path, Reply reply);
  void stream(StreamScript script);

  // Unscripted requests get 404 with an ErrorBody of code "not_found".
  std::vector<Logged> requests() const;
  std::vector<StreamLog> streams() const;
  // Waits until `count` requests were logged, or `limit` has passed; true when they were.
  bool wait_for_requests(std::size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vesko::standin
