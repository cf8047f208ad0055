/*
 * Finds a newer release and fetches it, without installing anything. Updater::build() validates
 * the settings first; check() then asks the endpoints in order and read_manifest() turns an answer
 * into a FoundUpdate or into no update. download() takes that FoundUpdate, fetches its file and
 * returns the bytes only after the signature, the signed version and the archive have passed. Each
 * failure carries a kind, which selects the sentence the user sees, and a text with the detail.
 */
#include "updates/updater.h"

#include <fmt/format.h>
#include <sys/utsname.h>

#include "base/json.h"
#include "service/http.h"
#include "updates/archive.h"
#include "updates/version.h"

namespace vesko::updates {
namespace {

UpdaterError other(std::string text) {
  return {UpdateErrorKind::other, std::move(text)};
}

// Null both when the key is missing and when as_string() yields nothing, so callers treat the two
// alike.
const std::string* string_member(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v ? v->as_string() : nullptr;
}

}  // namespace

// On a 64-bit x86 machine this gives "linux-x86_64". The result has to match a key under the
// manifest's "platforms" exactly.
std::string current_platform() {
  struct utsname u {};
  if (uname(&u) != 0) return "linux-unknown";
  return fmt::format("linux-{}", u.machine);
}

// One bad endpoint fails the whole build, even if others are fine, so a wrong setting shows at
// once and not only when that endpoint's turn comes.
UpdaterResult<Updater> Updater::build(UpdaterConfig config) {
  if (config.endpoints.empty()) return err(other("no update endpoint is configured"));
  for (const auto& endpoint : config.endpoints) {
    if (auto ok = service::check_transport_address(endpoint); !ok)
      return err(
          other(fmt::format("the update endpoint {} isn't secure: {}", endpoint, ok.error())));
  }
  auto key = parse_public_key_setting(config.pubkey);
  if (!key) return err(other(key.error()));
  return Updater(std::move(config), *key);
}

UpdaterResult<std::optional<FoundUpdate>> Updater::check() const {
  UpdaterResult<std::optional<FoundUpdate>> last = std::optional<FoundUpdate>();
  // The first endpoint that answers with a manifest decides.
  for (const auto& endpoint : config_.endpoints) {
    // An answer of "no update" is a success too and ends the search, even if a later endpoint
    // would offer something newer. An error moves on to the next endpoint, and when all of them
    // fail the last one's error is returned.
    last = check_one(endpoint);
    if (last) return last;
  }
  return last;
}

UpdaterResult<std::optional<FoundUpdate>> Updater::check_one(const std::string& endpoint) const {
  FetchLimits limits;
  limits.total = config_.timeout;
  limits.max_bytes = config_.max_manifest_bytes;
  auto got = fetch(endpoint, limits);
  if (!got) {
    // A refused fetch is reported as other, because advice to check the internet connection
    // wouldn't help there.
    if (got.error().kind == FetchError::Kind::refused) return err(other(got.error().text));
    return err(UpdaterError{UpdateErrorKind::unreachable,
                            fmt::format("fetching the update manifest: {}", got.error().text)});
  }
  // Status 204 means no content, so there is no manifest to parse; it has to be handled before the
  // range test below, which would let it through.
  if (got->status == 204) return std::optional<FoundUpdate>();
  if (got->status < 200 || got->status > 299)
    return err(UpdaterError{
        UpdateErrorKind::unreachable,
        fmt::format("the update endpoint answered {}", service::status_text(got->status))});
  return read_manifest(got->body, config_.running_version, config_.platform);
}

UpdaterResult<std::optional<FoundUpdate>> read_manifest(std::string_view text,
                                                        std::string_view running,
                                                        std::string_view platform) {
  auto manifest = json::parse<json::Value>(text);
  if (!manifest || !manifest->is_object()) return err(other("the update manifest can't be read"));
  const std::string* version = string_member(*manifest, "version");
  if (!version) return err(other("the update manifest names no version"));
  const auto offered = parse_version_parts(*version);
  if (!offered) return err(other(fmt::format("the update's version {} can't be read", *version)));
  const auto current = parse_version_parts(running);
  if (!current) return err(other(fmt::format("the running version {} can't be read", running)));
  // Compared before the platform entry is looked up, so a manifest for the running version or an
  // older one is no update, not an error, even when it lists no file for this platform. Running
  // 2.1.0 and offered 2.1.0 ends here.
  if (compare_versions(*offered, *current) != std::strong_ordering::greater)
    return std::optional<FoundUpdate>();

  const json::Value* platforms = manifest->find("platforms");
  const json::Value* entry = platforms ? platforms->find(platform) : nullptr;
  if (!entry || !entry->is_object())
    return err(other(fmt::format("the update has no file for {}", platform)));
  const std::string* url = string_member(*entry, "url");
  const std::string* signature = string_member(*entry, "signature");
  if (!url || !signature) return err(other("the update manifest's entry is incomplete"));
  // The file's address comes from the manifest, so build() has not seen it and it needs the same
  // check as the endpoints.
  if (auto ok = service::check_transport_address(*url); !ok)
    return err(other(fmt::format("the update's address isn't secure: {}", ok.error())));
  // The manifest wraps the signature file in base64. FoundUpdate carries the decoded file, which
  // check_download() parses later, once the bytes are there.
  const auto signature_file = decode_base64(*signature);
  if (!signature_file)
    return err(UpdaterError{UpdateErrorKind::signature, "the update's signature can't be decoded"});

  FoundUpdate found;
  found.current_version = std::string(running);
  found.version = *version;
  if (const std::string* notes = string_member(*manifest, "notes")) found.notes = *notes;
  found.url = *url;
  found.signature = *signature_file;
  return std::optional<FoundUpdate>(std::move(found));
}

UpdaterResult<void> check_download(const PublicKey& key, const FoundUpdate& update,
                                   std::string_view bytes) {
  auto signature = parse_signature_file(update.signature);
  if (!signature) return err(UpdaterError{UpdateErrorKind::signature, signature.error()});
  // The signature is matched against the bytes before the version in it is used.
  if (!verify_signature(key, *signature, bytes))
    return err(UpdaterError{UpdateErrorKind::signature,
                            "the download's signature doesn't match the update key"});
  const auto signed_as = signed_version(*signature);
  if (!signed_as) return err(other("the update's signature names no version"));
  // A matching signature alone doesn't prove this is the release that was offered: a file signed
  // as 2.1.0 but listed as 2.2.0 passes the step above and is stopped here.
  if (*signed_as != update.version)
    return err(UpdaterError{
        UpdateErrorKind::signature,
        fmt::format("the download was signed as version {}, not {}", *signed_as, update.version)});
  return {};
}

UpdaterResult<DownloadedUpdate> Updater::download(const FoundUpdate& update,
                                                  const ChunkReport& on_chunk) const {
  FetchLimits limits;
  // A large file on a slow line may take longer than any fixed limit; a stalled one may not.
  limits.stall = config_.timeout;
  limits.max_bytes = config_.max_download_bytes;
  auto got = fetch(update.url, limits, on_chunk);
  if (!got) {
    if (got.error().kind == FetchError::Kind::too_big)
      return err(other(fmt::format("the update is too large: {}", got.error().text)));
    if (got.error().kind == FetchError::Kind::refused) return err(other(got.error().text));
    return err(UpdaterError{UpdateErrorKind::unreachable,
                            fmt::format("downloading the update: {}", got.error().text)});
  }
  if (got->status < 200 || got->status > 299)
    return err(UpdaterError{
        UpdateErrorKind::unreachable,
        fmt::format("the update's server answered {}", service::status_text(got->status))});
  // The signature comes before the archive, so bytes that fail it are never unpacked.
  if (auto checked = check_download(key_, update, got->body); !checked)
    return err(std::move(checked).error());
  // The unpacked result is dropped and the archive itself is kept. Reading it now makes a broken
  // archive fail during the download, not at the restart.
  if (auto pair = read_update_archive(got->body); !pair)
    return err(other(fmt::format("the update's archive can't be read: {}", pair.error())));
  return DownloadedUpdate{update.version, std::move(got->body)};
}

}  // namespace vesko::updates
