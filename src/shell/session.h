// The sign-in token in the credential store: one entry per user name, under the program's
// identifier. The settings keep only the user name; the token never reaches a file or the log.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/credentials.h"

namespace vesko::shell {

inline constexpr std::string_view kCredentialService = "com.korvenal.vesko";

// The token saved for `username`, or nothing: a missing entry and a store that can't be
// reached give nothing quietly, any other failure is logged as a warning.
std::optional<std::string> read_session_token(platform::CredentialStore& store,
                                              std::string_view username);

// "OS keyring unavailable: {}" when the store can't be reached, "saving to keyring: {}" when
// it refuses the write.
Status store_session_token(platform::CredentialStore& store, std::string_view username,
                           std::string_view token);

// Never fails: signing out goes on whatever the store says. Failures other than a missing
// entry or an unreachable store are logged as warnings.
void delete_session_token(platform::CredentialStore& store, std::string_view username);

}  // namespace vesko::shell
