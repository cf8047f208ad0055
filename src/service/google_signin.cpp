// The browser does the talking to Google; this side only opens the consent page, waits for the
// redirect on a loopback port that exists for this one sign-in, and trades the code (with the
// PKCE verifier only this process knows) for the service's sign-in record.
#include "service/google_signin.h"

#include <curl/curl.h>
#include <fmt/core.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <cctype>
#include <memory>
#include <mutex>
#include <optional>

#include "base/log.h"
#include "base/markup.h"
#include "base/text.h"
#include "platform/open.h"
#include "service/api.h"
#include "service/device.h"
#include "service/pkce.h"
#include "service/service_error.h"
#include "shell/windows.h"

namespace vesko::service {

namespace {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

// Used both for a refusal on the consent page and for a cancel from this side, so the two read the
// same.
constexpr std::string_view kCancelled = "Google sign-in was cancelled.";

// The receiving end of a sign-in's cancel signal. Lives on the sign-in's strand; the handle
// reaches it only by posting there.
struct CancelState {
  // The executor passed in is the sign-in's strand, which keeps the timer's wait and its cancel
  // from running at the same time.
  explicit CancelState(asio::any_io_executor ex) : executor(ex), timer(ex) {}
  asio::any_io_executor executor;
  asio::steady_timer timer;
  // Remembers a cancel that arrives before wait_cancel starts waiting, for instance while the
  // browser is being opened. Cancelling a timer nobody waits on has no effect, so without this
  // flag the signal would be lost.
  bool fired = false;
};

// The sending end: firing it, or dropping it unfired, ends the wait as cancelled.
class CancelHandle {
 public:
  explicit CancelHandle(std::shared_ptr<CancelState> state) : state_(std::move(state)) {}
  ~CancelHandle() { fire(); }
  CancelHandle(const CancelHandle&) = delete;
  CancelHandle& operator=(const CancelHandle&) = delete;

  // Moving the state out first makes a second call, including the destructor's, do nothing. The
  // posted function holds its own shared pointer, so the state survives the handle.
  void fire() {
    if (!state_) return;
    auto state = std::move(state_);
    // The timer must not be touched from another thread, so the work is posted to the strand even
    // when the caller could run it directly.
    asio::post(state->executor, [state] {
      state->fired = true;
      state->timer.cancel();
    });
  }
  // Compares identity, not content. A handle that has fired owns nothing any more.
  bool owns(const std::shared_ptr<CancelState>& s) const { return state_ == s; }

 private:
  std::shared_ptr<CancelState> state_;
};

std::mutex slot_mutex;
// Holds the handle of the current sign-in, or null when none is waiting. Read and replace it only
// under slot_mutex, since a cancel may come from a different thread.
std::unique_ptr<CancelHandle> slot;

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Works on bytes first and reads them as UTF-8 at the end, so a character spread over several
// escapes comes together: "%C3%A9" is one letter. "a+b%2Fc" gives "a b/c", while a broken escape
// such as "%zz" or a final "%4" is kept as written.
std::string form_decode(std::string_view value) {
  std::string bytes;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < value.size() && hex_value(value[i + 1]) >= 0 &&
               hex_value(value[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(value[i + 1]) * 16 + hex_value(value[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  return decode_utf8_lossy(bytes);
}

std::string reply_bytes(int status, const std::string& page) {
  return fmt::format(
      "HTTP/1.1 {} OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
      "Cache-Control: no-store\r\nConnection: close\r\n\r\n{}",
      status, page.size(), page);
}

// Write and close errors are dropped on purpose: the sign-in's result doesn't depend on whether
// the browser got its page. The bytes are a local because asio's buffer only points at them during
// the write.
Task<void> answer(tcp::socket& socket, int status, std::string page) {
  std::string bytes = reply_bytes(status, page);
  boost::system::error_code ec;
  co_await asio::async_write(socket, asio::buffer(bytes),
                             asio::redirect_error(asio::use_awaitable, ec));
  socket.shutdown(tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

// One request head, or nothing when the client went quiet, closed early or failed.
Task<std::optional<std::string>> read_head(tcp::socket& socket) {
  std::string buffer;
  char chunk[2048];
  for (;;) {
    boost::system::error_code ec;
    std::size_t n = co_await socket.async_read_some(asio::buffer(chunk),
                                                    asio::redirect_error(asio::use_awaitable, ec));
    if (ec || n == 0) co_return std::nullopt;
    buffer.append(chunk, n);
    // The whole buffer is searched each time because the blank line may be split between two
    // reads. A head that passes 16383 bytes is returned unfinished, at most 18431 bytes long with
    // 2048-byte reads; serve needs only its first line.
    if (buffer.find("\r\n\r\n") != std::string::npos || buffer.size() > 16383) co_return buffer;
  }
}

Task<std::optional<std::string>> read_head_within(tcp::socket& socket,
                                                  std::chrono::milliseconds limit) {
  auto reading = read_head(socket);
  auto timer = sleep_for(limit);
  // The first to finish cancels the other, and index 0 means the read won. Since serve handles one
  // connection at a time, a silent one would otherwise block the real redirect.
  auto raced = co_await (std::move(reading) || std::move(timer));
  if (raced.index() == 0) co_return std::get<0>(std::move(raced));
  co_return std::nullopt;
}

// What one sign-in must keep the same from start to end: the state expected back, the verifier
// behind the challenge, and the redirect address, used in both the consent address and the code
// exchange.
struct Session {
  HttpClient& client;
  std::string base;
  std::string state;
  std::string verifier;
  std::string redirect_uri;
  GoogleTimeouts timeouts;
};

// Serves the listener one connection at a time until a callback decides the sign-in.
Task<Result<Login>> serve(tcp::acceptor& acceptor, const Session& s) {
  for (;;) {
    // A fresh socket for each turn: any "continue" below destroys it, which closes the connection,
    // with no reply unless answer has already sent one.
    tcp::socket socket(acceptor.get_executor());
    boost::system::error_code ec;
    co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return err(ec.message());
    auto head = co_await read_head_within(socket, s.timeouts.read);
    if (!head) continue;
    std::string text = decode_utf8_lossy(*head);
    std::string_view line(text);
    // From "GET /?code=abc&state=xyz HTTP/1.1" this leaves "/?code=abc&state=xyz" as the target.
    // The views point into text, which has to live as long as they do.
    line = line.substr(0, line.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto first_space = line.find(' ');
    if (first_space == std::string_view::npos || line.substr(0, first_space) != "GET") continue;
    auto rest = line.substr(first_space + 1);
    auto target = rest.substr(0, rest.find(' '));

    auto outcome = parse_callback(target, s.state);
    // Requests such as the browser's /favicon.ico, or a callback with another state, get a 404 and
    // the wait goes on.
    if (std::holds_alternative<CallbackIgnored>(outcome)) {
      std::string page = signin_page("Not found", "");
      co_await answer(socket, 404, std::move(page));
      continue;
    }
    if (std::holds_alternative<CallbackDenied>(outcome)) {
      std::string page = signin_page("Sign-in cancelled", "You can close this tab.");
      co_await answer(socket, 200, std::move(page));
      co_return err(std::string(kCancelled));
    }
    std::string code = std::get<CallbackCode>(outcome).code;
    std::string device = device_label();
    // The exchange runs before the browser is answered, so the page can show the real result.
    // Cancel and the time limit are still racing against it.
    auto login = co_await post_google_code(s.client, s.base, std::move(code), s.verifier,
                                           std::move(device), s.redirect_uri);
    if (login) {
      // The page is made before the login is moved out, as it needs the user name.
      std::string page =
          signin_page("You're signed in to Vesko",
                      fmt::format("Signed in as {}. You can close this tab.", login->username));
      co_await answer(socket, 200, std::move(page));
      co_return std::move(login).value();
    }
    const ServiceError& e = login.error();
    // One refusal gets a sentence that tells the user what to do; the others show the error's own
    // text. The page and the application receive the same words.
    std::string text_for_user =
        e.server() && e.server()->error == "google_not_linked"
            ? "This Google account isn't set up for Vesko yet. Ask whoever invited you to add it."
            : e.display();
    std::string page = signin_page("Vesko couldn't sign you in", text_for_user);
    co_await answer(socket, 200, std::move(page));
    co_return err(std::move(text_for_user));
  }
}

Task<Result<Login>> wait_cancel(std::shared_ptr<CancelState> state) {
  if (!state->fired) {
    // This expiry is never reached, so only a cancel wakes the wait. Its error code is ignored
    // because the answer is the same in every case.
    state->timer.expires_at(asio::steady_timer::time_point::max());
    boost::system::error_code ec;
    co_await state->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  co_return err(std::string(kCancelled));
}

Task<Result<Login>> wait_timeout(std::chrono::milliseconds limit) {
  co_await sleep_for(limit);
  co_return err("Google sign-in timed out. Try again.");
}

Task<Result<Login>> sign_in_body(HttpClient& client, std::string base, platform::Opener& opener,
                                 GoogleTimeouts timeouts) {
  auto config_outcome = co_await get_google_config(client, base, timeouts.config);
  // Tested before check_reply, which would otherwise turn the 404 into a general service error.
  if (config_outcome && config_outcome->status == 404)
    co_return err("This server doesn't offer Google sign-in.");
  auto config = check_reply<GoogleConfig>(config_outcome);
  if (!config) co_return err(config.error().display());
  if (!config->desktop_client_id || !config->auth_url)
    co_return err("This server doesn't offer Google sign-in.");

  auto executor = co_await asio::this_coro::executor;
  tcp::acceptor acceptor(executor);
  boost::system::error_code ec;
  // Port 0 lets the system pick a free port, and the loopback address accepts connections from
  // this computer only. In the steps below ec keeps the first failure, as each runs only if the
  // one before succeeded.
  tcp::endpoint where(asio::ip::make_address_v4("127.0.0.1"), 0);
  acceptor.open(where.protocol(), ec);
  if (!ec) acceptor.bind(where, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) co_return err(fmt::format("Couldn't start the sign-in: {}", ec.message()));
  // The redirect address needs the chosen port, so the listener must be open before the consent
  // address can be built.
  auto local = acceptor.local_endpoint(ec);
  if (ec) co_return err(ec.message());

  Session session{client,
                  base,
                  make_state(),
                  make_verifier(),
                  fmt::format("http://127.0.0.1:{}/", local.port()),
                  timeouts};
  auto url = google_auth_url(*config->auth_url, *config->desktop_client_id, session.redirect_uri,
                             challenge_of(session.verifier), session.state);
  if (!url) co_return err(std::move(url).error());

  auto cancel = std::make_shared<CancelState>(executor);
  // An earlier sign-in is ended only now, after this one has passed its own checks. The call takes
  // slot_mutex itself, so it must stay outside the lock below or it would deadlock.
  cancel_google_sign_in();
  {
    std::lock_guard lock(slot_mutex);
    slot = std::make_unique<CancelHandle>(cancel);
  }
  // Whatever ends the wait, this sign-in's own handle leaves the slot (a newer one stays).
  struct Release {
    std::shared_ptr<CancelState> mine;
    ~Release() {
      // Declared before the lock so that it is destroyed after the lock is released; the handle
      // then fires into a wait that is already over.
      std::unique_ptr<CancelHandle> taken;
      std::lock_guard lock(slot_mutex);
      if (slot && slot->owns(mine)) taken = std::move(slot);
    }
  } release{cancel};

  auto open = [&opener, target = *url] { return shell::open_external(opener, target); };
  auto opened = co_await blocking(std::move(open));
  if (!opened) co_return err(std::move(opened).error());

  // The listener has been open since before the browser started, so a redirect that came early is
  // waiting in its queue.
  auto serving = serve(acceptor, session);
  auto cancelled = wait_cancel(cancel);
  auto timed_out = wait_timeout(timeouts.wait);
  auto served_or_cancelled = std::move(serving) || std::move(cancelled);
  // All three branches give Result<Login>, errors included, so the first to finish decides and the
  // others are cancelled. The nested race yields one flat variant, which the visit below can
  // unpack without knowing the winner.
  auto raced = co_await (std::move(served_or_cancelled) || std::move(timed_out));
  acceptor.close(ec);
  co_return std::visit([](auto& r) -> Result<Login> { return std::move(r); }, raced);
}

}  // namespace

Task<Result<Login>> google_sign_in(HttpClient& client, std::string base, platform::Opener& opener,
                                   GoogleTimeouts timeouts) {
  // The cancel signal and the listener share one strand, so a cancel posted from the event-loop
  // thread is seen in order with the sign-in's own steps.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  // co_spawn builds an empty result to deliver beside an exception, and the optional makes that
  // possible whatever Result allows. The lambda must stay a named local until the task ends,
  // because its captures live in the lambda and not in the coroutine.
  auto body = [&]() -> Task<std::optional<Result<Login>>> {
    co_return co_await sign_in_body(client, std::move(base), opener, timeouts);
  };
  auto task = body();
  auto result = co_await asio::co_spawn(strand, std::move(task), asio::use_awaitable);
  co_return std::move(*result);
}

// Does nothing when no sign-in is waiting. The handle is taken out under the lock and fired after
// it, so a second call finds the slot empty.
void cancel_google_sign_in() {
  std::unique_ptr<CancelHandle> taken;
  {
    std::lock_guard lock(slot_mutex);
    taken = std::move(slot);
  }
  if (taken) taken->fire();
}

Result<std::string> google_auth_url(std::string_view auth_url, std::string_view client_id,
                                    std::string_view redirect_uri, std::string_view challenge,
                                    std::string_view state) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  std::string text(auth_url);
  if (auto code = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0); code != CURLUE_OK)
    return err(fmt::format("bad sign-in address: {}", curl_url_strerror(code)));
  // Names are written as they stand and only values are encoded, so a new name must need no
  // escaping. The challenge goes out here while the verifier stays back until the code exchange.
  const std::pair<std::string_view, std::string_view> params[] = {
      {"client_id", client_id},  {"redirect_uri", redirect_uri}, {"response_type", "code"},
      {"scope", "openid email"}, {"code_challenge", challenge},  {"code_challenge_method", "S256"},
      {"state", state},          {"prompt", "select_account"},
  };
  char* raw_scheme = nullptr;
  curl_url_get(url.get(), CURLUPART_SCHEME, &raw_scheme, 0);
  bool https = raw_scheme && std::string_view(raw_scheme) == "https";
  // Strings from curl_url_get belong to the caller and must go back through curl_free; a null one
  // is accepted.
  curl_free(raw_scheme);
  char* raw = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &raw, 0) != CURLUE_OK || !raw)
    return err("bad sign-in address");
  std::string base(raw);
  curl_free(raw);
  if (!https) return err("bad sign-in address");
  // Appended by hand: the URL reader would rewrite the escapes in lower case.
  std::string fragment;
  // The query has to come before "#", or the parameters would become part of the fragment. It is
  // cut off here and put back at the end.
  if (auto hash = base.find('#'); hash != std::string::npos) {
    fragment = base.substr(hash);
    base.erase(hash);
  }
  std::string query;
  for (const auto& [name, value] : params) {
    if (!query.empty()) query += '&';
    query += fmt::format("{}={}", name, form_encode(value));
  }
  // "/auth" gets "?", "/auth?a=1" gets "&", and "/auth?" gets nothing because its separator is
  // already there.
  char joint = base.find('?') == std::string::npos ? '?' : (base.back() == '?' ? '\0' : '&');
  if (joint) base += joint;
  return base + query + fragment;
}

std::string form_encode(std::string_view value) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned on purpose: isalnum is undefined for negative values, and the shift below would give
  // a negative index for bytes above 127.
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '*') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      // High half first: "/" is 0x2F, so it becomes "%2F".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string signin_page(std::string_view title, std::string_view message) {
  // Both texts are escaped because the message can hold a user name or the service's own words. In
  // the template, doubled braces print as single ones.
  std::string t = escape_markup(title, Quotes::escaped);
  return fmt::format(
      "<!doctype html><meta charset=utf-8><meta name=viewport "
      "content=\"width=device-width\"><title>{}</title><style>"
      "body{{font:16px system-ui,sans-serif;display:grid;place-items:center;min-height:90vh;"
      "margin:0;background:#f6f4ef;color:#1d2433}}main{{max-width:28rem;padding:2rem;text-align:"
      "center}}h1{{font-size:1.4rem}}@media(prefers-color-scheme:dark){{body{{background:#14171f;"
      "color:#e8e6e1}}}}</style><main><h1>{}</h1><p>{}</p></main>",
      t, t, escape_markup(message, Quotes::escaped));
}

Callback parse_callback(std::string_view target, std::string_view expected_state) {
  if (!target.starts_with("/?")) return CallbackIgnored{};
  std::string_view rest = target.substr(2);
  // The last of several parameters with the same name wins, and a piece without "=" is skipped.
  std::optional<std::string> code;
  std::optional<std::string> state;
  bool error = false;
  while (true) {
    auto amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    auto eq = piece.find('=');
    if (eq != std::string_view::npos) {
      auto name = piece.substr(0, eq);
      auto value = piece.substr(eq + 1);
      if (name == "code")
        code = form_decode(value);
      else if (name == "state")
        state = form_decode(value);
      else if (name == "error")
        error = true;
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  // The state is checked before anything else, so a request that lacks this sign-in's state can
  // neither finish nor cancel it. An error outranks a code, and an empty code is ignored like a
  // stray request.
  if (!state || *state != expected_state) return CallbackIgnored{};
  if (error) return CallbackDenied{};
  if (code && !code->empty()) return CallbackCode{std::move(*code)};
  return CallbackIgnored{};
}

}  // namespace vesko::service
