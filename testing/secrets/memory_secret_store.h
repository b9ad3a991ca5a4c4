// An in-memory secret store for tests, which can also act as a desktop
// session without any secret service.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "core/services/secret_store/secret_store.h"

namespace bq::testing {

class MemorySecretStore final : public secret_store::SecretStore {
 public:
  Result<std::optional<std::string>> read(std::string_view service,
                                          std::string_view account) override;
  Status write(std::string_view service, std::string_view account, std::string_view label,
               std::string_view secret) override;
  Status remove(std::string_view service, std::string_view account) override;

  // While set, every call fails as if no secret service were reachable.
  void set_unavailable(bool unavailable) { unavailable_ = unavailable; }

  // (service, account) → secret.
  const std::map<std::pair<std::string, std::string>, std::string>& entries() const {
    return entries_;
  }

 private:
  bool unavailable_ = false;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

}  // namespace bq::testing
