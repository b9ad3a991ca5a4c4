// The desktop secret store over libsecret. Entries carry the attributes
// "service" and "account" under one schema; the secret is UTF-8 text.
#include <fmt/format.h>
#include <libsecret/secret.h>

#include <string>

#include "core/services/secret_store/secret_store.h"

namespace bq::secret_store {

namespace {

// Every call passes this one schema, and the attribute names given to the calls must match those
// listed here. The entry with a null name ends the list. With SECRET_SCHEMA_NONE the schema's name
// takes part in matching, so entries stored under another name are not found.
const SecretSchema* credential_schema() {
  static const SecretSchema schema = {"com.morvai.brindlequay.Credential",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// Failures to reach the service (no session bus, nobody owning the name,
// activation refused) carry the unavailable code; the service's own
// refusals keep their text alone.
Error secret_error(GError* error, std::string_view action) {
  // Takes ownership of `error`. The message is copied, and the domain examined, before the error
  // is freed below. A null error or message gives the cause "unknown".
  std::string cause = error != nullptr && error->message != nullptr ? error->message : "unknown";
  const bool unreachable =
      error != nullptr && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
                           error->domain == G_SPAWN_ERROR);
  if (error != nullptr) g_error_free(error);
  if (unreachable) {
    return Error(std::string(kSecretServiceUnavailable),
                 fmt::format("{}: no desktop secret service is reachable ({})", action, cause));
  }
  // For example, action "read secret key" and cause "denied" give "read secret key: denied", with
  // no unavailable code.
  return Error(fmt::format("{}: {}", action, cause));
}

// Holds no state of its own: each call goes through libsecret's default service, so any two
// instances see the same entries.
class DesktopSecretStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> read(std::string_view service,
                                          std::string_view account) override {
    // A string_view need not end in a null character, while the C calls require one, hence the
    // copies.
    const std::string s(service), a(account);
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(credential_schema(), nullptr, &error, "service",
                                                s.c_str(), "account", a.c_str(), nullptr);
    // Checked before the result, because a null secret alone means that no entry exists, while a
    // null with an error set is a failure.
    if (error != nullptr) return fail(secret_error(error, "read secret " + a));
    if (secret == nullptr) return std::optional<std::string>();
    std::string text(secret);
    // The text belongs to libsecret's allocator and has to be returned through its own free
    // function once copied.
    secret_password_free(secret);
    return std::optional<std::string>(std::move(text));
  }

  Status write(std::string_view service, std::string_view account, std::string_view label,
               std::string_view secret) override {
    const std::string s(service), a(account), l(label), v(secret);
    GError* error = nullptr;
    const gboolean stored = secret_password_store_sync(
        credential_schema(), SECRET_COLLECTION_DEFAULT, l.c_str(), v.c_str(), nullptr, &error,
        "service", s.c_str(), "account", a.c_str(), nullptr);
    if (error != nullptr) return fail(secret_error(error, "store secret " + a));
    // False without an error set must still surface as a failure. It carries the unavailable code,
    // so is_secret_service_unavailable answers true for it as well.
    if (!stored) {
      return fail(Error(std::string(kSecretServiceUnavailable),
                        "store secret " + a + ": the secret service refused it"));
    }
    return {};
  }

  Status remove(std::string_view service, std::string_view account) override {
    const std::string s(service), a(account);
    GError* error = nullptr;
    // The returned flag only tells whether something was removed. It is ignored, which is how a
    // missing entry counts as success.
    secret_password_clear_sync(credential_schema(), nullptr, &error, "service", s.c_str(),
                               "account", a.c_str(), nullptr);
    if (error != nullptr) return fail(secret_error(error, "remove secret " + a));
    return {};
  }

  void connect() override {
    GError* error = nullptr;
    // The library keeps the service and its session for the process: the
    // calls above use them from now on.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    // There is no result to report through, so the failure is dropped; a later read or write meets
    // it again and returns it.
    if (error != nullptr) g_error_free(error);
    // Releases just the reference this call received.
    if (service != nullptr) g_object_unref(service);
  }
};

}  // namespace

// Follows the chain of causes, so an error wrapped by callers is still recognised: an outer error
// with another code whose cause carries the unavailable code gives true.
bool is_secret_service_unavailable(const Error& error) {
  for (const Error* e = &error; e != nullptr; e = e->cause.get()) {
    if (e->code == kSecretServiceUnavailable) return true;
  }
  return false;
}

std::shared_ptr<SecretStore> open_desktop_secret_store() {
  return std::make_shared<DesktopSecretStore>();
}

}  // namespace bq::secret_store
