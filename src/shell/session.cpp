/*
 * Reads, writes and removes the sign-in token in the credential store, turning the store's error
 * kinds into an empty value, an error text or a log line. The username picks the entry under
 * kCredentialService in all three calls.
 */
#include "shell/session.h"

#include <fmt/format.h>

#include "base/log.h"

namespace vesko::shell {
namespace {

constexpr std::string_view kLog = "vesko_lib::session";
using Kind = platform::CredentialError::Kind;

}  // namespace

std::optional<std::string> read_session_token(platform::CredentialStore& store,
                                              std::string_view username) {
  auto token = store.read(kCredentialService, username);
  if (token) return std::move(token).value();
  if (token.error().kind == Kind::Failed)
    log::warn(kLog, "reading keyring: {}", token.error().message);
  return std::nullopt;
}

Status store_session_token(platform::CredentialStore& store, std::string_view username,
                           std::string_view token) {
  auto written = store.write(kCredentialService, username, token);
  if (written) return {};
  const auto& e = written.error();
  if (e.kind == Kind::Unavailable) return err(fmt::format("OS keyring unavailable: {}", e.message));
  return err(fmt::format("saving to keyring: {}", e.message));
}

void delete_session_token(platform::CredentialStore& store, std::string_view username) {
  auto removed = store.remove(kCredentialService, username);
  // A log line is the only trace of a failure here, since the function returns nothing to its
  // caller.
  if (!removed && removed.error().kind == Kind::Failed)
    log::warn(kLog, "deleting keyring entry: {}", removed.error().message);
}

}  // namespace vesko::shell
