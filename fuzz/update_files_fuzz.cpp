// What the update site sends before anything is trusted: the manifest, and the signature file
// it carries; and the key file the build gives. A signature that reads is checked against the
// bytes, which must never pass with a key it wasn't made with.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updates/minisign.h"
#include "updates/updater.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vesko::updates;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto found = read_manifest(text, "0.9.0", "linux-x86_64"); found && *found) {
    if ((*found)->version.empty() || (*found)->url.empty()) std::abort();
  }
  (void)parse_public_key_file(text);
  (void)parse_public_key_setting(text);
  (void)decode_base64(text);
  if (auto signature = parse_signature_file(text)) {
    (void)signed_version(*signature);
    // A signature file can't hold a valid signature of its own text.
    static const auto key = parse_public_key_file(
        "untrusted comment: minisign public key 75DFEA31808EF60E\n"
        "RWQO9o6AMerfdQUWhVPiERscQlJahdfaUgoOwmfSZP4DngoARaoaEV4w\n");
    if (!key || verify_signature(*key, *signature, text)) std::abort();
  }
  return 0;
}
