// The updater's transfers: one GET at a time on the calling thread, with a call per received
// chunk so that a download can report its progress. Addresses must be https://, or http://
// for this computer only; redirects are followed to https:// addresses alone.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"

namespace vesko::updates {

struct FetchLimits {
  // Whole-request limit, for small documents such as the manifest.
  std::optional<std::chrono::milliseconds> total;
  // Give up when nothing arrives for this long, for downloads whose length has no bound in time.
  std::optional<std::chrono::milliseconds> stall;
  std::chrono::milliseconds connect{15'000};
  std::size_t max_bytes = 0;  // 0: no limit
};

struct Fetched {
  long status = 0;
  std::string body;
};

struct FetchError {
  enum class Kind {
    refused,  // the address was not acceptable; nothing was sent
    network,  // the connection or the transfer failed
    too_big,  // more than max_bytes arrived
  };
  Kind kind = Kind::network;
  std::string text;
};

// Per chunk: the chunk's length and the declared total length, when the response gave one.
using ChunkReport = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;

Result<Fetched, FetchError> fetch(const std::string& url, const FetchLimits& limits,
                                  const ChunkReport& on_chunk = {});

}  // namespace vesko::updates
