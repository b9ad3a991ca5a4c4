// A record that a size-checked commit left out because it cannot fit in a
// transaction, reported back to the sync host instead of failing the commit.
#pragma once

#include <cstdint>
#include <string>

#include "core/json/record.h"
#include "core/utils/error_codes.h"

namespace bq::sync::engine {

inline constexpr std::string_view kEntityPayloadTooLarge =
    error_code::kCloudSyncEntityPayloadTooLarge;
inline constexpr std::string_view kDependencyPayloadTooLarge =
    error_code::kCloudSyncDependencyPayloadTooLarge;

struct CloudSyncPushRejection {
  std::string entity_type;
  std::string entity_uuid;
  // kEntityPayloadTooLarge or kDependencyPayloadTooLarge.
  std::string code;
  int64_t actual_bytes = 0;
  int64_t max_bytes = 0;
  bool operator==(const CloudSyncPushRejection&) const = default;
};
BQ_JSON_RECORD(CloudSyncPushRejection, "CloudSyncPushRejection",
               field("entity_type", &CloudSyncPushRejection::entity_type),
               field("entity_uuid", &CloudSyncPushRejection::entity_uuid),
               field("code", &CloudSyncPushRejection::code),
               field("actual_bytes", &CloudSyncPushRejection::actual_bytes),
               field("max_bytes", &CloudSyncPushRejection::max_bytes))

}  // namespace bq::sync::engine
