/*
 * Covers the path from text to a verified update: strict Base64, then the public key setting and
 * the signature file, then the check of the data against both. The fixture signs with its own
 * SigningKey and runs the results through the real parsers, so a mismatch in either format shows
 * up here. The version is read from the trusted comment, which is itself signed, so the tests
 * alter that comment as well as the data.
 */
#include "updates/minisign.h"

#include <gtest/gtest.h>

#include "support/signing.h"

namespace vesko::updates {
namespace {

using testing_support::base64;
using testing_support::SigningKey;

TEST(Base64, DecodesOnlyStrictStandardBase64) {
  struct Case {
    std::string_view text;
    std::optional<std::string> bytes;
  };
  // Four characters stand for three bytes and each '=' takes one off: aGV5 gives 3, aGk= gives 2,
  // aA== gives 1, and aGV5aGk= gives 6 - 1 = 5. Empty text is refused rather than read as zero
  // bytes.
  const Case cases[] = {
      {"aGk=", std::string("hi")},
      {"aGV5", std::string("hey")},
      {"aA==", std::string("h")},
      {"", std::nullopt},
      {"aGk", std::nullopt},     // not a multiple of four
      {"a=Gk", std::nullopt},    // padding inside
      {"aGk=\n", std::nullopt},  // white space
      {"a===", std::nullopt},    // too much padding
      {"aG!=", std::nullopt},    // not in the alphabet
      {"aGV5aGk=", std::string("heyhi")},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_base64(c.text), c.bytes) << c.text;
}

class Signatures : public ::testing::Test {
 protected:
  // ASSERT macros need a function that returns void, so a parse failure is recorded with EXPECT
  // and an empty key lets the test go on.
  PublicKey key() {
    auto parsed = parse_public_key_setting(key_.setting());
    EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error());
    return parsed.ok() ? *parsed : PublicKey{};
  }
  Signature signature(std::string_view data, std::string_view comment = "version:0.9.1") {
    auto parsed = parse_signature_file(key_.sign(data, comment));
    EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error());
    return parsed.ok() ? *parsed : Signature{};
  }
  SigningKey key_;
};

TEST_F(Signatures, AGoodSignatureHoldsAndNamesItsVersion) {
  const std::string data = "the new program\n";
  const Signature s = signature(data, "timestamp:1700000000\tversion:0.9.1\tfile:vesko");
  EXPECT_TRUE(verify_signature(key(), s, data));
  EXPECT_EQ(signed_version(s), "0.9.1");
}

TEST_F(Signatures, ChangedBytesCommentOrKeyFail) {
  const std::string data = "the new program\n";
  const Signature good = signature(data);

  EXPECT_FALSE(verify_signature(key(), good, "the new program!\n"));
  EXPECT_FALSE(verify_signature(key(), good, ""));

  Signature relabelled = good;
  // The data still matches its own signature here; what fails is the second signature, which
  // covers the trusted comment.
  relabelled.trusted_comment = "version:9.9.9";
  EXPECT_FALSE(verify_signature(key(), relabelled, data));

  Signature flipped = good;
  flipped.signature[10] ^= 1;
  EXPECT_FALSE(verify_signature(key(), flipped, data));

  SigningKey other;
  auto other_key = parse_public_key_setting(other.setting());
  ASSERT_TRUE(other_key.ok());
  EXPECT_FALSE(verify_signature(*other_key, good, data));
  // The same key id with another key's bytes still fails on the signature itself.
  PublicKey forged = *other_key;
  forged.key_id = key().key_id;
  EXPECT_FALSE(verify_signature(forged, good, data));
}

TEST_F(Signatures, TheLegacyUnhashedFormIsRefused) {
  auto parsed = parse_signature_file(key_.sign("data", "version:0.9.1", /*legacy=*/true));
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error(), "the signature is not a prehashed Ed25519 signature");
}

TEST_F(Signatures, AVersionIsFoundOnlyAsItsOwnToken) {
  struct Case {
    std::string_view comment;
    std::optional<std::string> version;
  };
  const Case cases[] = {
      {"version:1.2.3", std::string("1.2.3")},
      {"timestamp:1 version:1.2.3 file:x", std::string("1.2.3")},
      {"timestamp:1\tfile:x", std::nullopt},
      {"myversion:1.2.3", std::nullopt},
      {"version:", std::nullopt},
  };
  // signed_version looks at the comment alone and verifies nothing, so no key or signature is
  // needed here; its answer means something once verify_signature has passed.
  for (const auto& c : cases) {
    Signature s;
    s.trusted_comment = std::string(c.comment);
    EXPECT_EQ(signed_version(s), c.version) << c.comment;
  }
}

TEST(PublicKeys, UnusableSettingsAreRefusedWithTheirReason) {
  struct Case {
    std::string setting;
    std::string_view error;
  };
  // Ordered by how far each setting gets: nothing there, not Base64, a key line without the
  // comment line above it, and both lines present but with a key of 8 characters, which is 6 bytes
  // and too short for a 32-byte Ed25519 key.
  const Case cases[] = {
      {"", "no update signing key is configured"},
      {"not base64!", "the update key is not valid Base64"},
      {base64("RWQO9o6AMerfdQUWhVPiERscQlJahdfaUgoOwmfSZP4DngoARaoaEV4w\n"),
       "the update key is not a minisign public key file"},
      {base64("untrusted comment: minisign public key\nRWQO9o6A\n"),
       "the update key is not an Ed25519 minisign key"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_public_key_setting(c.setting);
    ASSERT_FALSE(parsed.ok()) << c.setting;
    EXPECT_EQ(parsed.error(), c.error);
  }
}

TEST(SignatureFiles, DamagedFilesAreRefused) {
  // RUQO and AAAA are valid Base64 of 3 bytes each, far below the 64 bytes of an Ed25519
  // signature, so the second case is refused for its length and not its alphabet.
  const std::string_view cases[] = {
      "",
      "untrusted comment: x\nRUQO\ntrusted comment: y\nAAAA\n",
      "untrusted comment: x\nnot base64\ntrusted comment: y\nAAAA\n",
      "comment: x\nRUQO\ntrusted comment: y\nAAAA\n",
  };
  for (auto text : cases) EXPECT_FALSE(parse_signature_file(text).ok()) << text;
}

}  // namespace
}  // namespace vesko::updates
