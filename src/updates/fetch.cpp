/*
 * Runs one blocking libcurl GET and collects the answer in memory. fetch has the address checked
 * before it creates a handle; curl_easy_perform then calls on_body for each chunk, and the two
 * share a Transfer on fetch's stack that holds the body, the limits and the reason for an early
 * stop. An HTTP error status such as 404 still comes back as a Fetched, so callers must look at
 * the status themselves.
 */
#include "updates/fetch.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include "service/http.h"

namespace vesko::updates {
namespace {

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

struct Transfer {
  CURL* easy = nullptr;
  const FetchLimits* limits = nullptr;
  const ChunkReport* on_chunk = nullptr;
  std::string body;
  bool too_big = false;
};

// A return value other than n makes libcurl abort, and too_big tells fetch why. The chunk that
// would cross the limit is dropped whole: with max_bytes 10 and 8 bytes held, 2 more are kept but
// 3 end the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t->limits->max_bytes && t->body.size() + n > t->limits->max_bytes) {
    t->too_big = true;
    return 0;  // ends the transfer
  }
  t->body.append(data, n);
  if (*t->on_chunk) {
    // libcurl reports -1 for an unknown length, which leaves total empty.
    curl_off_t declared = -1;
    curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
    std::optional<std::uint64_t> total;
    if (declared >= 0) total = static_cast<std::uint64_t>(declared);
    (*t->on_chunk)(n, total);
  }
  return n;
}

}  // namespace

Result<Fetched, FetchError> fetch(const std::string& url, const FetchLimits& limits,
                                  const ChunkReport& on_chunk) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  if (auto ok = service::check_transport_address(url); !ok)
    return err(FetchError{FetchError::Kind::refused, ok.error()});

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return err(FetchError{FetchError::Kind::network, "out of memory"});
  CURL* c = easy.get();
  std::array<char, CURL_ERROR_SIZE> error_buffer{};
  // libcurl keeps bare pointers to this and to the error buffer, so both must stay in place during
  // the transfer.
  Transfer t{c, &limits, &on_chunk, {}, false};

  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer.data());
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A release host may hand the file on to another server, but never over plain http.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  if (limits.total)
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total->count()));
  if (limits.stall) {
    // Stalled means slower than one byte a second over the window. libcurl counts whole seconds
    // and takes 0 as no check, hence the floor of 1: 2500 ms becomes 2 and 400 ms becomes 1.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(std::max<long long>(1, limits.stall->count() / 1000)));
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  const CURLcode code = curl_easy_perform(c);
  // Tested before the code, because the abort in on_body also surfaces as a libcurl error.
  if (t.too_big)
    return err(FetchError{FetchError::Kind::too_big,
                          fmt::format("more than {} bytes arrived", limits.max_bytes)});
  if (code != CURLE_OK) {
    std::string text = error_buffer[0] ? error_buffer.data() : curl_easy_strerror(code);
    return err(FetchError{FetchError::Kind::network, std::move(text)});
  }
  Fetched out;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  out.body = std::move(t.body);
  return out;
}

}  // namespace vesko::updates
