// The status summary the front end shows: every piece of sync work that
// waits, runs or needs the user, as activity items. Stored rows are
// normalised to a small set of statuses and message keys, like items are
// grouped, running work from the live list replaces its stored items, and
// the list is sorted and cut to the requested length.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/services/cloud_sync/activity/activity_log.h"
#include "core/services/settings/settings_store.h"
#include "core/sync/records/activity/activity_item.h"

namespace bq::cloud_sync::connection {

using sync::records::CloudSyncActivityItem;

inline constexpr uint64_t kDefaultActivityLimit = 100;

// Read-only. Empty when synchronisation is off. `now` is whole Unix seconds
// (0 when the clock cannot be read); `live` may be null.
Result<std::vector<CloudSyncActivityItem>> summarize_cloud_sync_status(
    const settings::SettingsStore& store, std::optional<uint64_t> limit,
    const CloudSyncActivityLog* live, int64_t now);

// 0 for live syncing items, 1 for items that need the user, 2 for running
// work, 3 for the rest; lower sorts first.
int activity_item_priority(const CloudSyncActivityItem& item);

// True when the trimmed text is "blocked" in any ASCII case.
bool is_blocked_status(std::string_view status);

}  // namespace bq::cloud_sync::connection
