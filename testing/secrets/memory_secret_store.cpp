/*
 * Keeps secrets in a map under the pair of service and account; while unavailable_ is set, each
 * call fails with the same error before it touches the map, so the entries outlast the outage.
 */
#include "testing/secrets/memory_secret_store.h"

namespace bq::testing {

namespace {
Error unreachable() {
  return Error(std::string(secret_store::kSecretServiceUnavailable),
               "no desktop secret service is reachable");
}
}  // namespace

Result<std::optional<std::string>> MemorySecretStore::read(std::string_view service,
                                                           std::string_view account) {
  if (unavailable_) return fail(unreachable());
  auto it = entries_.find({std::string(service), std::string(account)});
  // A missing entry is a success with an empty optional, so callers can tell it from a failure.
  if (it == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Status MemorySecretStore::write(std::string_view service, std::string_view account,
                                std::string_view, std::string_view secret) {
  if (unavailable_) return fail(unreachable());
  entries_[{std::string(service), std::string(account)}] = std::string(secret);
  return {};
}

Status MemorySecretStore::remove(std::string_view service, std::string_view account) {
  if (unavailable_) return fail(unreachable());
  // Removing an entry that does not exist also succeeds.
  entries_.erase({std::string(service), std::string(account)});
  return {};
}

}  // namespace bq::testing
