/*
 * Parses minisign key and signature files and checks data against them with OpenSSL. Text is cut
 * into lines, the payload lines are decoded from Base64, and their lengths are checked before
 * fixed offsets are copied into PublicKey and Signature. verify_signature then needs two
 * signatures to hold, one over the data's digest and one over the first signature joined with the
 * trusted comment. Parsing proves nothing, and signed_version reads the comment unchecked, so its
 * answer counts only after verify_signature has returned true for the same Signature.
 */
#include "updates/minisign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace vesko::updates {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Lines at line feeds, a carriage return before one dropped; trailing empty lines dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The pieces are views into text, which must outlive them. Empty lines in the middle are kept,
  // so that a line's index still tells its role: "a\r\n\nb\n\n" gives "a", "" and "b".
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// A string shorter than the prefix yields a shorter piece and compares unequal, so no length check
// is needed first.
bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Copies exactly N bytes without a check; callers must have established that from holds that many.
template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& to, std::string_view from) {
  std::memcpy(to.data(), from.data(), N);
}

bool ed25519_verify(const std::array<std::uint8_t, 32>& key, const std::uint8_t* sig,
                    const unsigned char* msg, std::size_t len) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  // Ed25519 does its own hashing, so the digest type must be null and the message is passed in a
  // single call.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // OpenSSL can return 0 or a negative number for failure, so only 1 counts as verified.
  return EVP_DigestVerify(ctx.get(), sig, 64, msg, len) == 1;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  // EVP_DecodeBlock refuses stray characters but reads padding loosely; '=' may only end it.
  const auto first_pad = text.find('=');
  std::size_t pad = 0;
  if (first_pad != std::string_view::npos) {
    // Everything from the first '=' to the end counts as padding. "ab=c" gives 2 and passes the
    // length test, but its "c" is then found and refused.
    pad = text.size() - first_pad;
    if (pad > 2 || text.find_first_not_of('=', first_pad) != std::string_view::npos)
      return std::nullopt;
  }
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  // EVP_DecodeBlock trims white space at the ends, which makes its count fall short of the full
  // size, so such text is refused here. Padding counts as zero bytes in n: "TQ==" yields 3 bytes,
  // and the resize below leaves 1.
  if (n < 0 || static_cast<std::size_t>(n) != out.size()) return std::nullopt;
  out.resize(out.size() - pad);
  return out;
}

Result<PublicKey> parse_public_key_file(std::string_view file) {
  const auto lines = lines_of(file);
  if (lines.size() != 2 || !starts_with(lines[0], kUntrusted))
    return err("the update key is not a minisign public key file");
  const auto raw = decode_base64(lines[1]);
  // 42 bytes are 2 of algorithm name, 8 of key id and 32 of key, the offsets used below.
  if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed")
    return err("the update key is not an Ed25519 minisign key");
  PublicKey key;
  copy_bytes(key.key_id, std::string_view(*raw).substr(2, 8));
  copy_bytes(key.key, std::string_view(*raw).substr(10, 32));
  return key;
}

// The key line ends up Base64-encoded twice: once inside the file and once more with the whole
// file. An empty setting gets its own message, since decode_base64 would report it like malformed
// text.
Result<PublicKey> parse_public_key_setting(std::string_view base64) {
  if (base64.empty()) return err("no update signing key is configured");
  const auto file = decode_base64(base64);
  if (!file) return err("the update key is not valid Base64");
  return parse_public_key_file(*file);
}

Result<Signature> parse_signature_file(std::string_view file) {
  const auto lines = lines_of(file);
  if (lines.size() != 4 || !starts_with(lines[0], kUntrusted) || !starts_with(lines[2], kTrusted))
    return err("the signature is not a minisign signature file");
  const auto sig = decode_base64(lines[1]);
  const auto global = decode_base64(lines[3]);
  // 74 bytes are 2 of algorithm name, 8 of key id and 64 of signature. The global signature
  // carries no name or id, just its 64 bytes.
  if (!sig || sig->size() != 74 || !global || global->size() != 64)
    return err("the signature can't be decoded");
  // "Ed" signs the file itself; only the prehashed form is accepted, so a file is never held
  // to a scheme the key's owner did not choose.
  if (sig->substr(0, 2) != "ED") return err("the signature is not a prehashed Ed25519 signature");
  Signature s;
  copy_bytes(s.key_id, std::string_view(*sig).substr(2, 8));
  copy_bytes(s.signature, std::string_view(*sig).substr(10, 64));
  // Kept byte for byte after the prefix, because the global signature covers exactly this text;
  // trimming its spaces would make verification fail.
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_bytes(s.global_signature, *global);
  return s;
}

bool verify_signature(const PublicKey& key, const Signature& s, std::string_view data) {
  // The id only tells which key was used and proves nothing by itself.
  if (key.key_id != s.key_id) return false;
  unsigned char digest[64];
  unsigned int digest_len = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &digest_len, EVP_blake2b512(), nullptr) != 1 ||
      digest_len != sizeof digest)
    return false;
  if (!ed25519_verify(key.key, s.signature.data(), digest, sizeof digest)) return false;
  // The trusted comment is only trusted once the global signature over it holds.
  std::string covered(s.signature.begin(), s.signature.end());
  // The order matters: the 64 raw signature bytes first, then the comment without its prefix. This
  // ties the comment to this one signature, so a comment from another file doesn't verify.
  covered += s.trusted_comment;
  return ed25519_verify(key.key, s.global_signature.data(),
                        reinterpret_cast<const unsigned char*>(covered.data()), covered.size());
}

// Returns the first token with a value. In "file:a version: version:0.9.1" the first token has
// another key and the second is empty, so both are passed over and the result is "0.9.1".
std::optional<std::string> signed_version(const Signature& s) {
  std::string_view rest = s.trusted_comment;
  constexpr std::string_view kKey = "version:";
  while (!rest.empty()) {
    const auto start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    // The last token has no blank after it; min turns the resulting npos into the remaining
    // length, which remove_prefix below needs to stay in range.
    const auto end = std::min(rest.find_first_of(" \t"), rest.size());
    const std::string_view token = rest.substr(0, end);
    if (starts_with(token, kKey) && token.size() > kKey.size())
      return std::string(token.substr(kKey.size()));
    rest.remove_prefix(end);
  }
  return std::nullopt;
}

}  // namespace vesko::updates
