// The credential store: secrets kept by the desktop's keyring, one entry per (service,
// account), never in a file of the program's own.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vesko::platform {

struct CredentialError {
  enum class Kind {
    NoEntry,      // nothing is stored for this service and account
    Unavailable,  // no keyring to talk to, or it is locked and won't open
    Failed,       // the keyring answered with an error
  };
  Kind kind;
  std::string message;  // the keyring's own description
};

template <class T>
using CredentialResult = Result<T, CredentialError>;

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual CredentialResult<std::string> read(std::string_view service,
                                             std::string_view account) = 0;
  // Creates the entry or replaces its secret.
  virtual CredentialResult<void> write(std::string_view service, std::string_view account,
                                       std::string_view secret) = 0;
  // NoEntry when there was nothing to delete.
  virtual CredentialResult<void> remove(std::string_view service, std::string_view account) = 0;
};

// The Secret Service on the session bus (the desktop's keyring). Calls block until the
// keyring answers; it may ask the person to unlock it.
std::unique_ptr<CredentialStore> make_secret_service_store();

}  // namespace vesko::platform
