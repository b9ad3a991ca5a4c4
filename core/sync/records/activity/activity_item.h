// One line of what synchronisation is doing: a live activity that a running
// step keeps in the activity list, or an item of the status summary. The
// members are written in declaration order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/record.h"

namespace bq::sync::records {

struct CloudSyncActivityItem {
  std::string kind;
  std::string entity_uuid;
  std::optional<std::string> book_uuid;
  std::string status;
  std::string severity;
  bool requires_user_action = false;
  std::string indicator_state;
  std::string detail;
  std::string user_message_key;
  int64_t attempt_count = 0;
  std::optional<int64_t> locked_at;
  std::optional<int64_t> next_attempt_at;
  std::optional<std::string> last_error;
  int64_t updated_at = 0;
  std::optional<int64_t> completed_at;

  bool operator==(const CloudSyncActivityItem&) const = default;
};
BQ_JSON_RECORD(CloudSyncActivityItem, "CloudSyncActivityItem",
               field("kind", &CloudSyncActivityItem::kind),
               field("entity_uuid", &CloudSyncActivityItem::entity_uuid),
               field("book_uuid", &CloudSyncActivityItem::book_uuid, null_when_absent),
               field("status", &CloudSyncActivityItem::status),
               field("severity", &CloudSyncActivityItem::severity),
               field("requires_user_action", &CloudSyncActivityItem::requires_user_action),
               field("indicator_state", &CloudSyncActivityItem::indicator_state),
               field("detail", &CloudSyncActivityItem::detail),
               field("user_message_key", &CloudSyncActivityItem::user_message_key),
               field("attempt_count", &CloudSyncActivityItem::attempt_count),
               field("locked_at", &CloudSyncActivityItem::locked_at, null_when_absent),
               field("next_attempt_at", &CloudSyncActivityItem::next_attempt_at, null_when_absent),
               field("last_error", &CloudSyncActivityItem::last_error, null_when_absent),
               field("updated_at", &CloudSyncActivityItem::updated_at),
               field("completed_at", &CloudSyncActivityItem::completed_at, null_when_absent))

// The live record a running step shows is the same item.
using CloudSyncActivity = CloudSyncActivityItem;

// The group entity of a scope or group of a scan phase.
inline constexpr std::string_view kActivityGroupPrefix = "activity-group-";

// The message key of a status word; exact, lower-case comparison, so any
// other spelling gives "activity.cloud.syncing".
std::string_view activity_status_message_key(std::string_view status);

// A running activity as a step begins it: severity "info", indicator
// "syncing", the status's message key as detail and user message key,
// stamped with the wall clock (0 before 1970).
CloudSyncActivity new_cloud_activity(std::string_view kind, std::string_view status,
                                     std::string_view entity_uuid,
                                     std::optional<std::string_view> book_uuid);
// The same, stamped with `updated_at`.
CloudSyncActivity new_cloud_activity_at(std::string_view kind, std::string_view status,
                                        std::string_view entity_uuid,
                                        std::optional<std::string_view> book_uuid,
                                        int64_t updated_at);

}  // namespace bq::sync::records
