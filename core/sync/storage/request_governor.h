// The per-account request hook that every storage client holds. The client
// asks it before every send and reports every answer, failure and transport
// step to it; the governor alone decides about throttling. A block is kept
// in memory (so the next request sees it at once) and in the provider
// runtime state of data.db (so it survives the process).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/domain/cloud_errors.h"
#include "core/utils/error.h"

namespace bq::sync::storage {

// The typed record of the error a blocked account's requests fail with: an
// earlier failure holds them back until its retry time, and the class it
// stored says why.
struct ProviderBlocked {
  bool operator==(const ProviderBlocked&) const = default;
};

// The error check_not_blocked fails with: the code "cloud_provider_blocked"
// and a ProviderBlocked record.
Error provider_blocked_error();

struct TransportEvent {
  std::string_view operation;
  // "headers_start", "headers_complete", "headers_error", "body_start",
  // "body_complete", "body_error".
  std::string_view phase;
  std::string_view method;
  std::string_view path_class;
  uint64_t duration_ms = 0;
  std::optional<uint16_t> status;
  // The error kind's type-style name ("NetworkUnavailable"), when one failed.
  std::optional<std::string_view> error_kind;
};

class CloudRequestGovernor {
 public:
  virtual ~CloudRequestGovernor() = default;

  // Fails with provider_blocked_error() while the account is blocked.
  virtual Status check_not_blocked(std::string_view operation) = 0;
  // Every HTTP answer; failed statuses that matter become record_failure.
  virtual void observe_response(std::string_view operation, uint16_t status,
                                std::optional<uint64_t> retry_after_seconds,
                                const std::optional<std::string>& request_id) = 0;
  // Every failed request. Never fails the request: errors inside are dropped.
  virtual void record_failure(const domain::CloudRemoteError& error) = 0;
  virtual void record_transport_event(const TransportEvent& event) = 0;
};

// Marks the remote reads of the calling thread as tolerant while it lives:
// the log engine retries their transient failures itself, so those failures
// do not block the account. Scopes nest.
class TolerantReadScope {
 public:
  TolerantReadScope();
  ~TolerantReadScope();
  TolerantReadScope(const TolerantReadScope&) = delete;
  TolerantReadScope& operator=(const TolerantReadScope&) = delete;

  // True while a scope is open on the calling thread.
  static bool active();

 private:
  bool previous_;
};

// A governor that never blocks and records nothing: for connection tests
// that have no library database yet, and for unit tests.
std::shared_ptr<CloudRequestGovernor> unrestricted_request_governor();

// Opens the governor of `account_key` on its own connection to `data_db`,
// with the block that earlier runs stored.
Result<std::shared_ptr<CloudRequestGovernor>> open_request_governor(
    const std::filesystem::path& data_db, std::string_view account_key);

// The same with a clock of Unix seconds of the caller's (tests step it).
using GovernorClock = std::function<int64_t()>;
Result<std::shared_ptr<CloudRequestGovernor>> open_request_governor(
    const std::filesystem::path& data_db, std::string_view account_key, GovernorClock clock);

}  // namespace bq::sync::storage
