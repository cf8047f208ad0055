// The secret service of the test session: an unlocked default collection that stores, replaces,
// finds and deletes items by the attributes the program uses (`service` and `account`).
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace {

// Stores, looks up and clears secrets through libsecret's blocking calls, telling items apart by
// `service` and `account`. SetUp skips the test unless a secret service answers on the session
// bus, then derives a service name from the process id, which the helpers pass with each call.
// TearDown clears both accounts the test stores, even after a failure midway. The schema is static
// because callers receive a pointer to it, and the null name ends its attribute list.
const SecretSchema* schema() {
  static const SecretSchema kSchema = {"com.korvenal.vesko.SessionTest",
                                       SECRET_SCHEMA_NONE,
                                       {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
  return &kSchema;
}

// unique_ptr calls this only for a non-null pointer, so a call that set no error needs no check.
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

std::string message(const ErrorPtr& error) {
  return error ? error->message : "no error";
}

class SessionKeyring : public testing::Test {
 protected:
  void SetUp() override {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus == nullptr || *bus == '\0') {
      GTEST_SKIP() << "No session bus: run the suite under scripts/desktop-session.";
    }
    GError* raw = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw);
    ErrorPtr error(raw);
    if (service == nullptr) GTEST_SKIP() << "No secret service: " << message(error);
    // A proxy can exist while nobody owns the service's name on the bus; only an owner can answer
    // calls.
    const bool answers = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(service)) != nullptr;
    g_object_unref(service);
    if (!answers) GTEST_SKIP() << "No secret service answers on the session bus.";
    // A name of its own keeps runs that meet on one keyring apart.
    service_ = "vesko-session-test-" + std::to_string(getpid());
  }

  void TearDown() override {
    // TearDown runs after a skipped SetUp too; the name is still empty then and nothing was
    // stored.
    if (service_.empty()) return;
    // An account that a test newly stores must be added here, or its item outlives the run.
    for (const char* account : {"ada", "grace"})
      secret_password_clear_sync(schema(), nullptr, nullptr, "service", service_.c_str(), "account",
                                 account, nullptr);
  }

  // A failed ASSERT_TRUE returns from this helper only: the calling test is marked failed but runs
  // on.
  void store(const std::string& account, const std::string& secret) {
    GError* raw = nullptr;
    const gboolean ok = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, "Vesko session test", secret.c_str(), nullptr, &raw,
        "service", service_.c_str(), "account", account.c_str(), nullptr);
    ErrorPtr error(raw);
    ASSERT_TRUE(ok) << "Storing into the default collection failed: " << message(error);
  }

  // Null without an error means that no item matches and gives nullopt; an error also fails the
  // test.
  std::optional<std::string> lookup(const std::string& account) {
    GError* raw = nullptr;
    gchar* found = secret_password_lookup_sync(schema(), nullptr, &raw, "service", service_.c_str(),
                                               "account", account.c_str(), nullptr);
    ErrorPtr error(raw);
    EXPECT_EQ(error, nullptr) << message(error);
    if (found == nullptr) return std::nullopt;
    // Copied first, because the next call wipes and frees libsecret's buffer.
    std::string value = found;
    secret_password_free(found);
    return value;
  }

  // False without an error means that nothing matched, which the test's second clear of "ada"
  // relies on.
  bool clear(const std::string& account) {
    GError* raw = nullptr;
    const gboolean removed = secret_password_clear_sync(
        schema(), nullptr, &raw, "service", service_.c_str(), "account", account.c_str(), nullptr);
    ErrorPtr error(raw);
    EXPECT_EQ(error, nullptr) << message(error);
    return removed;
  }

  // Stays empty until SetUp has passed all its checks.
  std::string service_;
};

TEST_F(SessionKeyring, StoresReplacesFindsAndDeletesByServiceAndAccount) {
  // Multi-byte characters, quotes and a newline must come back unchanged.
  const std::string token = "tök€n with spaces, quotes \" and a\nnewline";
  store("ada", token);
  store("grace", "other");
  EXPECT_EQ(lookup("ada"), token);
  EXPECT_EQ(lookup("grace"), "other");
  EXPECT_EQ(lookup("nobody"), std::nullopt);

  // Same attributes: the item is replaced, not duplicated.
  store("ada", "rotated");
  EXPECT_EQ(lookup("ada"), "rotated");

  EXPECT_TRUE(clear("ada"));
  EXPECT_EQ(lookup("ada"), std::nullopt);
  EXPECT_FALSE(clear("ada"));
  EXPECT_EQ(lookup("grace"), "other") << "Deleting one account removed another.";
}

}  // namespace
