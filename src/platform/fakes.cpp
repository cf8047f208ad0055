/*
 * An in-memory keyring whose three calls share one map keyed by the pair of service and account.
 * Each call looks at `fail_with` before it touches the map, so a forced failure leaves the entries
 * as they were.
 */
#include "platform/fakes.h"

namespace vesko::platform {

CredentialResult<std::string> FakeCredentialStore::read(std::string_view service,
                                                        std::string_view account) {
  if (fail_with) return err(*fail_with);
  auto it = entries.find({std::string(service), std::string(account)});
  // An empty secret is a value like another; NoEntry is reported just for a pair that isn't in the
  // map.
  if (it == entries.end()) return err(CredentialError{CredentialError::Kind::NoEntry, "no entry"});
  return it->second;
}

CredentialResult<void> FakeCredentialStore::write(std::string_view service,
                                                  std::string_view account,
                                                  std::string_view secret) {
  if (fail_with) return err(*fail_with);
  // A second write for the same pair replaces the secret.
  entries[{std::string(service), std::string(account)}] = std::string(secret);
  return {};
}

CredentialResult<void> FakeCredentialStore::remove(std::string_view service,
                                                   std::string_view account) {
  if (fail_with) return err(*fail_with);
  // erase() gives the number of entries removed, so removing a pair twice fails the second time.
  if (!entries.erase({std::string(service), std::string(account)}))
    return err(CredentialError{CredentialError::Kind::NoEntry, "no entry"});
  return {};
}

}  // namespace vesko::platform
