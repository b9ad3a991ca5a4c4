/*
 * Builds one "uploading" item for each activity group of a push and hands them all to a single
 * guard, so the groups appear and end together; an empty group list starts no activity and returns
 * no guard.
 */
#include "core/services/cloud_sync/scan/push_activity.h"

#include <fmt/format.h>

namespace bq::cloud_sync {

CloudSyncActivityItem activity_group_item(std::string_view group) {
  return sync::records::new_cloud_activity(
      group, "uploading", fmt::format("{}{}", sync::records::kActivityGroupPrefix, group),
      std::nullopt);
}

std::optional<CloudSyncActivityGuard> begin_push_activity(CloudSyncHost& host,
                                                          const std::vector<std::string>& groups) {
  if (groups.empty()) return std::nullopt;
  std::vector<CloudSyncActivityItem> items;
  items.reserve(groups.size());
  for (const auto& group : groups) items.push_back(activity_group_item(group));
  return begin_cloud_sync_activity(host, std::move(items));
}

}  // namespace bq::cloud_sync
