// The live activity a push shows while its commit runs: one item per
// activity group, kept in the host's activity list from just before the
// commit until just after it, with a change notice each time.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/services/cloud_sync/activity/activity_log.h"
#include "core/services/cloud_sync/host/sync_host.h"

namespace bq::cloud_sync {

// The item of one group: kind = the group, status "uploading", entity
// "activity-group-" + the group, no book.
CloudSyncActivityItem activity_group_item(std::string_view group);

// None when there are no groups or the host has no list; otherwise the
// guard that ends the activity when dropped.
std::optional<CloudSyncActivityGuard> begin_push_activity(CloudSyncHost& host,
                                                          const std::vector<std::string>& groups);

}  // namespace bq::cloud_sync
