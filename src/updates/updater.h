// The updater: asks the update endpoint for the newest release, downloads the archive of both
// executables it names (updates/archive.h), and holds the download to the maker's signature before
// anyone may write it anywhere.
//
// The endpoint answers with a manifest:
//   {"version": "0.9.1", "notes": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<Base64 of the
//    .minisig>"}}}
// or with 204 No Content when it has nothing to offer. The signature's trusted comment names the
// version ("version:0.9.1"), so an older signed file can't be offered as a newer release.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "updates/fetch.h"
#include "updates/minisign.h"
#include "updates/update_state.h"

namespace vesko::updates {

struct UpdaterError {
  UpdateErrorKind kind = UpdateErrorKind::other;
  std::string text;

  UpdaterError() = default;
  UpdaterError(UpdateErrorKind k, std::string t) : kind(k), text(std::move(t)) {}
  // A failure from outside the updater (a worker that threw) is one of the other kind.
  UpdaterError(std::string t) : text(std::move(t)) {}  // NOLINT(google-explicit-constructor)
};

template <class T>
using UpdaterResult = Result<T, UpdaterError>;

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of the minisign key file; empty: every update is refused
  std::string running_version;
  std::string platform;  // the manifest's key for this system, "linux-x86_64"
  std::chrono::milliseconds timeout{60'000};
  std::size_t max_manifest_bytes = 1 << 20;
  std::size_t max_download_bytes = std::size_t{512} << 20;
};

// "linux-" and the machine's architecture as the kernel names it (x86_64, aarch64, ...).
std::string current_platform();

// What a check found: the release and what downloading and checking it takes.
struct FoundUpdate {
  std::string current_version;
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;  // the signature file's text
};

// A download that passed its check, waiting for the restart.
struct DownloadedUpdate {
  std::string version;
  std::string bytes;
};

class Updater {
 public:
  // Fails without endpoints, with an endpoint that isn't secure, and without a usable key.
  static UpdaterResult<Updater> build(UpdaterConfig config);

  // The newest release when it is newer than the running version; none when there is none.
  // Blocks the calling thread.
  UpdaterResult<std::optional<FoundUpdate>> check() const;

  // Fetches the release, reporting each chunk, and returns its bytes only when the signature
  // holds for them and names the announced version, and they are an archive of the pair.
  // Blocks the calling thread.
  UpdaterResult<DownloadedUpdate> download(const FoundUpdate& update,
                                           const ChunkReport& on_chunk) const;

 private:
  Updater(UpdaterConfig config, PublicKey key) : config_(std::move(config)), key_(key) {}
  UpdaterResult<std::optional<FoundUpdate>> check_one(const std::string& endpoint) const;

  UpdaterConfig config_;
  PublicKey key_;
};

// Reads a manifest; none when it offers nothing newer than `running`.
UpdaterResult<std::optional<FoundUpdate>> read_manifest(std::string_view json,
                                                        std::string_view running,
                                                        std::string_view platform);

// The checks a downloaded file must pass, in memory, before anything is written.
UpdaterResult<void> check_download(const PublicKey& key, const FoundUpdate& update,
                                   std::string_view bytes);

}  // namespace vesko::updates
