// A request governor for benchmarks and tests that lets every request
// through and counts them: how many requests a transfer takes.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/sync/storage/request_governor.h"

namespace bq::sync::storage {

class CountingRequestGovernor final : public CloudRequestGovernor {
 public:
  Status check_not_blocked(std::string_view) override {
    ++requests;
    return {};
  }
  void observe_response(std::string_view, uint16_t, std::optional<uint64_t>,
                        const std::optional<std::string>&) override {}
  void record_failure(const domain::CloudRemoteError&) override {}
  void record_transport_event(const TransportEvent&) override {}

  std::atomic<int64_t> requests{0};
};

}  // namespace bq::sync::storage
