// Stored credentials: entries of the desktop secret store, each named by a
// service and an account and holding one text. The desktop implementation
// talks to the Secret Service over D-Bus; tests use an in-memory store.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/utils/error.h"

namespace bq::secret_store {

// The code of an error that says no secret service could be reached.
inline constexpr std::string_view kSecretServiceUnavailable = "secret_service_unavailable";

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The entry's text; none when there is no entry.
  virtual Result<std::optional<std::string>> read(std::string_view service,
                                                  std::string_view account) = 0;
  // Creates or replaces the entry.
  virtual Status write(std::string_view service, std::string_view account, std::string_view label,
                       std::string_view secret) = 0;
  // Removes the entry; a missing entry counts as removed.
  virtual Status remove(std::string_view service, std::string_view account) = 0;
  // Reaches the service now (started when it is not running, and a session
  // for the secrets opened), so that the first call after it does not wait
  // for that. A service that cannot be reached is left for those calls to
  // report. Nothing for a store without a service.
  virtual void connect() {}
};

bool is_secret_service_unavailable(const Error& error);

// The desktop Secret Service (org.freedesktop.secrets). Nothing is contacted
// until the first call.
std::shared_ptr<SecretStore> open_desktop_secret_store();

}  // namespace bq::secret_store
