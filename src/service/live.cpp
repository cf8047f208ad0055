// The stream runs as one task on its own strand. Two sources feed it through one channel of
// events: a thread that waits on the recorder's blocking channels ("live-feed"), which the task
// owns and joins however it ends, and a reader coroutine that owns every read of the socket; the
// task itself owns every write. The recorder's callback never waits for the network, and the
// socket never has two reads or two writes at once.
#include "service/live.h"

#include <curl/curl.h>
#include <fmt/core.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cmath>
#include <mutex>
#include <optional>
#include <variant>

#include "base/json.h"
#include "base/log.h"
#include "records/service.h"
#include "service/http.h"

namespace vesko::service {

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

constexpr std::string_view kTarget = "vesko_lib::live";
constexpr std::size_t kFrameSamples = 1600;  // 100 ms at 16 kHz
constexpr std::string_view kSendTimedOut = "send timed out";

struct RateEvent {
  std::optional<std::uint32_t> rate;  // none: the sender went without sending
};
struct BlockEvent {
  std::vector<float> samples;
};
struct BlocksEnded {};
struct TextFrame {
  std::string text;
};
struct ReadFailed {
  std::string text;
};
struct ConnectionClosed {};
using Event =
    std::variant<RateEvent, BlockEvent, BlocksEnded, TextFrame, ReadFailed, ConnectionClosed>;
using EventChannel = asio::experimental::concurrent_channel<void(error_code, Event)>;

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

struct Address {
  bool secure = false;
  std::string host;  // without brackets
  std::string port;
  std::string host_header;
  std::string target;
};

Result<Address> parse_address(const std::string& url) {
  if (auto allowed = check_transport_address(url); !allowed) return err(allowed.error());
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (auto code = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
      code != CURLUE_OK)
    return err(curl_url_strerror(code));
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* raw = nullptr;
    if (curl_url_get(u.get(), which, &raw, 0) != CURLUE_OK || !raw) return std::nullopt;
    std::string out(raw);
    curl_free(raw);
    return out;
  };
  Address a;
  auto scheme = part(CURLUPART_SCHEME).value_or("");
  if (scheme != "ws" && scheme != "wss") return err(fmt::format("unsupported scheme {}", scheme));
  a.secure = scheme == "wss";
  auto host = part(CURLUPART_HOST);
  if (!host || host->empty()) return err("the address has no host");
  a.host_header = *host;
  a.host = *host;
  if (a.host.size() > 2 && a.host.front() == '[') a.host = a.host.substr(1, a.host.size() - 2);
  auto port = part(CURLUPART_PORT);
  a.port = port.value_or(a.secure ? "443" : "80");
  if (port) a.host_header += ":" + *port;
  a.target = part(CURLUPART_PATH).value_or("/");
  if (auto query = part(CURLUPART_QUERY)) a.target += "?" + *query;
  return a;
}

bool header_value_ok(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
}

// "live-feed": hands the rate and the recorder's blocks on to the stream's events. The stream's
// task owns it; its end closes the events and stops the feed, which wakes every wait the thread
// can be in (a receive from the recorder, a send to a full channel), so the join is a moment's.
class FeedThread {
 public:
  FeedThread(std::shared_ptr<EventChannel> events, OneshotReceiver<std::uint32_t> rate,
             Receiver<std::vector<float>> blocks)
      : events_(std::move(events)) {
    auto receivers =
        std::make_shared<std::pair<OneshotReceiver<std::uint32_t>, Receiver<std::vector<float>>>>(
            std::move(rate), std::move(blocks));
    thread_ = spawn_thread("live-feed", [events = events_, receivers, stop = stop_.token()] {
      feed(*events, receivers->first, receivers->second, stop);
    });
  }
  ~FeedThread() {
    events_->cancel();
    events_->close();
    stop_.request_stop();
    thread_.join();
  }
  FeedThread(const FeedThread&) = delete;
  FeedThread& operator=(const FeedThread&) = delete;

 private:
  static void feed(EventChannel& events, OneshotReceiver<std::uint32_t>& rate,
                   Receiver<std::vector<float>>& blocks, const StopToken& stop) {
    // Waits until the channel has taken the event (it holds 64), which its end or the feed's
    // stop cuts short. The completion runs on the stream's strand: a future's would start the
    // system executor's own threads.
    auto send = [&](Event e) {
      auto [taken_tx, taken] = make_oneshot<bool>();
      events.async_send(
          error_code{}, std::move(e),
          [tx = std::move(taken_tx)](error_code ec) mutable { std::move(tx).send(!ec); });
      auto sent = taken.recv(stop);
      return sent && *sent;  // else the stream ended; nobody reads any more
    };
    auto r = rate.recv(stop);
    if (stop.stop_requested() || !send(RateEvent{r}) || !r) return;
    while (auto block = blocks.recv(stop)) {
      if (!send(BlockEvent{std::move(*block)})) return;
    }
    if (!stop.stop_requested()) send(BlocksEnded{});
  }

  std::shared_ptr<EventChannel> events_;
  StopSource stop_;
  std::thread thread_;  // last: it starts once the rest is there
};

template <class WS>
Task<void> read_frames(std::shared_ptr<WS> ws, std::shared_ptr<EventChannel> events) {
  for (;;) {
    beast::flat_buffer buffer;
    error_code ec;
    co_await ws->async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    Event e;
    if (ec == websocket::error::closed || ec == asio::error::eof ||
        ec == ssl::error::stream_truncated) {
      e = ConnectionClosed{};
    } else if (ec) {
      e = ReadFailed{ec.message()};
    } else if (ws->got_text()) {
      e = TextFrame{beast::buffers_to_string(buffer.data())};
    } else {
      continue;  // binary frames carry nothing for us
    }
    error_code sent;
    error_code none;
    co_await events->async_send(none, std::move(e),
                                asio::redirect_error(asio::use_awaitable, sent));
    if (sent || ec) co_return;
  }
}

// What one server message does to the stream.
struct Handled {
  enum { Continue, Final, Failed } what = Continue;
  std::string text;
};

Handled handle_frame(const std::string& text, LiveTarget& target) {
  auto msg = json::parse<ServerMsg>(text);
  if (!msg) return {Handled::Failed, fmt::format("bad frame: {}", msg.error())};
  if (msg->type == "partial") {
    target.show_captions(msg->committed, msg->tentative);
    return {};
  }
  if (msg->type == "final") return {Handled::Final, msg->transcript};
  if (msg->type == "error") return {Handled::Failed, msg->message};
  return {};
}

Handled handle_event(const Event& e, LiveTarget& target) {
  if (const auto* f = std::get_if<TextFrame>(&e)) return handle_frame(f->text, target);
  if (const auto* r = std::get_if<ReadFailed>(&e)) return {Handled::Failed, r->text};
  if (std::holds_alternative<ConnectionClosed>(e)) return {Handled::Failed, "connection closed"};
  return {};
}

template <class WS>
Task<Status> write_whole(WS& ws, const std::string& data) {
  error_code ec;
  co_await ws.async_write(asio::buffer(data), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return err(ec.message());
  co_return Status{};
}

// The timer's side of a send's race. When the limit runs out it resets the connection: the
// write then ends at once in whatever layer it waits (the TLS one too), and the kernel doesn't
// keep offering the unsent audio to a peer that doesn't read, as a graceful close would.
template <class WS>
Task<void> reset_after(WS& ws, std::chrono::milliseconds limit) {
  co_await sleep_for(limit);
  auto& socket = beast::get_lowest_layer(ws).socket();
  error_code ignored;
  socket.set_option(asio::socket_base::linger(true, 0), ignored);
  socket.close(ignored);
}

// A service that stops reading fills the socket's buffers, and a write would then wait for
// ever: each one has its limit. The race ends only once the losing side has given up, so
// nothing is left running on the socket.
template <class WS>
Task<Status> write_frame(WS& ws, bool text, const std::string& data,
                         std::chrono::milliseconds limit) {
  ws.text(text);
  auto writing = write_whole(ws, data);
  auto expiry = reset_after(ws, limit);
  auto raced = co_await (std::move(writing) || std::move(expiry));
  if (raced.index() == 1) co_return err(std::string(kSendTimedOut));
  co_return std::get<0>(std::move(raced));
}

template <class WS>
Task<Result<std::string>> handshake(WS& ws, const Address& a, std::string authorization) {
  ws.set_option(websocket::stream_base::decorator([authorization](websocket::request_type& req) {
    req.erase(http::field::user_agent);
    req.set(http::field::authorization, authorization);
  }));
  websocket::response_type response;
  error_code ec;
  co_await ws.async_handshake(response, a.host_header, a.target,
                              asio::redirect_error(asio::use_awaitable, ec));
  if (ec == websocket::error::upgrade_declined)
    co_return err(
        fmt::format("server refused the stream ({})", status_text(response.result_int())));
  if (ec) co_return err(ec.message());
  co_return std::string();
}

Task<Result<std::string>> connect_tcp(beast::tcp_stream& stream, const Address& a) {
  tcp::resolver resolver(co_await asio::this_coro::executor);
  error_code ec;
  auto found = co_await resolver.async_resolve(a.host, a.port,
                                               asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return err(ec.message());
  co_await stream.async_connect(found, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return err(ec.message());
  co_return std::string();
}

using PlainWs = websocket::stream<beast::tcp_stream>;
using SecureWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

Task<Result<std::string>> open_plain(PlainWs& ws, const Address& a, std::string auth) {
  auto connected = co_await connect_tcp(beast::get_lowest_layer(ws), a);
  if (!connected) co_return connected;
  co_return co_await handshake(ws, a, std::move(auth));
}

Task<Result<std::string>> open_secure(SecureWs& ws, const Address& a, std::string auth) {
  auto connected = co_await connect_tcp(beast::get_lowest_layer(ws), a);
  if (!connected) co_return connected;
  auto& tls = ws.next_layer();
  if (!SSL_set_tlsext_host_name(tls.native_handle(), a.host.c_str()))
    co_return err("the TLS session could not be set up");
  tls.set_verify_mode(ssl::verify_peer);
  tls.set_verify_callback(ssl::host_name_verification(a.host));
  error_code ec;
  co_await tls.async_handshake(ssl::stream_base::client,
                               asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return err(ec.message());
  co_return co_await handshake(ws, a, std::move(auth));
}

// Wrapped so that the awaitable operators don't flatten the event's own alternatives into theirs.
struct Received {
  Event event;
};
Task<Received> next_event(EventChannel& events) {
  Event e = co_await events.async_receive(asio::use_awaitable);
  co_return Received{std::move(e)};
}

template <class WS>
Task<Result<std::string>> run_stream(std::shared_ptr<WS> ws, const LiveOptions& options,
                                     LiveTarget& target, OneshotReceiver<std::uint32_t> rate,
                                     Receiver<std::vector<float>> blocks, LiveTimeouts timeouts) {
  auto executor = co_await asio::this_coro::executor;
  auto events = std::make_shared<EventChannel>(executor, 64);
  // However the task ends (also when it is aborted), the socket and the channel close, which
  // ends the reader; the feed thread, made below, is joined before that.
  struct Closer {
    std::shared_ptr<WS> ws;
    std::shared_ptr<EventChannel> events;
    ~Closer() {
      error_code ec;
      beast::get_lowest_layer(*ws).socket().close(ec);
      events->cancel();
      events->close();
    }
  } closer{ws, events};

  // Every argument of a co_await below is named first: g++ 12 destroys temporaries of an
  // awaited call twice.
  std::string start_frame = stream_start_frame(options.options);
  if (auto sent = co_await write_frame(*ws, true, start_frame, timeouts.send); !sent)
    co_return err(sent.error());

  FeedThread feed(events, std::move(rate), std::move(blocks));

  auto first = co_await events->async_receive(asio::use_awaitable);
  const auto* rate_event = std::get_if<RateEvent>(&first);
  if (!rate_event || !rate_event->rate) co_return err("microphone didn't start");
  auto made = target.new_resampler(*rate_event->rate);
  if (!made) co_return err(made.error());
  std::unique_ptr<LiveResampler> resampler = std::move(made).value();

  asio::co_spawn(executor, read_frames(ws, events), asio::detached);

  std::vector<float> pending;
  pending.reserve(2 * kFrameSamples);
  for (bool streaming = true; streaming;) {
    Event e = co_await events->async_receive(asio::use_awaitable);
    if (auto* block = std::get_if<BlockEvent>(&e)) {
      auto out = resampler->feed(block->samples);
      if (!out) co_return err(out.error());
      pending.insert(pending.end(), out->begin(), out->end());
      if (pending.size() >= kFrameSamples) {
        std::string frame = pcm16_frame(pending);
        if (auto sent = co_await write_frame(*ws, false, frame, timeouts.send); !sent)
          co_return err(sent.error());
        pending.clear();
      }
    } else if (std::holds_alternative<BlocksEnded>(e)) {
      streaming = false;
    } else {
      auto handled = handle_event(e, target);
      if (handled.what == Handled::Final) co_return std::move(handled.text);
      if (handled.what == Handled::Failed) co_return err(std::move(handled.text));
    }
  }

  auto rest = resampler->flush();
  if (!rest) co_return err(rest.error());
  pending.insert(pending.end(), rest->begin(), rest->end());
  const auto ending_send = std::min(timeouts.send, timeouts.final_wait);
  if (!pending.empty()) {
    std::string frame = pcm16_frame(pending);
    if (auto sent = co_await write_frame(*ws, false, frame, ending_send); !sent)
      co_return err(sent.error());
  }
  const std::string stop_frame = R"({"type":"stop"})";
  if (auto sent = co_await write_frame(*ws, true, stop_frame, ending_send); !sent)
    co_return err(sent.error());

  auto deadline = std::chrono::steady_clock::now() + timeouts.final_wait;
  for (;;) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
      co_return err("timed out waiting for the final transcript");
    auto next = next_event(*events);
    auto limit = sleep_for(left);
    auto raced = co_await (std::move(next) || std::move(limit));
    if (raced.index() == 1) co_return err("timed out waiting for the final transcript");
    auto handled = handle_event(std::get<0>(raced).event, target);
    if (handled.what == Handled::Final) co_return std::move(handled.text);
    if (handled.what == Handled::Failed) co_return err(std::move(handled.text));
  }
}

template <class WS, class Open>
Task<Result<std::string>> connect_and_run(std::shared_ptr<WS> ws, Open open, const Address& a,
                                          std::string auth, const LiveOptions& options,
                                          LiveTarget& target, OneshotReceiver<std::uint32_t> rate,
                                          Receiver<std::vector<float>> blocks,
                                          LiveTimeouts timeouts) {
  auto opening = open(*ws, a, std::move(auth));
  auto limit = sleep_for(timeouts.connect);
  auto raced = co_await (std::move(opening) || std::move(limit));
  Result<std::string> opened =
      raced.index() == 1 ? err("connect timed out") : std::get<0>(std::move(raced));
  if (!opened) {
    target.unavailable(opened.error());
    co_return opened;
  }
  co_return co_await run_stream(ws, options, target, std::move(rate), std::move(blocks), timeouts);
}

Task<Result<std::string>> live_body(LiveOptions options, LiveTarget& target,
                                    OneshotReceiver<std::uint32_t> rate,
                                    Receiver<std::vector<float>> blocks, LiveTimeouts timeouts) {
  auto address = parse_address(stream_url(options.server_url));
  if (!address) co_return err(std::move(address).error());
  const std::string auth = "Bearer " + options.token;
  if (!header_value_ok(auth)) co_return err("bad token");
  auto executor = co_await asio::this_coro::executor;
  if (!address->secure) {
    auto ws = std::make_shared<PlainWs>(executor);
    co_return co_await connect_and_run(ws, &open_plain, *address, std::move(auth), options, target,
                                       std::move(rate), std::move(blocks), timeouts);
  }
  ssl::context tls(ssl::context::tls_client);
  tls.set_default_verify_paths();
  tls.set_verify_mode(ssl::verify_peer);
  auto ws = std::make_shared<SecureWs>(executor, tls);
  co_return co_await connect_and_run(ws, &open_secure, *address, std::move(auth), options, target,
                                     std::move(rate), std::move(blocks), timeouts);
}

// The outcome travels once, from the task to whoever awaits it.
struct OutcomeBox {
  bool ok = false;
  std::string text;
};
using OutcomeChannel = asio::experimental::concurrent_channel<void(error_code, OutcomeBox)>;

class LiveStreamImpl final : public LiveStream {
 public:
  LiveStreamImpl() : channel_(std::make_shared<OutcomeChannel>(io().get_executor(), 1)) {}
  void abort() override { handle.request_stop(); }
  Task<Result<std::string>> outcome() override {
    auto [ec, box] = co_await channel_->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return err("live captions ended without a result");
    if (!box.ok) co_return err(std::move(box.text));
    co_return std::move(box.text);
  }
  std::shared_ptr<OutcomeChannel> channel() const { return channel_; }
  TaskHandle handle;

 private:
  std::shared_ptr<OutcomeChannel> channel_;
};

}  // namespace

std::string stream_url(std::string_view server_url) {
  std::string url(server_url);
  if (auto at = url.find("https://"); at != std::string::npos) url.replace(at, 8, "wss://");
  if (auto at = url.find("http://"); at != std::string::npos) url.replace(at, 7, "ws://");
  return url + "/v1/stream";
}

std::string pcm16_frame(std::span<const float> samples) {
  std::string out;
  out.resize(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    float s = samples[i];
    if (std::isnan(s)) s = 0.0f;
    double scaled =
        std::clamp(static_cast<double>(std::clamp(s, -1.0f, 1.0f)) * 32768.0, -32768.0, 32767.0);
    auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::trunc(scaled)));
    out[2 * i] = static_cast<char>(v & 0xff);
    out[2 * i + 1] = static_cast<char>(v >> 8);
  }
  return out;
}

Task<Result<std::string>> live_captions_task(LiveOptions options,
                                             std::shared_ptr<LiveTarget> target,
                                             OneshotReceiver<std::uint32_t> rate,
                                             Receiver<std::vector<float>> blocks,
                                             LiveTimeouts timeouts) {
  // An abort ends whatever wait the stream is in with that wait's own exception (a cancelled
  // receive, a race whose sides were both cancelled); it is caught here so the abort below is
  // told apart from a failure.
  Result<std::string> result = err(std::string());
  try {
    auto body =
        live_body(std::move(options), *target, std::move(rate), std::move(blocks), timeouts);
    result = co_await std::move(body);
  } catch (...) {
    result = err(describe_exception(std::current_exception()));
  }
  // An abort is the dictation's decision, not a failure of the stream.
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none)
    co_return err("live captions were stopped");
  if (!result) log::warn(kTarget, "live captions unavailable: {}", result.error());
  co_return result;
}

std::shared_ptr<LiveStream> start_live_captions(LiveOptions options,
                                                std::shared_ptr<LiveTarget> target,
                                                OneshotReceiver<std::uint32_t> rate,
                                                Receiver<std::vector<float>> blocks,
                                                LiveTimeouts timeouts) {
  auto stream = std::make_shared<LiveStreamImpl>();
  auto run = [](std::shared_ptr<OutcomeChannel> channel, LiveOptions options,
                std::shared_ptr<LiveTarget> target, OneshotReceiver<std::uint32_t> rate,
                Receiver<std::vector<float>> blocks, LiveTimeouts timeouts) -> Task<void> {
    // An aborted task never reaches the send: the closed channel tells the waiter instead.
    struct CloseUnlessSent {
      std::shared_ptr<OutcomeChannel> channel;
      bool sent = false;
      ~CloseUnlessSent() {
        if (!sent) channel->close();
      }
    } guard{channel};
    auto result = co_await live_captions_task(std::move(options), std::move(target),
                                              std::move(rate), std::move(blocks), timeouts);
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return;
    OutcomeBox box = result ? OutcomeBox{true, std::move(result).value()}
                            : OutcomeBox{false, std::move(result).error()};
    guard.sent = channel->try_send(error_code{}, std::move(box));
  };
  stream->handle = spawn(run(stream->channel(), std::move(options), std::move(target),
                             std::move(rate), std::move(blocks), timeouts),
                         "live-captions");
  return stream;
}

}  // namespace vesko::service
