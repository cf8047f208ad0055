// The credential store through libsecret. An entry is found by its two attributes; the schema
// name is not matched, so an entry made by an earlier build with another schema name is still
// the same entry.
#include "platform/credentials.h"

#include <fmt/format.h>
#include <libsecret/secret.h>

namespace vesko::platform {
namespace {

const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema out{};
    out.name = "com.korvenal.vesko.Credential";
    out.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    out.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    out.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return out;
  }();
  return &s;
}

// A missing bus, a bus without the keyring service, a keyring that stays locked (the person
// dismissed the prompt, or there is no one to ask) all mean the same to the caller: the store
// can't be reached. Everything else is an answer from the keyring.
bool is_unavailable(const GError* e) {
  if (e->domain == SECRET_ERROR) return e->code == SECRET_ERROR_IS_LOCKED;
  if (e->domain == G_DBUS_ERROR) {
    switch (e->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_NO_MEMORY:
      case G_DBUS_ERROR_ACCESS_DENIED:
        return true;
      default:
        return false;
    }
  }
  // The unlock prompt was dismissed, or the bus connection went away meanwhile.
  if (e->domain == G_IO_ERROR)
    return e->code == G_IO_ERROR_CANCELLED || e->code == G_IO_ERROR_CLOSED ||
           e->code == G_IO_ERROR_CONNECTION_REFUSED || e->code == G_IO_ERROR_NOT_FOUND;
  return false;
}

CredentialError take(GError* e) {
  CredentialError out{
      is_unavailable(e) ? CredentialError::Kind::Unavailable : CredentialError::Kind::Failed,
      e->message ? e->message : "unknown error"};
  g_error_free(e);
  return out;
}

// Opening the store: the session bus and the keyring's service on it. Any failure here means
// there is no keyring to talk to.
CredentialResult<void> open_service() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!service) {
    CredentialError out{CredentialError::Kind::Unavailable,
                        error && error->message ? error->message : "no secret service"};
    if (error) g_error_free(error);
    return err(std::move(out));
  }
  g_object_unref(service);
  return {};
}

class SecretServiceStore final : public CredentialStore {
 public:
  CredentialResult<std::string> read(std::string_view service, std::string_view account) override {
    if (auto opened = open_service(); !opened) return err(std::move(opened).error());
    const std::string s(service), a(account);
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", s.c_str(),
                                                "account", a.c_str(), nullptr);
    if (error) return err(take(error));
    if (!secret) return err(CredentialError{CredentialError::Kind::NoEntry, "no entry"});
    std::string out(secret);
    secret_password_free(secret);
    return out;
  }

  CredentialResult<void> write(std::string_view service, std::string_view account,
                               std::string_view secret) override {
    if (auto opened = open_service(); !opened) return err(std::move(opened).error());
    const std::string s(service), a(account), value(secret);
    const std::string label = fmt::format("Vesko sign-in for {}", a);
    GError* error = nullptr;
    if (!secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                    value.c_str(), nullptr, &error, "service", s.c_str(), "account",
                                    a.c_str(), nullptr)) {
      if (error) return err(take(error));
      return err(CredentialError{CredentialError::Kind::Failed, "the keyring refused the entry"});
    }
    return {};
  }

  CredentialResult<void> remove(std::string_view service, std::string_view account) override {
    if (auto opened = open_service(); !opened) return err(std::move(opened).error());
    const std::string s(service), a(account);
    GError* error = nullptr;
    const gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service",
                                                        s.c_str(), "account", a.c_str(), nullptr);
    if (error) return err(take(error));
    if (!removed) return err(CredentialError{CredentialError::Kind::NoEntry, "no entry"});
    return {};
  }
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_store() {
  return std::make_unique<SecretServiceStore>();
}

}  // namespace vesko::platform
