// libcurl behind the client: one multi handle on one thread runs every transfer of the process
// side by side, however long each takes, and one CURLSH shares connections, DNS answers and
// TLS sessions among them, so requests reuse open connections per host.
//
// Work crosses to the network thread by posting: a sender prepares its easy handle on its own
// thread, queues it under `mu` and wakes the thread; a cancel queues the transfer's id the
// same way. Everything else (the multi handle, the running transfers) belongs to the network
// thread alone. A transfer's outcome goes back to the sender's own executor.
#include "service/http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/system/error_code.hpp>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/bell.h"
#include "base/log.h"
#include "base/panic.h"

namespace vesko::service {

namespace {

constexpr std::string_view kTarget = "vesko_lib::api";
using boost::system::error_code;

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlStrDeleter {
  void operator()(char* s) const { curl_free(s); }
};
using CurlStr = std::unique_ptr<char, CurlStrDeleter>;

std::once_flag global_init_once;
CURLcode global_init_code = CURLE_OK;

size_t on_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
  std::string_view line(data, size * count);
  // A new status line (after a 100 Continue or a redirect) starts a new header block.
  if (line.starts_with("HTTP/")) headers->clear();
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
      value.remove_suffix(1);
    headers->emplace_back(std::move(name), std::string(value));
  }
  return size * count;
}

bool is_loopback_host(std::string_view host) {
  std::string lower(host);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "localhost" || lower == "localhost.") return true;
  if (lower == "[::1]") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, lower.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  return false;
}

TransportError::Kind classify(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return TransportError::Kind::Timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_ENGINE_INITFAILED:
      return TransportError::Kind::Connect;
    default:
      return TransportError::Kind::Other;
  }
}

TransportError other_error(std::string text) {
  return TransportError{TransportError::Kind::Other, std::move(text), 0};
}

// Where libcurl reads a part sent from shared bytes; the request keeps the bytes alive.
struct PartReader {
  const std::vector<std::uint8_t>* bytes = nullptr;
  std::size_t at = 0;

  static size_t read(char* out, size_t size, size_t count, void* user) {
    auto* r = static_cast<PartReader*>(user);
    const std::size_t n = std::min(size * count, r->bytes->size() - r->at);
    if (n > 0) std::memcpy(out, r->bytes->data() + r->at, n);
    r->at += n;
    return n;
  }
  static int seek(void* user, curl_off_t offset, int origin) {
    auto* r = static_cast<PartReader*>(user);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > r->bytes->size())
      return CURL_SEEKFUNC_CANTSEEK;
    r->at = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
  }
};

// Called once, on the network thread, with the outcome; operation_aborted when cancelled.
using Completion = std::function<void(error_code, Outcome)>;

// One transfer from its preparation to its outcome. The members libcurl points at live here;
// `easy` is declared last so it goes first, before the header list and the form it uses.
struct Transfer {
  std::uint64_t id = 0;
  Request request;  // a text body is sent from here
  std::vector<std::unique_ptr<PartReader>> readers;
  std::unique_ptr<curl_slist, SlistDeleter> header_list;
  std::unique_ptr<curl_mime, MimeDeleter> mime;
  std::array<char, CURL_ERROR_SIZE> error_buffer{};
  Response response;
  Completion done;
  std::unique_ptr<CURL, EasyDeleter> easy;
};

Outcome outcome_of(Transfer& t, CURLcode code) {
  curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &t.response.status);
  if (code != CURLE_OK) {
    std::string text =
        t.error_buffer[0] ? std::string(t.error_buffer.data()) : curl_easy_strerror(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return err(TransportError{classify(code), std::move(text), t.response.status});
  }
  return std::move(t.response);
}

struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

}  // namespace

// What the client, the cancel hooks of waiting senders and the network thread share: the
// connection cache and the inbox of the network thread. Whichever of them lets go last frees
// it, so it may end on any thread; nothing that runs after that reaches into it.
struct HttpClient::Shared {
  CURLSH* share = nullptr;
  // One lock per kind of shared data, as libcurl asks: the share's callbacks name the kind.
  // libcurl takes them inside a transfer's own calls, never with `mu` held.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  // Guards the fields below; taken for a moment by senders and by the network thread, never
  // while libcurl runs or a completion is called.
  std::mutex mu;
  std::vector<std::unique_ptr<Transfer>> incoming;
  std::vector<std::uint64_t> cancels;
  bool stopping = false;
  // The network thread's multi handle, which it owns and cleans up once it has set
  // `stopping`: it is only woken under `mu` and while `stopping` is false.
  CURLM* multi = nullptr;

  std::atomic<std::uint64_t> next_id{1};
  std::atomic<std::size_t> in_flight{0};

  ~Shared() {
    if (share) curl_share_cleanup(share);
  }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[data].unlock();
  }

  // Hands a prepared transfer to the network thread; after the client has stopped it ends at
  // once with an error.
  void start(std::unique_ptr<Transfer> t) {
    ++in_flight;
    {
      std::lock_guard lock(mu);
      if (!stopping) {
        incoming.push_back(std::move(t));
        curl_multi_wakeup(multi);
        return;
      }
    }
    finish(*t, {}, err(other_error("the connection was closed")));
  }

  void cancel(std::uint64_t id) {
    std::lock_guard lock(mu);
    if (stopping) return;
    cancels.push_back(id);
    curl_multi_wakeup(multi);
  }

  // The client's end: the network thread ends its transfers and then itself.
  void stop() {
    std::lock_guard lock(mu);
    if (stopping) return;
    stopping = true;
    curl_multi_wakeup(multi);
  }

  void finish(Transfer& t, error_code ec, Outcome outcome) {
    Completion done = std::move(t.done);
    if (--in_flight == 0) ending_bell().ring();
    if (done) done(ec, std::move(outcome));
  }
};

namespace {

// The network thread's own state: the multi handle and the running transfers. The thread's
// function owns it, so a completion that ends the client on this thread (its last reference
// dropped inside finish()) leaves all of it in place for the loop to return into.
class NetworkLoop {
 public:
  NetworkLoop(std::shared_ptr<HttpClient::Shared> shared,
              std::unique_ptr<CURLM, MultiDeleter> multi)
      : shared_(std::move(shared)), multi_(std::move(multi)) {}

  void run() {
    try {
      loop();
    } catch (...) {
      log::error(kTarget, "the network thread stopped: {}",
                 describe_exception(std::current_exception()));
    }
    std::vector<std::unique_ptr<Transfer>> left;
    {
      std::lock_guard lock(shared_->mu);
      shared_->stopping = true;
      left = std::move(shared_->incoming);
    }
    for (auto& t : left) shared_->finish(*t, {}, err(other_error("the connection was closed")));
    std::vector<std::uint64_t> ids;
    for (const auto& [id, t] : running_) ids.push_back(id);
    for (auto id : ids) {
      auto t = take(id);
      shared_->finish(*t, {}, err(other_error("the connection was closed")));
    }
  }

 private:
  // Takes a running transfer out of the multi handle; its connection closes with its handle
  // unless the transfer had ended cleanly.
  std::unique_ptr<Transfer> take(std::uint64_t id) {
    auto it = running_.find(id);
    if (it == running_.end()) return nullptr;
    auto t = std::move(it->second);
    running_.erase(it);
    curl_multi_remove_handle(multi_.get(), t->easy.get());
    return t;
  }

  void loop() {
    CURLM* multi = multi_.get();
    for (;;) {
      std::vector<std::unique_ptr<Transfer>> added;
      std::vector<std::uint64_t> cancelled;
      {
        std::lock_guard lock(shared_->mu);
        if (shared_->stopping) return;
        added.swap(shared_->incoming);
        cancelled.swap(shared_->cancels);
      }
      for (auto& t : added) {
        if (auto code = curl_multi_add_handle(multi, t->easy.get()); code != CURLM_OK) {
          shared_->finish(*t, {}, err(other_error(curl_multi_strerror(code))));
          continue;
        }
        const std::uint64_t id = t->id;
        running_.emplace(id, std::move(t));
      }
      // A cancel for a transfer that has already ended finds nothing: its outcome is on its
      // way to the sender, who is told that instead.
      for (auto id : cancelled) {
        if (auto t = take(id))
          shared_->finish(*t, asio::error::operation_aborted, err(other_error("cancelled")));
      }

      int still_running = 0;
      if (auto code = curl_multi_perform(multi, &still_running); code != CURLM_OK)
        log::warn(kTarget, "running transfers: {}", curl_multi_strerror(code));
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        const CURLcode result = message->data.result;
        Transfer* raw = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &raw);
        if (!raw) continue;
        if (auto t = take(raw->id)) {
          Outcome outcome = outcome_of(*t, result);
          shared_->finish(*t, {}, std::move(outcome));
        }
      }
      // Returns early for libcurl's own time-outs and for curl_multi_wakeup.
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }

  // Declared first so it goes last: the transfers' easy handles use its connection cache.
  std::shared_ptr<HttpClient::Shared> shared_;
  std::unique_ptr<CURLM, MultiDeleter> multi_;
  std::unordered_map<std::uint64_t, std::unique_ptr<Transfer>> running_;
};

}  // namespace

Request& Request::bearer(std::string_view token) {
  headers.emplace_back("authorization", fmt::format("Bearer {}", token));
  return *this;
}

Request& Request::json(std::string text) {
  body = std::move(text);
  return *this;
}

namespace {

// libcurl, the connection cache and the network thread, made for the first transfer: most
// starts of the program send nothing for a while, and loading the HTTP library is part of it.
Result<std::shared_ptr<HttpClient::Shared>> start_engine(std::thread& thread) {
  std::call_once(global_init_once, [] { global_init_code = curl_global_init(CURL_GLOBAL_ALL); });
  if (global_init_code != CURLE_OK) return err(curl_easy_strerror(global_init_code));
  auto shared = std::make_shared<HttpClient::Shared>();
  shared->share = curl_share_init();
  if (!shared->share) return err("the connection cache could not be made");
  curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, &HttpClient::Shared::lock);
  curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, &HttpClient::Shared::unlock);
  curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared.get());
  for (auto data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
    if (auto code = curl_share_setopt(shared->share, CURLSHOPT_SHARE, data); code != CURLSHE_OK)
      return err(curl_share_strerror(code));
  }
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!multi) return err("the transfer engine could not be made");
  shared->multi = multi.get();
  auto loop = std::make_shared<NetworkLoop>(shared, std::move(multi));
  thread = spawn_thread("vesko-net", [loop] { loop->run(); });
  return shared;
}

}  // namespace

Result<std::shared_ptr<HttpClient>> HttpClient::create(ClientOptions options) {
  return std::shared_ptr<HttpClient>(new HttpClient(options));
}

HttpClient::HttpClient(ClientOptions options) : options_(options) {}

Result<HttpClient::Shared*, TransportError> HttpClient::engine() {
  std::call_once(engine_once_, [this] {
    auto started = start_engine(thread_);
    if (started) {
      shared_ = std::move(started).value();
      started_.store(shared_.get(), std::memory_order_release);
    } else {
      engine_failure_ = std::move(started).error();
      log::error(kTarget, "the HTTP client couldn't start: {}", engine_failure_);
    }
  });
  if (!shared_) return err(other_error(engine_failure_));
  return shared_.get();
}

HttpClient::~HttpClient() {
  if (!shared_) return;
  shared_->stop();
  // The last reference can drop on the network thread itself, inside a completion: the loop
  // owns what it uses and ends on its own once it returns there. From any other thread the
  // wait lets every outcome reach its sender before the client is gone.
  if (thread_.get_id() == std::this_thread::get_id()) {
    // Detached: a thread can't join itself, and its function owns all the loop touches.
    thread_.detach();
  } else {
    thread_.join();
  }
}

std::shared_ptr<HttpClient> build_http_client() {
  auto client = HttpClient::create();
  if (!client) fatal("http client");
  return std::move(client).value();
}

std::size_t HttpClient::in_flight() const {
  const Shared* shared = started_.load(std::memory_order_acquire);
  return shared ? shared->in_flight.load() : 0;
}

namespace {

// The easy handle of one request, made on the sender's thread. A refused address is the only
// request that never reaches the network thread.
Result<std::unique_ptr<Transfer>, TransportError> prepare(Request request, CURLSH* share,
                                                          const ClientOptions& options) {
  if (auto ok = check_transport_address(request.url); !ok)
    return err(TransportError{TransportError::Kind::Refused, ok.error(), 0});

  auto t = std::make_unique<Transfer>();
  t->request = std::move(request);
  t->easy.reset(curl_easy_init());
  if (!t->easy) return err(other_error("out of memory"));
  CURL* c = t->easy.get();
  const Request& r = t->request;

  curl_easy_setopt(c, CURLOPT_PRIVATE, t.get());
  curl_easy_setopt(c, CURLOPT_SHARE, share);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, t->error_buffer.data());
  curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(r.timeout.value_or(options.request_timeout).count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t->response.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t->response.headers);

  curl_slist* raw_headers = nullptr;
  auto add_header = [&](const std::string& line) {
    raw_headers = curl_slist_append(raw_headers, line.c_str());
  };
  add_header(fmt::format("x-vesko-app: {}", kAppVersion));
  // Without this libcurl pauses larger uploads for a "100 Continue" that many servers never send.
  add_header("Expect:");
  for (const auto& [name, value] : r.headers) add_header(fmt::format("{}: {}", name, value));

  if (const auto* text = std::get_if<std::string>(&r.body)) {
    add_header("content-type: " + r.content_type);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text->size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, text->data());
  } else if (const auto* parts = std::get_if<std::vector<FormPart>>(&r.body)) {
    t->mime.reset(curl_mime_init(c));
    for (const auto& part : *parts) {
      curl_mimepart* p = curl_mime_addpart(t->mime.get());
      curl_mime_name(p, part.name.c_str());
      if (part.bytes) {
        auto& reader = t->readers.emplace_back(std::make_unique<PartReader>());
        reader->bytes = part.bytes.get();
        curl_mime_data_cb(p, static_cast<curl_off_t>(part.bytes->size()), &PartReader::read,
                          &PartReader::seek, nullptr, reader.get());
      } else {
        curl_mime_data(p, part.data.data(), part.data.size());
      }
      if (part.filename) curl_mime_filename(p, part.filename->c_str());
      if (part.content_type) curl_mime_type(p, part.content_type->c_str());
    }
    curl_easy_setopt(c, CURLOPT_MIMEPOST, t->mime.get());
  }
  t->header_list.reset(raw_headers);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, t->header_list.get());
  // Set after the body: POSTFIELDS and MIMEPOST switch the method to POST themselves.
  if (r.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (r.method == "POST") {
    if (std::holds_alternative<std::monostate>(r.body)) {
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, 0L);
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
    }
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }
  return t;
}

}  // namespace

Task<Outcome> HttpClient::send(Request request) {
  auto running = engine();
  if (!running) co_return err(std::move(running).error());
  auto prepared = prepare(std::move(request), shared_->share, options_);
  if (!prepared) co_return err(std::move(prepared).error());
  auto transfer = std::move(prepared).value();
  transfer->id = shared_->next_id++;
  // Holds no reference of its own: the initiation may be kept until the wait ends, and the
  // client must be able to end (and end its transfers) meanwhile.
  auto initiate = [shared = shared_.get(), weak = std::weak_ptr<Shared>(shared_)](
                      auto handler, std::unique_ptr<Transfer> t) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto executor = asio::get_associated_executor(handler);
    auto owned = std::make_shared<decltype(handler)>(std::move(handler));
    t->done = [owned, executor, slot](error_code ec, Outcome outcome) mutable {
      asio::post(executor, [owned, slot, ec, outcome = std::move(outcome)]() mutable {
        // The slot is the sender's again for its next wait; a late cancel must not reach us.
        if (slot.is_connected()) slot.clear();
        std::move (*owned)(ec, std::move(outcome));
      });
    };
    const std::uint64_t id = t->id;
    shared->start(std::move(t));
    // Runs on the sender's executor, as the completion does, so the two never cross.
    if (slot.is_connected()) {
      slot.assign([weak, id](asio::cancellation_type) {
        if (auto s = weak.lock()) s->cancel(id);
      });
    }
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(error_code, Outcome)>(
      std::move(initiate), asio::use_awaitable, std::move(transfer));
}

Outcome HttpClient::send_now(const Request& request) {
  if (auto running = engine(); !running) return err(std::move(running).error());
  auto prepared = prepare(request, shared_->share, options_);
  if (!prepared) return err(std::move(prepared).error());
  auto transfer = std::move(prepared).value();
  transfer->id = shared_->next_id++;
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  transfer->done = [promise](error_code, Outcome outcome) {
    promise->set_value(std::move(outcome));
  };
  shared_->start(std::move(transfer));
  return future.get();
}

std::string endpoint(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url(base);
  url += path;
  return url;
}

Status check_transport_address(std::string_view url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return err("out of memory");
  std::string text(url);
  if (auto code = curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
      code != CURLUE_OK) {
    return err(fmt::format("bad address: {}", curl_url_strerror(code)));
  }
  char* raw_scheme = nullptr;
  char* raw_host = nullptr;
  curl_url_get(parsed.get(), CURLUPART_SCHEME, &raw_scheme, 0);
  CurlStr scheme(raw_scheme);
  curl_url_get(parsed.get(), CURLUPART_HOST, &raw_host, 0);
  CurlStr host(raw_host);
  std::string_view s = scheme ? scheme.get() : "";
  if (s == "https" || s == "wss") return {};
  if ((s == "http" || s == "ws") && host && is_loopback_host(host.get())) return {};
  return err("only https:// addresses may be used for a server on another computer");
}

std::string describe_http_error(const TransportError& error) {
  switch (error.kind) {
    case TransportError::Kind::Timeout:
      return "timed out";
    case TransportError::Kind::Connect:
      return "connection failed";
    default:
      return error.text;
  }
}

std::string status_text(long status) {
  const char* phrase = nullptr;
  switch (status) {
    // clang-format off
    case 100: phrase = "Continue"; break;
    case 101: phrase = "Switching Protocols"; break;
    case 102: phrase = "Processing"; break;
    case 103: phrase = "Early Hints"; break;
    case 200: phrase = "OK"; break;
    case 201: phrase = "Created"; break;
    case 202: phrase = "Accepted"; break;
    case 203: phrase = "Non Authoritative Information"; break;
    case 204: phrase = "No Content"; break;
    case 205: phrase = "Reset Content"; break;
    case 206: phrase = "Partial Content"; break;
    case 207: phrase = "Multi-Status"; break;
    case 208: phrase = "Already Reported"; break;
    case 226: phrase = "IM Used"; break;
    case 300: phrase = "Multiple Choices"; break;
    case 301: phrase = "Moved Permanently"; break;
    case 302: phrase = "Found"; break;
    case 303: phrase = "See Other"; break;
    case 304: phrase = "Not Modified"; break;
    case 305: phrase = "Use Proxy"; break;
    case 307: phrase = "Temporary Redirect"; break;
    case 308: phrase = "Permanent Redirect"; break;
    case 400: phrase = "Bad Request"; break;
    case 401: phrase = "Unauthorized"; break;
    case 402: phrase = "Payment Required"; break;
    case 403: phrase = "Forbidden"; break;
    case 404: phrase = "Not Found"; break;
    case 405: phrase = "Method Not Allowed"; break;
    case 406: phrase = "Not Acceptable"; break;
    case 407: phrase = "Proxy Authentication Required"; break;
    case 408: phrase = "Request Timeout"; break;
    case 409: phrase = "Conflict"; break;
    case 410: phrase = "Gone"; break;
    case 411: phrase = "Length Required"; break;
    case 412: phrase = "Precondition Failed"; break;
    case 413: phrase = "Payload Too Large"; break;
    case 414: phrase = "URI Too Long"; break;
    case 415: phrase = "Unsupported Media Type"; break;
    case 416: phrase = "Range Not Satisfiable"; break;
    case 417: phrase = "Expectation Failed"; break;
    case 418: phrase = "I'm a teapot"; break;
    case 421: phrase = "Misdirected Request"; break;
    case 422: phrase = "Unprocessable Entity"; break;
    case 423: phrase = "Locked"; break;
    case 424: phrase = "Failed Dependency"; break;
    case 426: phrase = "Upgrade Required"; break;
    case 428: phrase = "Precondition Required"; break;
    case 429: phrase = "Too Many Requests"; break;
    case 431: phrase = "Request Header Fields Too Large"; break;
    case 451: phrase = "Unavailable For Legal Reasons"; break;
    case 500: phrase = "Internal Server Error"; break;
    case 501: phrase = "Not Implemented"; break;
    case 502: phrase = "Bad Gateway"; break;
    case 503: phrase = "Service Unavailable"; break;
    case 504: phrase = "Gateway Timeout"; break;
    case 505: phrase = "HTTP Version Not Supported"; break;
    case 506: phrase = "Variant Also Negotiates"; break;
    case 507: phrase = "Insufficient Storage"; break;
    case 508: phrase = "Loop Detected"; break;
    case 510: phrase = "Not Extended"; break;
    case 511: phrase = "Network Authentication Required"; break;
      // clang-format on
  }
  return fmt::format("{} {}", status, phrase ? phrase : "<unknown status code>");
}

}  // namespace vesko::service
