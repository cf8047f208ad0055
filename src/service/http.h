// The one HTTP client of the process. Every transfer runs on the client's own network thread
// ("vesko-net"), which drives libcurl's multi interface and hands each outcome back to the task
// that sent it; no transfer ever holds a thread of the blocking pool, so a slow service never
// delays the store, the files or the paste. Every request carries the program's identification
// headers; the caller adds the bearer token where the endpoint needs one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "base/runtime.h"

namespace vesko::service {

inline constexpr std::string_view kAppVersion = "0.9.0";
inline constexpr std::string_view kUserAgent = "vesko/0.9.0";

// One part of a multipart/form-data body: a plain field, or a file when `filename` is set.
struct FormPart {
  std::string name;
  std::string data;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  // When set, sent in place of `data` straight from the shared bytes, which are never copied.
  std::shared_ptr<const std::vector<std::uint8_t>> bytes = nullptr;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // None, a text (sent as `content_type`), or a multipart form.
  std::variant<std::monostate, std::string, std::vector<FormPart>> body;
  std::string content_type = "application/json";
  // In place of the client's request time-out.
  std::optional<std::chrono::milliseconds> timeout;

  Request& bearer(std::string_view token);
  Request& json(std::string text);
};

struct Response {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
};

// A request that brought no usable reply.
struct TransportError {
  enum class Kind {
    Timeout,  // the connect or the request time-out ran out
    Connect,  // name resolution, TCP or TLS set-up failed
    Refused,  // the address was not acceptable; nothing was sent
    Other,    // anything else, also a failure while the reply was being read
  };
  Kind kind = Kind::Other;
  std::string text;  // libcurl's own description, or ours for Refused
  // A status line had arrived before the failure (the body could not be read whole).
  long status = 0;
};

using Outcome = Result<Response, TransportError>;

struct ClientOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds request_timeout{180'000};
};

class HttpClient {
 public:
  // Makes no connection and loads nothing: libcurl and the network thread are started for the
  // first transfer, and when they can't be, every transfer fails with the reason.
  static Result<std::shared_ptr<HttpClient>> create(ClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Starts the transfer at once, however many others are in flight, and resumes the caller
  // with its outcome. Never throws for transport failures. When the awaiting operation is
  // cancelled (a task's cancel, the losing side of a race), the transfer ends there and then:
  // its connection is closed, its memory freed, and the wait throws operation_aborted.
  Task<Outcome> send(Request request);
  // The same, waiting on the calling thread (never the network thread's own).
  Outcome send_now(const Request& request);
  // Transfers started and not yet ended.
  std::size_t in_flight() const;

  const ClientOptions& options() const { return options_; }

  struct Shared;

 private:
  explicit HttpClient(ClientOptions options);
  // The started engine, or why it couldn't start.
  Result<Shared*, TransportError> engine();

  ClientOptions options_;
  std::once_flag engine_once_;
  // Shared with the network thread and with the cancellation hooks of waiting senders, which
  // may outlive a send. Set once, by engine(); started_ is the same, for readers that don't go
  // through engine().
  std::shared_ptr<Shared> shared_;
  std::atomic<Shared*> started_{nullptr};
  std::string engine_failure_;
  // The network thread, "vesko-net". Its function owns the loop's state; the client's end only
  // stops it.
  std::thread thread_;
};

// The client of the process; stops the process with "http client" when it cannot be built.
std::shared_ptr<HttpClient> build_http_client();

// The base address without its trailing "/" characters, followed by `path`.
std::string endpoint(std::string_view base, std::string_view path);

// Plain http:// is allowed only for this computer (127.0.0.0/8, ::1, localhost), so passwords
// and tokens never cross a network in clear text; every other address must be https://.
// Also used for ws:// and wss:// addresses. The error says why the address was refused.
Status check_transport_address(std::string_view url);

// "timed out", "connection failed", or the client's own description.
std::string describe_http_error(const TransportError& error);

// "502 Bad Gateway"; a status without a standard phrase gives "{n} <unknown status code>".
std::string status_text(long status);

}  // namespace vesko::service
